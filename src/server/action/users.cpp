/*
 * Reads and changes the account's users within a session, with one request per call through the
 * shared request helpers. GetUser adds the requested attributes to the user's address as a query.
 * The list, suspension, reactivation and deletion each go to their own address, and a name change
 * posts the person's record as an encrypted body.
 */
#include "server/action/users.hpp"

#include "server/action/request.hpp"
#include "server/errors/errors.hpp"
#include "server/model/json_fields.hpp"

namespace zu::server::action {

Result<std::optional<model::User>> GetUser(log::ZULogger& log, model::ZuSession& session, std::string_view userUUID,
                                           std::span<const model::UserAttr> attrs) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  std::string address = u->User(userUUID, {});
  // No attributes means no query at all; with a non-empty list the address ends in "?attrs="
  // followed by the joined names.
  if (std::string list = UserAttrString(attrs); !list.empty()) address += "?attrs=" + list;
  auto user = requestRecord<model::User>(log, session, transport::Method::kGet, address);
  if (!user) {
    // A not-found error becomes an empty result, so callers can tell an absent user from a failed
    // request; every other error is passed on.
    if (errors::IsNotFound(user.error())) return std::optional<model::User>();
    return std::unexpected(std::move(user.error()));
  }
  return std::optional<model::User>(std::move(*user));
}

Result<std::vector<model::PartialUser>> GetUsers(log::ZULogger& log, model::ZuSession& session, std::string_view state,
                                                 std::string_view type, std::string_view email) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto answer = requestJson(log, session, transport::Method::kGet, u->Users(state, type, email));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The answer must be a list, and each element is read as a PartialUser.
  return model::ReadList<model::PartialUser>(*answer, "list of PartialUser");
}

Status SuspendUser(log::ZULogger& log, model::ZuSession& session, const model::User& user) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestNoRecord(log, session, transport::Method::kPut, u->Suspend(user.UUID));
}

Status ReactivateUser(log::ZULogger& log, model::ZuSession& session, const model::User& user) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestNoRecord(log, session, transport::Method::kPut, u->Reactivate(user.UUID));
}

Status DeleteUser(log::ZULogger& log, model::ZuSession& session, const model::User& user) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestNoRecord(log, session, transport::Method::kDelete, u->Person(user.UUID));
}

Status ChangePersonName(log::ZULogger& log, model::ZuSession& session, const model::Person& person) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return sendRecord(log, session, transport::Method::kPost, u->ChangeName(), person.ToRecord());
}

}  // namespace zu::server::action
