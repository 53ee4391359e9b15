/*
 * Keeps a signed-in session between runs as an encrypted file in a per-user temporary directory.
 * The token the user holds is the unpadded Base64url of the random file key; the same key's SHA-1
 * hash is both the key ID and the file name, so a token alone locates and decrypts its file.
 * InitWith tries the token sources in a fixed order and opens the first one that leads to a
 * readable file. Opening decrypts and converts the session, wipes the plaintext and key material,
 * refreshes the file's "accessed" time and deletes other idle files. Once a file is found, any
 * later failure ends Init with that error instead of trying the next source.
 */
#include "server/session/session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base64/base64.hpp"
#include "common/stdin.hpp"
#include "config/atomic_file.hpp"
#include "config/config.hpp"
#include "crypto/primitives.hpp"
#include "flag/flag.hpp"

namespace zu::server::session {
namespace {

// 43 unpadded Base64url characters decode to 32 bytes: 43 × 6 = 258 bits, the last 2 unused.
constexpr size_t kTokenLength = 43;
// The longest first line read from a pipe; a token is far shorter.
constexpr size_t kMaxPipedTokenLine = 4096;

// The numeric user ID names the session directory, so each user has one of their own.
std::string UserIdentifier() { return std::to_string(getuid()); }

// Only idle time strictly longer than the limit counts: accessed at 100 s + 0.5e9 ns, now at 1900
// s + 0.5e9 ns gives exactly 1800 s and is not expired; one more nanosecond is.
bool Expired(const json::Time& accessed, const json::Time& now) {
  int64_t seconds = now.seconds - accessed.seconds;
  return seconds > kSessionIdleSeconds || (seconds == kSessionIdleSeconds && now.nanos > accessed.nanos);
}

// Sets "accessed" of the session file to now. Not synced: the rename still
// keeps the file whole, and a refresh lost in a crash only makes the session
// expire sooner.
Status MarkUsed(const std::filesystem::path& path) {
  auto text = config::ReadWholeFile(path, config::Follow::kNo);
  if (!text) return std::unexpected(text.error());
  // Only the stored form is parsed, not decrypted; it is written back with "accessed" set to now.
  auto file = model::StoredSessionFile::FromJSON(*text);
  if (!file) return std::unexpected(file.error());
  file->accessed = model::Now();
  return config::WriteFileAtomic(path, file->ToJSON(), config::Durability::kUnsynced);
}

// The session behind one candidate token: nothing when the candidate is no
// token or has no readable session file; an error when the file is there but
// unusable.
Result<std::optional<InitResult>> OpenSession(std::string_view candidate, const InitInputs& inputs) {
  // A candidate that is no token gives nothing, so InitWith goes on to the next source.
  if (!IsSessionToken(candidate)) return std::nullopt;
  auto key = SessionFileKeyFromToken(candidate);
  if (!key) return std::nullopt;
  auto path = FilePathForSessionFileEncryptionKey(*key);
  if (!path) return std::unexpected(path.error());
  auto text = config::ReadWholeFile(*path, config::Follow::kNo);
  // A missing or unreadable file, for example one deleted as expired, also gives nothing rather
  // than an error.
  if (!text) return std::nullopt;

  // From here the file exists, so each failure is returned and stops the search.
  auto message = crypto::jwk::InitJwkMessage(*text);
  if (!message) return std::unexpected(message.error());
  auto plaintext = key->Decrypt(*message);
  if (!plaintext) return std::unexpected(plaintext.error());
  auto record = model::SessionFile::FromJSON(ToString(*plaintext));
  // The plaintext is wiped before the parse result is checked, so it is wiped on failure too.
  crypto::Cleanse(*plaintext);
  if (!record) return std::unexpected(record.error());
  auto session = record->ToZuSession();
  // The encoded keys are wiped whether or not the conversion succeeded.
  crypto::Cleanse(record->encodedKey);
  crypto::Cleanse(record->encodedMuk);
  if (!session) return std::unexpected(session.error());

  // A failed timestamp update is only logged, and only when a logger was given; the session is
  // still used.
  if (!MarkUsed(*path) && inputs.logError) {
    inputs.logError("Unable to update timestamp for session file " + path->string());
  }
  // Cleanup runs after the refresh and passes this file as keep, so the session being opened is
  // never deleted.
  DeleteExpiredSessionFiles(path->parent_path(), *path, model::Now());
  return InitResult{std::move(*session), std::move(*key)};
}

}  // namespace

// Only the Base64url alphabet is accepted, so padded text with "=" is rejected.
bool IsSessionToken(std::string_view text) {
  if (text.size() != kTokenLength) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// SHA-1 gives 20 bytes; 160 bits need 27 Base64url characters (27 × 6 = 162).
std::string EncodedKeyHash(const Bytes& bytes) { return base64::RawURLEncode(crypto::Sha1(bytes)); }

Result<std::filesystem::path> GetSessionDir() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail("Unable to find the temporary directory: " + ec.message());
  std::filesystem::path dir = temp / (UserIdentifier() + ".com.corvanta.zu");
  // The check also runs on a directory just created, so an existing one made by someone else is
  // refused.
  if (auto made = config::MakePrivateDirs(dir); !made) return std::unexpected(made.error());
  if (auto safe = config::CheckPrivateDir(dir, "session directory"); !safe) return std::unexpected(safe.error());
  return dir;
}

Result<std::filesystem::path> FilePathForSessionFileEncryptionKey(const crypto::SymmetricKey& key) {
  auto dir = GetSessionDir();
  if (!dir) return dir;
  // Appended rather than "." + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on literal + std::string.
  std::string name = ".";
  name += EncodedKeyHash(key.RawKey());
  return *dir / name;
}

Result<SessionFileKey> NewSessionFileEncryptionKey() {
  auto random = crypto::NewRandomSymmetricKey();
  if (!random) return std::unexpected(random.error());
  Bytes raw = random->RawKey();
  // The key ID is the hash of the raw bytes and the token their encoding; the raw copy is wiped
  // once both are made.
  SessionFileKey out{crypto::NewSymmetricKey(EncodedKeyHash(raw), raw), base64::RawURLEncode(raw), {}};
  crypto::Cleanse(raw);
  auto path = FilePathForSessionFileEncryptionKey(out.key);
  if (!path) return std::unexpected(path.error());
  out.path = std::move(*path);
  return out;
}

Result<crypto::SymmetricKey> SessionFileKeyFromToken(std::string_view token) {
  auto raw = base64::RawURLDecode(token);
  if (!raw) return std::unexpected(raw.error());
  // The key gets the same ID it had when created, because both derive it from the same raw bytes.
  auto key = crypto::NewSymmetricKey(EncodedKeyHash(*raw), *raw);
  crypto::Cleanse(*raw);
  return key;
}

Result<InitResult> InitWith(const InitInputs& inputs) {
  auto attempt = [&](std::string_view candidate) { return OpenSession(candidate, inputs); };

  // 1. The first line of a pipe, consumed even when it is no token.
  if (StdinIsPipe()) {
    auto line = ReadLine(STDIN_FILENO, kMaxPipedTokenLine);
    // Both a failed read and end of input skip this source.
    if (line && *line) {
      std::string candidate = TrimSpace(**line);
      // The line and the trimmed candidate are both wiped, since each holds the token.
      crypto::Cleanse(**line);
      auto found = attempt(candidate);
      crypto::Cleanse(candidate);
      if (!found) return std::unexpected(found.error());
      if (*found) return std::move(**found);
    }
  }
  // 2. The session flag, even when empty.
  if (inputs.session) {
    auto found = attempt(*inputs.session);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
  }
  // 3. ZU_SESSION_<shorthand>, the shorthand from --account or the latest sign-in.
  std::optional<std::string> shorthand = inputs.account;
  if (!shorthand) {
    if (auto latest = config::GetLatestAccount()) shorthand = std::move(*latest);
  }
  if (shorthand) {
    std::string name = "ZU_SESSION_" + *shorthand;
    // An unset variable skips this source.
    if (const char* value = std::getenv(name.c_str())) {
      auto found = attempt(value);
      if (!found) return std::unexpected(found.error());
      if (*found) return std::move(**found);
    }
  }
  return Fail(std::string(kNotSignedIn));
}

Result<InitResult> Init(log::ZULogger& logger) {
  InitInputs inputs;
  if (auto [value, present] = flag::CheckFlag("session"); present) inputs.session = value;
  if (auto [value, present] = flag::CheckFlag("account"); present) inputs.account = value;
  // The lambda holds logger by reference, so inputs must not outlive logger.
  inputs.logError = [&logger](const std::string& message) { logger.LogErrString(message); };
  return InitWith(inputs);
}

void DeleteExpiredSessionFiles(const std::filesystem::path& dir, const std::filesystem::path& keep,
                               const json::Time& now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // If the directory cannot be listed, nothing is deleted and no error is reported.
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto& path = it->path();
    if (path == keep) continue;
    std::error_code type_ec;
    // symlink_status looks at a link itself, so only real directories are skipped here.
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) continue;
    auto text = config::ReadWholeFile(path, config::Follow::kNo);
    // Files that cannot be read or are not stored session files stay in place.
    if (!text) continue;
    auto file = model::StoredSessionFile::FromJSON(*text);
    if (!file) continue;
    if (Expired(file->accessed, now)) {
      std::error_code rm_ec;
      // A failed removal is ignored; the file is tried again by a later command.
      std::filesystem::remove(path, rm_ec);
    }
  }
}

}  // namespace zu::server::session
