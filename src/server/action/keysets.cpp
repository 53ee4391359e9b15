/*
 * Fetches the user's keysets with an encrypted GET and unwraps them into a flat list. The master
 * is opened with the session's MUK, and each other keyset is opened by whichever already-opened
 * keyset its encryptedBy names. GetKeySets chains the fetch and the decryption, and it passes on
 * the first error from either.
 */
#include "server/action/keysets.hpp"

#include <map>
#include <string>

#include "server/action/api.hpp"
#include "server/url/url.hpp"
#include "transport/request.hpp"

namespace zu::server::action {

// Builds the keysets address from the session's raw URL and sends a request with no body. It then
// parses the decrypted answer into the model, and each failing step's error is returned as is.
Result<model::EncryptedKeySets> GetEncryptedKeySets(log::ZULogger& log, model::ZuSession& session) {
  auto u = url::ZuURL::New(session.RawURL);
  if (!u) return std::unexpected(u.error());
  auto request = transport::InitRequest(session, transport::Method::kGet, u->KeySets(), std::nullopt);
  if (!request) return std::unexpected(request.error());
  json::Value answer;
  if (auto st = encryptedRequest(log, session, *request, &answer); !st) return std::unexpected(st.error());
  return model::EncryptedKeySets::FromValue(answer);
}

Result<DecryptedKeySets> DecryptEncryptedKeySets(log::ZULogger& /*log*/, const model::ZuSession& session,
                                                 const model::EncryptedKeySets& keysets) {
  DecryptedKeySets out;
  // Open keysets by identifier: the decrypted key's kid and the keyset's uuid.
  // Both names are kept so that a keyset whose kid differs from its uuid is
  // still opened only once and can still open the keysets below it.
  std::map<std::string, size_t> open;

  const model::EncryptedKeySet* master = keysets.EncryptedByMP();
  // Having no master is not an error here, so both master and all stay empty.
  if (master == nullptr) return out;
  crypto::SymmetricKey muk = crypto::NewSymmetricKey(std::string(model::kMasterKeySetEncryptor), session.MUK);
  auto opened = master->DecryptWithSymmetricKey(muk);
  if (!opened) return std::unexpected(opened.error());
  out.master = *opened;
  out.all.push_back(std::move(*opened));
  // The master is always index 0 of out.all, and both its KID and its uuid point there.
  open.emplace(out.all.back().KID, 0);
  open.emplace(master->uuid, 0);

  // Repeats passes until one opens nothing, so a keyset listed before its encryptor still opens.
  // For the list [C by B, B by master], pass 1 skips C and opens B, pass 2 opens C, and pass 3
  // opens nothing and stops.
  for (bool progress = true; progress;) {
    progress = false;
    for (const auto& k : keysets.keysets) {
      // Already-open keysets are skipped, which keeps each keyset to one decryption and lets the
      // loop end.
      if (open.contains(k.uuid)) continue;
      auto by = open.find(k.encryptedBy);
      if (by == open.end()) continue;
      // The map holds indices rather than references because push_back may reallocate out.all.
      auto ks = k.DecryptWithKeyPairKey(out.all[by->second].KeyPair);
      if (!ks) return std::unexpected(ks.error());
      out.all.push_back(std::move(*ks));
      // emplace leaves an existing key unchanged, so a KID already mapped keeps its first index.
      open.emplace(out.all.back().KID, out.all.size() - 1);
      open.emplace(k.uuid, out.all.size() - 1);
      progress = true;
    }
  }
  return out;
}

Result<DecryptedKeySets> GetKeySets(log::ZULogger& log, model::ZuSession& session) {
  auto encrypted = GetEncryptedKeySets(log, session);
  if (!encrypted) return std::unexpected(encrypted.error());
  return DecryptEncryptedKeySets(log, session, *encrypted);
}

}  // namespace zu::server::action
