#pragma once
// The accounts signed in to on this device, kept in the configuration file
// `config` of the per-user directory, with the one signed in to most recently.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace zu::config {

struct ZuAccount {
  std::string shorthand;  // unique within the file, matched exactly
  std::string url;        // scheme "://" host
  std::string email;
  std::string accountKey;  // the secret key as typed at the first sign-in
  std::string userUUID;

  bool operator==(const ZuAccount&) const = default;
};

struct ZuConfig {
  std::string latest_signin;
  std::vector<ZuAccount> accounts;

  // Position of the first account with exactly this shorthand, or -1.
  int IndexOfAccountWithShorthand(std::string_view shorthand) const;
};

// The per-user directory (home/.zu), created with missing parents (0700) first.
// A failure to create it is left to the file operations that follow.
std::filesystem::path ConfigDir();
// The configuration file in ConfigDir().
std::filesystem::path ConfigFile();
// ConfigDir(), usable only when no one else can replace what it holds (the
// secret key): a real directory of this user that others cannot write to.
// Its files are 0600, so others reading the directory learn nothing; a
// directory made with a plain mkdir (0755) is therefore still used.
Result<std::filesystem::path> PrivateConfigDir();

// A directory of the program's own secrets must be a real directory of this
// user without the permission bits in `refused` (077: ours alone; 022: no one
// else may write): a link, another owner or such a permission could let
// someone else read or plant its files. The error reads "Unable to use the
// <what> <dir>: <reason>".
Status CheckPrivateDir(const std::filesystem::path& dir, std::string_view what, mode_t refused = 077);

// The configuration file and the device file are read without following a
// symbolic link, and only from a private per-user directory.

// "latest_signin" of the configuration file; an error when the file cannot be
// read or parsed.
Result<std::string> GetLatestAccount();

// The first account whose url equals text, else the first whose shorthand
// does; nothing when there is none or the file cannot be read or parsed.
std::optional<ZuAccount> GetAccountFromConfig(std::string_view text);

// Records a successful sign-in: adds or updates the account (an account with
// the same shorthand but another user is refused and the file left as it is)
// and makes it the latest sign-in.
Status UpdateAccountInConfig(const ZuAccount& account);

// The file format: indented with tabs, keys in record order, no final line break.
std::string FormatConfig(const ZuConfig& config);
// Any JSON object with these keys; other keys ignored, missing ones empty.
Result<ZuConfig> ParseConfig(std::string_view text);
// Reads and parses a configuration file.
Result<ZuConfig> ReadConfig(const std::filesystem::path& file);
// UpdateAccountInConfig on a given file.
Status UpdateAccountInConfigFile(const std::filesystem::path& file, const ZuAccount& account);

// Creates dir and its missing parents with permissions 0700. Directories that
// already exist are left as they are.
Status MakePrivateDirs(const std::filesystem::path& dir);

}  // namespace zu::config
