/*
 * Parses and generates account keys in two formats that share one implementation and differ only
 * in secret length and print grouping. Parsing reduces the typed text to upper-case alphabet
 * characters, then reads the format prefix, the six-character key ID and the secret by position.
 * Generation draws characters by rejection sampling. Key objects wipe their strings when destroyed
 * and are handed out as shared const pointers.
 */
#include "crypto/account_key.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "crypto/primitives.hpp"

namespace zu::crypto {
namespace {

constexpr size_t kIdLength = 6;

// The ASCII check comes before the narrowing cast. Without it a code point such as 0x141 would
// become the char 0x41, 'A', and be accepted.
bool inAlphabet(UChar32 c) {
  return c >= 0 && c < 0x80 && kAccountKeyAlphabet.find(static_cast<char>(c)) != std::string_view::npos;
}

// Shared by both formats; they differ in the secret's length and grouping.
class accountKeyBase : public AccountKey {
 public:
  accountKeyBase(std::string uuid, std::string key) : uuid_(std::move(uuid)), key_(std::move(key)) {}
  // Both strings are wiped so the secret does not outlive the object.
  ~accountKeyBase() override {
    Cleanse(key_);
    Cleanse(uuid_);
  }
  accountKeyBase(const accountKeyBase&) = delete;
  accountKeyBase& operator=(const accountKeyBase&) = delete;

  // The secret is the input key, the key ID the salt, and the format string ("A2" or "A3") the
  // info, so the same characters give different bytes in each format.
  Result<Bytes> HKDF() const override {
    std::string format = Format();
    return HkdfSha256(std::span(reinterpret_cast<const uint8_t*>(key_.data()), key_.size()),
                      std::span(reinterpret_cast<const uint8_t*>(uuid_.data()), uuid_.size()),
                      std::span(reinterpret_cast<const uint8_t*>(format.data()), format.size()), 32);
  }
  std::string Key() const override { return key_; }
  std::string UUID() const override { return uuid_; }

 protected:
  // Example: an A3 key with ID ABCDEF uses groups 6,5,5,5,5, printing "A3-ABCDEF-", then the first
  // 6 secret characters, then four dash-separated runs of 5.
  std::string printed(std::span<const size_t> groups) const {
    std::string out = Format() + "-" + uuid_;
    size_t pos = 0;
    for (size_t g : groups) {
      out += '-';
      out += key_.substr(pos, g);
      pos += g;
    }
    return out;
  }

 private:
  std::string uuid_;
  std::string key_;
};

class accountKey2 final : public accountKeyBase {
 public:
  static constexpr size_t kSecretLength = 25;
  using accountKeyBase::accountKeyBase;
  std::string Format() const override { return "A2"; }
  std::string String() const override {
    static constexpr std::array<size_t, 5> kGroups{5, 5, 5, 5, 5};
    return printed(kGroups);
  }
};

class accountKey3 final : public accountKeyBase {
 public:
  static constexpr size_t kSecretLength = 26;
  using accountKeyBase::accountKeyBase;
  std::string Format() const override { return "A3"; }
  std::string String() const override {
    static constexpr std::array<size_t, 5> kGroups{6, 5, 5, 5, 5};
    return printed(kGroups);
  }
};

std::unexpected<Error> lengthError() { return Fail("invalid account key length."); }

// Upper-cases every character and keeps, in order, those of the alphabet.
std::string keptCharacters(std::string_view text) {
  std::string kept;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // U8_NEXT has already moved i past the bytes. An ill-formed sequence gives a negative c and is
    // dropped.
    if (c < 0) continue;
    // Upper-casing comes before the alphabet test, so lower-case input is accepted.
    c = u_toupper(c);
    if (inAlphabet(c)) kept.push_back(static_cast<char>(c));
  }
  return kept;
}

template <class K>
AccountKeyPtr makeKey(const std::string& kept) {
  // kept holds the two-character format, then the key ID, then the secret. Characters past the
  // secret length are ignored.
  return std::make_shared<const K>(kept.substr(2, kIdLength), kept.substr(2 + kIdLength, K::kSecretLength));
}

}  // namespace

Result<AccountKeyPtr> FindAccountKey(std::string_view text) {
  std::string kept = keptCharacters(text);
  WipeOnExit wipe(kept);
  // Two characters are needed to tell the format apart.
  if (kept.size() < 2) return lengthError();
  if (kept.starts_with("A2")) {
    // An A2 key needs 2 + 6 + 25 = 33 kept characters; an A3 key needs 34.
    if (kept.size() < 2 + kIdLength + accountKey2::kSecretLength) return lengthError();
    return makeKey<accountKey2>(kept);
  }
  if (kept.starts_with("A3")) {
    if (kept.size() < 2 + kIdLength + accountKey3::kSecretLength) return lengthError();
    return makeKey<accountKey3>(kept);
  }
  return Fail("invalid account key format.");
}

Result<AccountKeyPtr> NewAccountKey(AccountKeyFormat format) {
  size_t secret_length;
  switch (format) {
    case AccountKeyFormat::A2: secret_length = accountKey2::kSecretLength; break;
    case AccountKeyFormat::A3: secret_length = accountKey3::kSecretLength; break;
    // Reached only by an integer cast to AccountKeyFormat that matches neither value.
    default: return Fail("unknown account key format " + std::to_string(static_cast<int>(format)));
  }
  // Rejection sampling keeps every character equally likely: only bytes below
  // the largest multiple of 31 that fits in a byte are used.
  constexpr unsigned kLimit = 256 - 256 % kAccountKeyAlphabet.size();
  std::string chars;
  const size_t wanted = kIdLength + secret_length;
  while (chars.size() < wanted) {
    // Twice the needed bytes almost always suffice. If too many are rejected, the loop asks for
    // another batch.
    auto random = RandomBytes(wanted * 2);
    if (!random) return std::unexpected(random.error());
    for (uint8_t b : *random) {
      // Once chars is full, the rest of the batch is skipped.
      if (b < kLimit && chars.size() < wanted) chars.push_back(kAccountKeyAlphabet[b % kAccountKeyAlphabet.size()]);
    }
    Cleanse(*random);
  }
  // The first six characters are the key ID and the rest the secret, as FindAccountKey reads them.
  std::string id = chars.substr(0, kIdLength), secret = chars.substr(kIdLength);
  Cleanse(chars);
  if (format == AccountKeyFormat::A2) return std::make_shared<const accountKey2>(std::move(id), std::move(secret));
  return std::make_shared<const accountKey3>(std::move(id), std::move(secret));
}

}  // namespace zu::crypto
