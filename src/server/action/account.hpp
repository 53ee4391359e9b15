#pragma once
// The account information and the account overview.
#include <span>

#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/account.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// The account's attributes and the lists the attribute codes name.
Result<model::AccountInfo> GetAccountInfo(log::ZULogger& log, model::ZuSession& session,
                                          std::span<const model::AccountAttr> attrs);
// The account information with "me", which must then be present.
Result<model::User> GetSignedInUser(log::ZULogger& log, model::ZuSession& session);

// The vaults the signed-in user can reach, with their version counters.
Result<model::AccountOverview> GetAccountOverview(log::ZULogger& log, model::ZuSession& session);

}  // namespace zu::server::action
