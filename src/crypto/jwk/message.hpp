#pragma once
// The encrypted message: the one JSON form in which every encrypted value of
// the system travels (AES-GCM messages and RSA-OAEP messages alike).
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::crypto::jwk {

inline constexpr std::string_view kContentType = "k7+jwk+json";

struct JwkMessage {
  std::string kid;   // ID of the key that encrypted the message
  std::string enc;   // "A256GCM", "RSA-OAEP" or "RSA-OAEP-256"
  std::string cty;   // always "k7+jwk+json" when written by this program
  std::string iv;    // 12-byte nonce, unpadded Base64url; empty for RSA-OAEP
  std::string data;  // ciphertext (with the GCM tag), Base64url

  // Members kid, enc, cty, iv (left out when empty), data, in this order.
  json::Record ToRecord() const;
  // Compact JSON of ToRecord().
  std::string ToJSON() const;
  zu::Bytes Bytes() const;

  // The message as a generic object, for request bodies built as such.
  Result<json::Value> ToMapStringInterface() const;

  // Reads the five members from a parsed object (names matched exactly, else
  // ignoring case; unknown members ignored; missing ones stay empty).
  static Result<JwkMessage> FromValue(const json::Value& v);
  // The same, taking the texts out of `v` rather than copying them.
  static Result<JwkMessage> FromValue(json::Value&& v);

  bool operator==(const JwkMessage&) const = default;
};

// A message's members as views into the JSON text they were read from.
struct JwkMessageView {
  std::string_view kid, enc, cty, iv, data;
};
// Reads a message object of the plain shape (see json::Scanner) without
// copying its texts; false when the text is not of that shape, and the caller
// then reads it with FromValue.
bool ScanJwkMessage(json::Scanner& in, JwkMessageView& out);

// Parses a message from JSON text; the parser's error is returned unchanged.
Result<JwkMessage> InitJwkMessage(std::string_view json_text);
Result<JwkMessage> InitJwkMessage(const zu::Bytes& json_bytes);

}  // namespace zu::crypto::jwk
