#pragma once
// The groups of the account.
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/account.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// One group with the attribute asked for; nothing (and no error) when the
// service does not find it.
Result<std::optional<model::Group>> GetGroup(log::ZULogger& log, model::ZuSession& session, std::string_view groupUUID,
                                             model::GroupAttrs attr);

}  // namespace zu::server::action
