#pragma once
// The session of a signed-in account: what a sign-in produces and every later
// command needs (address, session ID, session key, master unlock key), and the
// record it is stored as, encrypted, between runs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "crypto/jwk/message.hpp"
#include "crypto/symmetric_key.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::model {

// The current time with the local zone offset, as session times are written.
// Tests replace the clock with SetClockForTesting (an empty function restores
// the system clock).
json::Time Now();
void SetClockForTesting(std::function<json::Time()> clock);

struct ZuSession;

// The session record as it is encrypted into the session file.
struct SessionFile {
  std::string rawUrl;
  std::string uuid;
  std::string encodedKey;  // session key, unpadded Base64url
  std::string encodedMuk;  // master unlock key, unpadded Base64url
  json::Time timeCreated;

  // Members rawUrl, uuid, encodedKey, encodedMuk, timeCreated, in this order.
  json::Record ToRecord() const;
  std::string ToJSON() const;
  static Result<SessionFile> FromJSON(std::string_view text);

  // Fails with the Base64 decoder's error when a key does not decode.
  Result<ZuSession> ToZuSession() const;
};

struct ZuSession {
  std::string RawURL;  // the account's address, scheme and host
  std::string UUID;    // the session ID
  Bytes RawKey;        // the 32-byte session key from SRP
  Bytes MUK;           // the master unlock key
  json::Time timeCreated;

  // The key of the encrypted API bodies: key ID = the session ID, raw key = RawKey.
  crypto::SymmetricKey EncryptionKey() const;

  // The request ID of the next request: the time since timeCreated in units
  // of 10 nanoseconds, always above the previous one of this run.
  std::string NextRequestID();

  SessionFile ToSessionFile() const;

  // Encrypts the session record with key and writes the session file at path
  // (0600, replacing the previous file whole), "accessed" = now.
  Status SaveToFile(const crypto::SymmetricKey& key, const std::filesystem::path& path) const;

  int64_t lastRequestID = -1;
};

// A new session created now. The sign-in fills MUK later.
ZuSession NewZuSession(std::string address, std::string sessionID, Bytes sessionKey, Bytes muk = {});

// The session file as stored: the five members of the encrypted message and
// the time the session was last used.
struct StoredSessionFile {
  crypto::jwk::JwkMessage message;
  json::Time accessed;  // zero when absent

  std::string ToJSON() const;
  static Result<StoredSessionFile> FromJSON(std::string_view text);
};

}  // namespace zu::server::model
