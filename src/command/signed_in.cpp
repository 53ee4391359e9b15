/*
 * Wraps two service calls for the commands: each passes a failure through unchanged, and on
 * success moves out only the one member a command needs, either the session or every keyset.
 */
#include "command/signed_in.hpp"

#include "server/action/keysets.hpp"
#include "server/session/session.hpp"

namespace zu::command {

Result<server::model::ZuSession> OpenSession(log::ZULogger& log) {
  auto init = server::session::Init(log);
  if (!init) return std::unexpected(std::move(init.error()));
  return std::move(init->session);
}

Result<crypto::KeySets> UserKeySets(log::ZULogger& log, server::model::ZuSession& session) {
  auto keysets = server::action::GetKeySets(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  return std::move(keysets->all);
}

}  // namespace zu::command
