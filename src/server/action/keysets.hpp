#pragma once
// The user's keysets: fetched from the service and unwrapped from the master
// unlock key downwards.
#include <optional>

#include "crypto/keyset.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/keyset.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// GET of the keysets address within the session; the answer is decrypted.
Result<model::EncryptedKeySets> GetEncryptedKeySets(log::ZULogger& log, model::ZuSession& session);

struct DecryptedKeySets {
  std::optional<crypto::KeySet> master;  // none when no keyset is encrypted by "mp"
  crypto::KeySets all;                   // the master first, then in order of decryption
};

// The master keyset (opened with the session's MUK), then in passes over the
// list every keyset whose encryptor is already open, until a pass opens
// nothing. Keysets whose encryptor never opens are left out; any decryption
// error ends the whole operation.
Result<DecryptedKeySets> DecryptEncryptedKeySets(log::ZULogger& log, const model::ZuSession& session,
                                                 const model::EncryptedKeySets& keysets);

// GetEncryptedKeySets, then DecryptEncryptedKeySets.
Result<DecryptedKeySets> GetKeySets(log::ZULogger& log, model::ZuSession& session);

}  // namespace zu::server::action
