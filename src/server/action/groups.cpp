#include "server/action/groups.hpp"

#include "server/action/request.hpp"
#include "server/errors/errors.hpp"

namespace zu::server::action {

Result<std::optional<model::Group>> GetGroup(log::ZULogger& log, model::ZuSession& session, std::string_view groupUUID,
                                             model::GroupAttrs attr) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto group = requestRecord<model::Group>(log, session, transport::Method::kGet, u->Group(groupUUID, attr));
  if (!group) {
    if (errors::IsNotFound(group.error())) return std::optional<model::Group>();
    return std::unexpected(std::move(group.error()));
  }
  return std::optional<model::Group>(std::move(*group));
}

}  // namespace zu::server::action
