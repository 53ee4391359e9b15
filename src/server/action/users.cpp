#include "server/action/users.hpp"

#include "server/action/request.hpp"
#include "server/errors/errors.hpp"

namespace zu::server::action {

Result<std::optional<model::User>> GetUser(log::ZULogger& log, model::ZuSession& session, std::string_view userUUID,
                                           std::span<const model::UserAttr> attrs) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  std::string address = u->User(userUUID, {});
  std::string names;
  for (model::UserAttr a : attrs) names += "," + std::string(url::AttrName(a));
  names.erase(0, names.find_first_not_of(','));
  if (!names.empty()) address += "?attrs=" + names;
  auto user = requestRecord<model::User>(log, session, transport::Method::kGet, address);
  if (!user) {
    if (errors::IsNotFound(user.error())) return std::optional<model::User>();
    return std::unexpected(std::move(user.error()));
  }
  return std::optional<model::User>(std::move(*user));
}

}  // namespace zu::server::action
