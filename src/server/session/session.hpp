#pragma once
// Session tokens and session files: a signed-in session is kept between runs
// in a file of the per-user session directory, encrypted with a random key
// whose unpadded Base64url text (43 characters) is the token the user holds.
// Init finds the token (pipe, --session, ZU_SESSION_<shorthand>) and opens the
// session.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "crypto/symmetric_key.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "server/model/session.hpp"

namespace zu::server::session {

inline constexpr std::string_view kNotSignedIn =
    "You are not currently signed in. Please run `zu signin --help` for instructions";

// Sessions not used for longer than this are deleted by the next command.
inline constexpr int64_t kSessionIdleSeconds = 30 * 60;

// Exactly 43 characters from A-Z a-z 0-9 - _.
bool IsSessionToken(std::string_view text);

// Unpadded Base64url of the SHA-1 digest: 27 characters.
std::string EncodedKeyHash(const Bytes& bytes);

// The per-user session directory in the temporary directory
// (<uid>.com.corvanta.zu), created 0700 when missing. An existing one is used
// only when it is a real directory (not a link) of this user that no one else
// may access.
Result<std::filesystem::path> GetSessionDir();

// The session file of a key: "." followed by the key hash of its raw bytes.
Result<std::filesystem::path> FilePathForSessionFileEncryptionKey(const crypto::SymmetricKey& key);

struct SessionFileKey {
  crypto::SymmetricKey key;  // key ID = the key hash of its raw bytes
  std::string token;
  std::filesystem::path path;
};

// A new random session-file key, its token and its file's path.
Result<SessionFileKey> NewSessionFileEncryptionKey();

// The session-file key a token stands for.
Result<crypto::SymmetricKey> SessionFileKeyFromToken(std::string_view token);

struct InitResult {
  model::ZuSession session;
  crypto::SymmetricKey key;
};

// The session of this run: the first token source that leads to a session
// file is used; the file is marked as used and expired files are deleted.
Result<InitResult> Init(log::ZULogger& logger);

// Init with its inputs spelled out (the flags and the logging of a failed
// timestamp update); Init passes the process's.
struct InitInputs {
  std::optional<std::string> session;  // the --session flag when present
  std::optional<std::string> account;  // the --account flag when present
  std::function<void(const std::string&)> logError;
};
Result<InitResult> InitWith(const InitInputs& inputs);

// Deletes the session files in dir whose "accessed" time lies more than
// kSessionIdleSeconds before now; keep is never deleted. Files that cannot be
// read or parsed are left alone.
void DeleteExpiredSessionFiles(const std::filesystem::path& dir, const std::filesystem::path& keep,
                               const json::Time& now);

}  // namespace zu::server::session
