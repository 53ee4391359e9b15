/*
 * Finds keysets by ID and creates new ones whose symmetric key takes the new key pair's ID.
 */
#include "crypto/keyset.hpp"

namespace zu::crypto {

std::optional<KeySet> KeySets::KeySetWithKID(std::string_view kid) const {
  for (const auto& k : *this) {
    if (k.KID == kid) return k;
  }
  return std::nullopt;
}

Result<KeySet> NewRandomKeySet() {
  auto pair = jwk::NewRsaOaep(jwk::RsaOaepAlg::kRsaOaep);
  if (!pair) return std::unexpected(pair.error());
  auto sym = NewRandomSymmetricKeyWithKID(pair->KID);
  if (!sym) return std::unexpected(sym.error());
  // Copied before *pair is moved, so the ID is never read from a moved-from pair.
  std::string kid = pair->KID;
  return KeySet{std::move(kid), std::move(*sym), std::move(*pair)};
}

}  // namespace zu::crypto
