/*
 * Keeps the list of signed-in accounts in a JSON file. FormatConfig and ParseConfig turn a
 * ZuConfig into the file's text and back, and ReadConfig and UpdateAccountInConfigFile move that
 * text to and from disk. The account lookups and UpdateAccountInConfig first go through
 * PrivateConfigDir, which creates the per-user directory and refuses it unless it passes
 * CheckPrivateDir. An update is read-modify-write: the whole file is parsed, changed in memory,
 * formatted anew and replaced atomically, so keys the parser ignores do not survive it.
 */
#include "config/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/atomic_file.hpp"
#include "config/home.hpp"
#include "json/json.hpp"

namespace zu::config {
namespace {

// Writes one tab-indented "name": "value" line. With last set the comma is dropped, so the closing
// brace follows a valid member list; depth 3 is the indent of a member inside an account object.
void AppendMember(std::string& out, int depth, std::string_view name, std::string_view value, bool last) {
  out.append(static_cast<size_t>(depth), '\t');
  json::AppendQuoted(out, name);
  out += ": ";
  json::AppendQuoted(out, value);
  out += last ? "\n" : ",\n";
}

Error ShapeError(const json::Value& v, std::string_view what) {
  return Error("json: cannot unmarshal " + std::string(json::KindName(v)) + " into " + std::string(what));
}

// The table pairs each JSON key with the member it fills. The first key holding a value of the
// wrong type fails the account, and through ParseConfig the whole configuration.
Result<ZuAccount> ParseAccount(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(ShapeError(v, "an account of the configuration"));
  ZuAccount a;
  for (auto [name, field] : {std::pair<const char*, std::string*>{"shorthand", &a.shorthand},
                             {"url", &a.url},
                             {"email", &a.email},
                             {"accountKey", &a.accountKey},
                             {"userUUID", &a.userUUID}}) {
    if (auto ok = json::Get(v, name, *field); !ok) return std::unexpected(ok.error());
  }
  return a;
}

}  // namespace

int ZuConfig::IndexOfAccountWithShorthand(std::string_view shorthand) const {
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (accounts[i].shorthand == shorthand) return static_cast<int>(i);
  }
  return -1;
}

// Walks the path one component at a time so each missing parent is made before its child.
Status MakePrivateDirs(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    // Skips the root and the empty last component that a trailing slash produces. For
    // "/home/u/.zu/" the prefixes tried are "/home", "/home/u" and "/home/u/.zu".
    if (part.empty() || part == prefix.root_path()) continue;
    // EEXIST means the prefix is already there, so it keeps its own owner and mode;
    // CheckPrivateDir judges those later.
    if (mkdir(prefix.c_str(), 0700) == 0) {
      // The umask may have taken bits away; what we create is exactly 0700.
      chmod(prefix.c_str(), 0700);
    } else if (errno != EEXIST) {
      return Fail("mkdir " + prefix.string() + ": " + std::strerror(errno));
    }
  }
  return {};
}

std::filesystem::path ConfigDir() {
  std::filesystem::path dir = std::filesystem::path(HomeDir()) / ".zu";
  (void)MakePrivateDirs(dir);
  return dir;
}

std::filesystem::path ConfigFile() { return ConfigDir() / "config"; }

Status CheckPrivateDir(const std::filesystem::path& dir, std::string_view what, mode_t refused) {
  auto refuse = [&](std::string_view why) {
    return Fail("Unable to use the " + std::string(what) + " " + dir.string() + ": " + std::string(why));
  };
  struct stat st {};
  // lstat, not stat, so a symbolic link at dir is seen as a link and refused rather than followed
  // to wherever it points.
  if (lstat(dir.c_str(), &st) != 0) return refuse(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return refuse("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse("it is not a directory");
  if (st.st_uid != geteuid()) return refuse("it belongs to another user");
  // Example: with refused 022 and mode 0775 the overlap is 020, which shares a bit with 022, so
  // the message is about writing. With refused 077 and mode 0750 the overlap is 050, which has no
  // write bit, so it is about access.
  if (st.st_mode & refused) {
    return refuse((st.st_mode & refused & 022) != 0 ? "other users can write to it" : "other users have access to it");
  }
  return {};
}

Result<std::filesystem::path> PrivateConfigDir() {
  std::filesystem::path dir = ConfigDir();
  if (auto st = CheckPrivateDir(dir, "configuration directory", 022); !st) return std::unexpected(st.error());
  return dir;
}

std::string FormatConfig(const ZuConfig& config) {
  std::string out = "{\n";
  // With no accounts the result is {, a tab-indented latest_signin line, a tab-indented
  // "accounts": [] line and }, with no line break after the brace.
  AppendMember(out, 1, "latest_signin", config.latest_signin, false);
  out += "\t\"accounts\": ";
  if (config.accounts.empty()) {
    out += "[]\n";
  } else {
    out += "[\n";
    for (size_t i = 0; i < config.accounts.size(); ++i) {
      const ZuAccount& a = config.accounts[i];
      out += "\t\t{\n";
      AppendMember(out, 3, "shorthand", a.shorthand, false);
      AppendMember(out, 3, "url", a.url, false);
      AppendMember(out, 3, "email", a.email, false);
      AppendMember(out, 3, "accountKey", a.accountKey, false);
      AppendMember(out, 3, "userUUID", a.userUUID, true);
      // Every account object but the last is followed by a comma.
      out += i + 1 < config.accounts.size() ? "\t\t},\n" : "\t\t}\n";
    }
    out += "\t]\n";
  }
  out += "}";
  return out;
}

Result<ZuConfig> ParseConfig(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  ZuConfig config;
  // A document that is JSON null yields an empty configuration rather than an error.
  if (doc->is_null()) return config;
  if (!doc->is_object()) return std::unexpected(ShapeError(*doc, "the configuration"));
  if (auto ok = json::Get(*doc, "latest_signin", config.latest_signin); !ok) return std::unexpected(ok.error());
  const json::Value* accounts = json::Find(*doc, "accounts");
  // A missing or null accounts member leaves the list empty, and any other non-array value fails.
  if (accounts && !accounts->is_null()) {
    if (!accounts->is_array()) return std::unexpected(ShapeError(*accounts, "the accounts of the configuration"));
    for (const auto& v : *accounts) {
      auto a = ParseAccount(v);
      if (!a) return std::unexpected(a.error());
      config.accounts.push_back(std::move(*a));
    }
  }
  return config;
}

Result<ZuConfig> ReadConfig(const std::filesystem::path& file) {
  // With Follow::kNo a symbolic link at the file itself makes the read fail.
  auto text = ReadWholeFile(file, Follow::kNo);
  if (!text) return std::unexpected(text.error());
  return ParseConfig(*text);
}

Result<std::string> GetLatestAccount() {
  auto dir = PrivateConfigDir();
  if (!dir) return std::unexpected(dir.error());
  auto config = ReadConfig(*dir / "config");
  if (!config) return std::unexpected(config.error());
  return config->latest_signin;
}

std::optional<ZuAccount> GetAccountFromConfig(std::string_view text) {
  auto dir = PrivateConfigDir();
  if (!dir) return std::nullopt;
  auto config = ReadConfig(*dir / "config");
  if (!config) return std::nullopt;
  // URLs are tried over the whole list before any shorthand. An account whose url equals the text
  // therefore wins over an earlier one whose shorthand does.
  for (const auto& a : config->accounts) {
    if (a.url == text) return a;
  }
  for (const auto& a : config->accounts) {
    if (a.shorthand == text) return a;
  }
  return std::nullopt;
}

Status UpdateAccountInConfigFile(const std::filesystem::path& file, const ZuAccount& account) {
  ZuConfig config;
  int read_errno = 0;
  // read_errno separates a missing file, which starts an empty configuration, from every other
  // read failure.
  auto text = ReadWholeFile(file, Follow::kNo, &read_errno);
  if (text) {
    // A file that does not parse is replaced by a fresh configuration.
    if (auto parsed = ParseConfig(*text)) config = std::move(*parsed);
  } else if (read_errno != ENOENT) {
    // An existing file we cannot read is not ours to overwrite.
    return std::unexpected(text.error());
  }

  int index = config.IndexOfAccountWithShorthand(account.shorthand);
  if (index < 0) {
    config.accounts.push_back(account);
  } else {
    ZuAccount& stored = config.accounts[static_cast<size_t>(index)];
    // A stored UUID that differs from the new one, including an empty new one, refuses the update.
    // An empty stored UUID counts as unknown and takes the new one.
    if (!stored.userUUID.empty() && stored.userUUID != account.userUUID) {
      return Fail("An account is already configured with " + stored.email +
                  " using the same shorthand. Please try again with an explicit `--shorthand=[name]` flag to "
                  "override this.");
    }
    if (stored.userUUID.empty()) stored.userUUID = account.userUUID;
    // The shorthand already matches. The url, email and key are taken from the latest sign-in.
    stored.url = account.url;
    stored.email = account.email;
    stored.accountKey = account.accountKey;
  }
  config.latest_signin = account.shorthand;
  // Comparing the whole formatted text also catches a changed latest_signin, not only a changed
  // account.
  std::string formatted = FormatConfig(config);
  // A later sign-in usually changes nothing: the file is left alone rather
  // than rewritten and synced again.
  if (text && *text == formatted) return {};
  return WriteFileAtomic(file, formatted);
}

Status UpdateAccountInConfig(const ZuAccount& account) {
  auto dir = PrivateConfigDir();
  if (!dir) return std::unexpected(dir.error());
  return UpdateAccountInConfigFile(*dir / "config", account);
}

}  // namespace zu::config
