/*
 * Keeps the signed-in session in memory and converts it to and from its stored file form. Now
 * reads a clock that tests can replace, and that clock stamps a new session's timeCreated, each
 * request ID and the file's accessed time. To save, a ZuSession becomes a SessionFile with both
 * keys in unpadded Base64url, that record is serialized to JSON and encrypted with the caller's
 * key, and the result is written as a StoredSessionFile. Reading reverses these steps through
 * StoredSessionFile::FromJSON, SessionFile::FromJSON and ToZuSession.
 */
#include "server/model/session.hpp"

#include <ctime>
#include <limits>
#include <utility>

#include "base64/base64.hpp"
#include "config/atomic_file.hpp"
#include "crypto/primitives.hpp"

namespace zu::server::model {
namespace {

// This is a function-local static, empty until SetClockForTesting sets it. While it stays empty,
// Now falls back to the system clock.
std::function<json::Time()>& ClockOverride() {
  static std::function<json::Time()> clock;
  return clock;
}

json::Time SystemNow() {
  json::Time t = json::Time::Now();
  time_t secs = static_cast<time_t>(t.seconds);
  struct tm local {};
  // tm_gmtoff of the local time gives the zone offset in seconds. If localtime_r fails, the offset
  // stays as json::Time::Now left it.
  if (localtime_r(&secs, &local)) t.offset = static_cast<int32_t>(local.tm_gmtoff);
  return t;
}

}  // namespace

json::Time Now() {
  auto& clock = ClockOverride();
  return clock ? clock() : SystemNow();
}

void SetClockForTesting(std::function<json::Time()> clock) { ClockOverride() = std::move(clock); }

json::Record SessionFile::ToRecord() const {
  json::Record r;
  r["rawUrl"] = rawUrl;
  r["uuid"] = uuid;
  r["encodedKey"] = encodedKey;
  r["encodedMuk"] = encodedMuk;
  r["timeCreated"] = json::FormatTime(timeCreated);
  return r;
}

std::string SessionFile::ToJSON() const { return json::Write(ToRecord()); }

Result<SessionFile> SessionFile::FromJSON(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) {
    return Fail("json: cannot unmarshal " + std::string(json::KindName(*doc)) + " into the session record");
  }
  SessionFile f;
  for (auto [name, field] : {std::pair<const char*, std::string*>{"rawUrl", &f.rawUrl},
                             {"uuid", &f.uuid},
                             {"encodedKey", &f.encodedKey},
                             {"encodedMuk", &f.encodedMuk}}) {
    if (auto ok = json::Get(*doc, name, *field); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = json::Get(*doc, "timeCreated", f.timeCreated); !ok) return std::unexpected(ok.error());
  return f;
}

Result<ZuSession> SessionFile::ToZuSession() const {
  // Both keys are decoded as unpadded Base64url, matching the encoding that ToSessionFile writes.
  auto key = base64::RawURLDecode(encodedKey);
  if (!key) return std::unexpected(key.error());
  auto muk = base64::RawURLDecode(encodedMuk);
  if (!muk) return std::unexpected(muk.error());
  ZuSession s;
  s.RawURL = rawUrl;
  s.UUID = uuid;
  s.RawKey = std::move(*key);
  s.MUK = std::move(*muk);
  s.timeCreated = timeCreated;
  return s;
}

crypto::SymmetricKey ZuSession::EncryptionKey() const { return crypto::NewSessionSymmetricKey(UUID, RawKey); }

std::string ZuSession::NextRequestID() {
  json::Time now = Now();
  // Whole seconds and nanoseconds apart, in units of 10 ns; clamped far from overflow.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 100'000'000 - 1;
  // Example: created at 10 s 500 ns and now at 12 s 300 ns. A seconds gap of 2 gives 200,000,000,
  // and (300 - 500) / 10 gives -20, so the ID is 199,999,980. A negative nanosecond gap is made up
  // by the seconds term.
  int64_t seconds = now.seconds - timeCreated.seconds;
  // kMaxSeconds is 92,233,720,367, so the seconds term times 100,000,000 plus the nanosecond term
  // stays inside int64_t.
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  if (seconds < -kMaxSeconds) seconds = -kMaxSeconds;
  int64_t id = seconds * 100'000'000 + (static_cast<int64_t>(now.nanos) - timeCreated.nanos) / 10;
  // The service accepts only increasing IDs; two requests within 10 ns must still differ.
  if (id <= lastRequestID) id = lastRequestID + 1;
  lastRequestID = id;
  return std::to_string(id);
}

SessionFile ZuSession::ToSessionFile() const {
  return SessionFile{RawURL, UUID, base64::RawURLEncode(RawKey), base64::RawURLEncode(MUK), timeCreated};
}

Status ZuSession::SaveToFile(const crypto::SymmetricKey& key, const std::filesystem::path& path) const {
  std::string plaintext = ToSessionFile().ToJSON();
  auto message = key.Encrypt(plaintext);
  // The plaintext holding both keys is wiped before the error check, so it is cleared whether or
  // not encryption succeeded.
  crypto::Cleanse(plaintext);
  if (!message) return std::unexpected(message.error());
  StoredSessionFile file{std::move(*message), Now()};
  return config::WriteFileAtomic(path, file.ToJSON());
}

ZuSession NewZuSession(std::string address, std::string sessionID, Bytes sessionKey, Bytes muk) {
  ZuSession s;
  s.RawURL = std::move(address);
  s.UUID = std::move(sessionID);
  s.RawKey = std::move(sessionKey);
  s.MUK = std::move(muk);
  s.timeCreated = Now();
  return s;
}

std::string StoredSessionFile::ToJSON() const {
  // The accessed time is added beside the message's own members in one flat object. FromJSON reads
  // both back from that same object.
  json::Record r = message.ToRecord();
  r["accessed"] = json::FormatTime(accessed);
  return json::Write(r);
}

Result<StoredSessionFile> StoredSessionFile::FromJSON(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) {
    return Fail("json: cannot unmarshal " + std::string(json::KindName(*doc)) + " into the session file");
  }
  auto message = crypto::jwk::JwkMessage::FromValue(*doc);
  if (!message) return std::unexpected(message.error());
  StoredSessionFile f{std::move(*message), json::Time{}};
  if (auto ok = json::Get(*doc, "accessed", f.accessed); !ok) return std::unexpected(ok.error());
  return f;
}

}  // namespace zu::server::model
