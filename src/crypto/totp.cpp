#include "crypto/totp.hpp"

#include <array>

#include "crypto/primitives.hpp"

namespace zu::crypto {

namespace {

int Base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

const char* DigestName(TotpAlgorithm a) {
  switch (a) {
    case TotpAlgorithm::kSHA256: return "SHA256";
    case TotpAlgorithm::kSHA512: return "SHA512";
    case TotpAlgorithm::kMD5: return "MD5";
    case TotpAlgorithm::kSHA1: break;
  }
  return "SHA1";
}

}  // namespace

Result<Bytes> DecodeBase32(std::string_view padded) {
  auto fail = [] { return Fail("Decoding of secret as base32 failed."); };
  if (padded.size() % 8 != 0) return fail();
  Bytes out;
  out.reserve(padded.size() / 8 * 5);
  for (size_t group = 0; group < padded.size(); group += 8) {
    std::string_view chars = padded.substr(group, 8);
    size_t used = chars.find('=');
    if (used == std::string_view::npos) used = 8;
    // Padding only in the last group, only after its characters.
    if (used < 8 && group + 8 != padded.size()) return fail();
    if (chars.find_first_not_of('=', used) != std::string_view::npos) return fail();
    // 2, 4, 5 or 7 characters hold 1, 2, 3 or 4 whole bytes; 1, 3 or 6 do not.
    static constexpr std::array<int, 9> kBytes = {-1, -1, 1, -1, 2, 3, -1, 4, 5};
    const int bytes = kBytes[used];
    if (bytes < 0) return fail();
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) {
      int v = i < used ? Base32Value(chars[i]) : 0;
      if (v < 0) return fail();
      bits = (bits << 5) | static_cast<uint64_t>(v);
    }
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(bits >> (32 - 8 * i)));
  }
  return out;
}

Result<std::string> TotpCode(std::string_view padded, const TotpOptions& options, int64_t unixSeconds) {
  // A negative period cannot count steps; taken as unsigned it would be a
  // step of centuries, and every code the same.
  if (options.Period < 0) {
    return Fail("Invalid TOTP period " + std::to_string(options.Period) +
                ": the period must be a positive number of seconds");
  }
  const int64_t period = options.Period == 0 ? 30 : options.Period;
  auto key = DecodeBase32(padded);
  if (!key) return std::unexpected(std::move(key.error()));
  const uint64_t counter = static_cast<uint64_t>(unixSeconds < 0 ? 0 : unixSeconds / period);
  std::array<uint8_t, 8> message{};
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  auto mac = Hmac(DigestName(options.Algorithm), *key, message);
  Cleanse(*key);
  if (!mac) return std::unexpected(std::move(mac.error()));
  const size_t offset = mac->back() & 0x0f;
  // MD5's 16-byte MAC leaves fewer than four bytes after offsets 13 to 15:
  // such a step has no code. The next step is at most one period away.
  if (offset + 4 > mac->size()) {
    const int64_t wait = period - (unixSeconds < 0 ? 0 : unixSeconds % period);
    return Fail("No one-time password for this time step: the truncation offset " + std::to_string(offset) +
                " leaves fewer than 4 bytes of the " + std::to_string(mac->size()) +
                "-byte MAC; the next step begins in " + std::to_string(wait) + " seconds");
  }
  const uint32_t number = (static_cast<uint32_t>((*mac)[offset] & 0x7f) << 24) |
                          (static_cast<uint32_t>((*mac)[offset + 1]) << 16) |
                          (static_cast<uint32_t>((*mac)[offset + 2]) << 8) | static_cast<uint32_t>((*mac)[offset + 3]);
  const int digits = options.Digits == 8 ? 8 : 6;
  uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(number % modulus);
  return std::string(static_cast<size_t>(digits) - code.size(), '0') + code;
}

}  // namespace zu::crypto
