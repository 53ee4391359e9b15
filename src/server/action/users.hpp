#pragma once
// The people of the account: one user with the attributes asked for, the user
// list, and the changes an administrator makes to a user.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/account.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// The names of the user attribute codes joined with ",", leading separators dropped.
using model::UserAttrString;

// One user with the attributes asked for; nothing (and no error) when the
// service does not find the user.
Result<std::optional<model::User>> GetUser(log::ZULogger& log, model::ZuSession& session, std::string_view userUUID,
                                           std::span<const model::UserAttr> attrs);

// The user list, filtered by state, type and e-mail address when those are not empty.
Result<std::vector<model::PartialUser>> GetUsers(log::ZULogger& log, model::ZuSession& session, std::string_view state,
                                                 std::string_view type, std::string_view email);

Status SuspendUser(log::ZULogger& log, model::ZuSession& session, const model::User& user);
Status ReactivateUser(log::ZULogger& log, model::ZuSession& session, const model::User& user);
Status DeleteUser(log::ZULogger& log, model::ZuSession& session, const model::User& user);
// Renames the person named by the record's "uuid".
Status ChangePersonName(log::ZULogger& log, model::ZuSession& session, const model::Person& person);

}  // namespace zu::server::action
