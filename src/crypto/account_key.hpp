#pragma once
// The account key: the random secret kept on the user's devices that, with the
// master password, derives the master unlock key and the SRP secret. Two
// formats exist, A2 and A3; both are read from whatever the user typed.
#include <memory>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"

namespace zu::crypto {

// The 31 characters a key is written in: digits 2-9 and the upper-case letters
// without I, O and U.
inline constexpr std::string_view kAccountKeyAlphabet = "23456789ABCDEFGHJKLMNPQRSTVWXYZ";

enum class AccountKeyFormat : int { A2 = 0, A3 = 1 };

class AccountKey {
 public:
  virtual ~AccountKey() = default;
  // "A2" or "A3".
  virtual std::string Format() const = 0;
  // The 32 bytes derived from the key: HKDF-SHA256 of the secret, salted with the key ID.
  virtual Result<Bytes> HKDF() const = 0;
  // The secret characters.
  virtual std::string Key() const = 0;
  // The printed form, e.g. A3-ABCDEF-GHJKLM-NPQRS-TVWXY-Z2345-6789A.
  virtual std::string String() const = 0;
  // The 6-character key ID.
  virtual std::string UUID() const = 0;
};

using AccountKeyPtr = std::shared_ptr<const AccountKey>;

// Parses a typed key: letter case, dashes, spaces and any other character
// outside the alphabet do not matter. Errors: "invalid account key length."
// and "invalid account key format."; neither repeats the input.
Result<AccountKeyPtr> FindAccountKey(std::string_view text);

// A new key with every character drawn uniformly from the alphabet.
Result<AccountKeyPtr> NewAccountKey(AccountKeyFormat format);

}  // namespace zu::crypto
