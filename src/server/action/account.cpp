/*
 * Fetches account data for a session. Every request builds its address from sessionURL and goes
 * through requestRecord. GetSignedInUser asks GetAccountInfo for the "me" attribute only and
 * unwraps it.
 */
#include "server/action/account.hpp"

#include "server/action/request.hpp"

namespace zu::server::action {

Result<model::AccountInfo> GetAccountInfo(log::ZULogger& log, model::ZuSession& session,
                                          std::span<const model::AccountAttr> attrs) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  std::string address = u->AccountInfo({});
  // With no attribute codes, the address is requested without a query string.
  if (std::string list = model::AccountAttrString(attrs); !list.empty()) address += "?attrs=" + list;
  return requestRecord<model::AccountInfo>(log, session, transport::Method::kGet, address);
}

Result<model::User> GetSignedInUser(log::ZULogger& log, model::ZuSession& session) {
  const model::AccountAttr me[] = {model::AccountAttr::kMe};
  auto info = GetAccountInfo(log, session, me);
  if (!info) return std::unexpected(std::move(info.error()));
  // A missing "me" is reported as an error rather than returned as an empty user.
  if (!info->Me) return Fail("The account information does not name the signed-in user");
  return std::move(*info->Me);
}

Result<model::AccountOverview> GetAccountOverview(log::ZULogger& log, model::ZuSession& session) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestRecord<model::AccountOverview>(log, session, transport::Method::kGet, u->AccountOverview());
}

}  // namespace zu::server::action
