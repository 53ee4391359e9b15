#pragma once
// The people of the account.
#include <optional>
#include <span>
#include <string_view>

#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/account.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// One user with the attributes asked for; nothing (and no error) when the
// service does not find the user.
Result<std::optional<model::User>> GetUser(log::ZULogger& log, model::ZuSession& session, std::string_view userUUID,
                                           std::span<const model::UserAttr> attrs);

}  // namespace zu::server::action
