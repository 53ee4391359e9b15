#pragma once
// A decrypted keyset: a symmetric key and an RSA-OAEP key pair under one
// identifier. Keysets this client creates use the same 26-character text as
// keyset ID, symmetric key ID and key pair ID.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/jwk/rsa.hpp"
#include "crypto/symmetric_key.hpp"
#include "error/error.hpp"

namespace zu::crypto {

struct KeySet {
  std::string KID;
  SymmetricKey SymKey;
  jwk::RsaOaep KeyPair;
};

// Keysets in the order they were decrypted.
struct KeySets : std::vector<KeySet> {
  using std::vector<KeySet>::vector;
  // A copy of the first keyset whose KID equals kid.
  std::optional<KeySet> KeySetWithKID(std::string_view kid) const;
};

// A new keyset: an "RSA-OAEP" (SHA-1) key pair with a new random ID, and a
// random symmetric key with the same ID.
Result<KeySet> NewRandomKeySet();

}  // namespace zu::crypto
