#pragma once
// The steps every command that talks to the service begins with: the session
// of the run and, for commands that read or write vault data, the keysets.
#include "crypto/keyset.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/session.hpp"

namespace zu::command {

// The session found through the token sources (pipe, --session, ZU_SESSION_<shorthand>).
Result<server::model::ZuSession> OpenSession(log::ZULogger& log);

// The user's keysets, unwrapped from the master unlock key downwards.
Result<crypto::KeySets> UserKeySets(log::ZULogger& log, server::model::ZuSession& session);

}  // namespace zu::command
