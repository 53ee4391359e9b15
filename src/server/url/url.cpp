/*
 * Parses and rebuilds absolute URLs, escapes path segments and reads query parameters, and on top
 * of these normalises an account address into a ZuURL whose methods build the API endpoints.
 * ZuURL::New prepends a scheme when needed, parses with ParseURL and widens a bare label into a
 * host under the sign-in domain. Each endpoint method appends a fixed path to String(), with its
 * string path values passed through EscapePathSegment. The two Transform functions re-parse an
 * address, swap its host or first label, and write it back with Rebuild.
 */
#include "server/url/url.hpp"

#include <cstdlib>
#include <string>

#include "zu/build_settings.hpp"

namespace zu::server::url {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers check IsHex first; the result is only meaningful for a hex digit.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Folds only ASCII A-Z; every other byte, non-ASCII ones included, is copied unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only the start of s is lowered, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

// A double-quoted literal with backslash escapes, for error texts.
std::string Quote(std::string_view s) {
  // Lower-case hex: a newline becomes \x0a and DEL \x7f; bytes from 0x80 up are copied unchanged.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Characters a registered host name may hold (RFC 3986 reg-name without
// escapes); bytes of non-ASCII (internationalised) names are let through.
bool IsHostChar(char ch) {
  auto c = static_cast<unsigned char>(ch);
  // Bytes of multi-byte sequences are accepted one by one, without decoding.
  if (c >= 0x80) return true;
  if (IsAlpha(ch) || IsDigit(ch)) return true;
  switch (ch) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}

// A host text that needs no escaping when written as the host of a URL.
bool IsValidHostText(std::string_view host) {
  // Rejects non-ASCII, unlike IsHostChar, but also admits ":", "[", "]", "<", ">" and the double
  // quote, so "[::1]:8443" passes.
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;
    if (IsHostChar(c)) continue;
    switch (c) {
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"': continue;
      default: return false;
    }
  }
  return true;
}

// Unreserved characters plus $&+:=@; everything else, "/", "?", "#", "%", space and all non-ASCII
// bytes included, is escaped by EscapePathSegment.
bool IsSegmentChar(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@': return true;
    default: return false;
  }
}

// The address written back from its parts.
std::string Rebuild(const ParsedURL& u) {
  // Uses rawPath, so the path's escapes survive, and leaves out an empty userinfo, query or
  // fragment together with its "@", "?" or "#".
  std::string out = u.scheme + "://";
  if (!u.userinfo.empty()) out += u.userinfo + "@";
  out += u.Host();
  out += u.rawPath;
  if (!u.rawQuery.empty()) out += "?" + u.rawQuery;
  if (!u.fragment.empty()) out += "#" + u.fragment;
  return out;
}

// Short name for building endpoint paths.
std::string Seg(std::string_view v) { return EscapePathSegment(v); }

}  // namespace

// "example.com" with port "8443" gives "example.com:8443"; an IPv6 host keeps its brackets, as in
// "[::1]:8443".
std::string ParsedURL::Host() const { return port.empty() ? hostname : hostname + ":" + port; }

// Copies bytes and decodes each "%" with two hex digits; "a%2Fb" gives "a/b", and a decoded byte
// may be any value, "/" or NUL included.
Result<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Fewer than two characters after the "%" also fails: in "ab%4" the size is 4, i is 2 and i +
    // 2 reaches 4, so the error quotes "%4".
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))
      return Fail("invalid URL escape " + Quote(text.substr(i, 3)));
    out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    // Skips the two digits just decoded.
    i += 2;
  }
  return out;
}

std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view name) {
  // Plus signs become spaces before unescaping, so "a+b%2Bc" decodes to "a b+c".
  auto decode = [](std::string_view text) -> std::optional<std::string> {
    std::string plus(text);
    for (char& c : plus)
      if (c == '+') c = ' ';
    auto decoded = Unescape(plus);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  };
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    // After the last pair the remainder becomes empty, ending the loop.
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // Empty pairs, as between "&&", are skipped along with any pair holding ";".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // A pair without "=" is all key and gets an empty value: in "x&y=1", asking for "x" returns
    // "".
    auto key = decode(pair.substr(0, eq));
    if (!key || *key != name) continue;
    auto value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A malformed value escape does not end the search; a later pair with the same name can still
    // match.
    if (value) return value;
  }
  return std::nullopt;
}

Result<ParsedURL> ParseURL(std::string_view text) {
  // Every error quotes the whole input, so the caller sees which text failed.
  auto fail = [&](const std::string& reason) { return Fail("parse " + Quote(text) + ": " + reason); };
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Checked over the whole text, path, query and fragment included.
    if (c < 0x20 || c == 0x7f) return fail("invalid control character in URL");
  }
  ParsedURL u;
  // The scheme ends at the first ":" anywhere, so "localhost:8080" reads as scheme "localhost" and
  // then fails for want of "//".
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("missing protocol scheme");
  std::string_view scheme = text.substr(0, colon);
  if (!IsAlpha(scheme[0])) return fail("missing protocol scheme");
  for (char c : scheme) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return fail("missing protocol scheme");
  }
  u.scheme = Lower(scheme);
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return fail("missing \"//\" after the scheme");
  rest.remove_prefix(2);

  // The fragment is cut first, so a "?" inside it stays part of the fragment rather than starting
  // a query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest;
  // The path begins at the first "/" and keeps it; without one the path stays empty.
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    u.rawPath = std::string(rest.substr(slash));
  }
  // The last "@" splits, so a userinfo may itself hold "@".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }

  std::string_view portText;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    // Only hex digits, ":" and "." may stand between the brackets: "[::1]" passes, "[fe80::1%25x]"
    // fails.
    std::string_view inside = authority.substr(1, close - 1);
    if (inside.empty()) return fail("missing host");
    for (char c : inside) {
      if (!IsHex(c) && c != ':' && c != '.')
        return fail("invalid character " + Quote(std::string(1, c)) + " in host name");
    }
    u.hostname = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      // Anything after "]" must begin a port; "[::1]x" fails.
      if (after[0] != ':') return fail("invalid port " + Quote(after) + " after host");
      portText = after.substr(1);
    }
  } else {
    // The first ":" splits off the port; "host:" leaves an empty port text and so no port.
    size_t pc = authority.find(':');
    std::string_view host = authority.substr(0, pc);
    if (pc != std::string_view::npos) portText = authority.substr(pc + 1);
    if (host.empty()) return fail("missing host");
    for (char c : host) {
      if (!IsHostChar(c)) return fail("invalid character " + Quote(std::string(1, c)) + " in host name");
    }
    u.hostname = std::string(host);
  }
  if (!portText.empty()) {
    // At most five digits and at most 65535: "8443" passes, "65536" and "123456" fail, and "08080"
    // is kept as written.
    bool digits = portText.size() <= 5;
    for (char c : portText) digits = digits && IsDigit(c);
    if (!digits || std::stoul(std::string(portText)) > 65535) {
      return fail("invalid port " + Quote(":" + std::string(portText)) + " after host");
    }
    u.port = std::string(portText);
  }

  // Only the path is decoded; query and fragment stay raw.
  auto path = Unescape(u.rawPath);
  if (!path) return fail(path.error().Message());
  u.path = std::move(*path);
  return u;
}

std::string EscapePathSegment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Set for ".", ".." and any other all-dot value, whose dots are then all escaped: ".." becomes
  // "%2E%2E" while "a..b" stays as is; empty stays empty.
  bool onlyDots = !value.empty() && value.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (IsSegmentChar(ch) && !(onlyDots && ch == '.')) {
      out += ch;
    } else {
      out += '%';
      // Upper-case hex, so a space gives "%20" and "/" gives "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string DefaultSigninDomain() {
  const char* env = std::getenv("ZU_SIGNIN_DOMAIN");
  // An empty variable counts as unset.
  if (env != nullptr && *env != '\0') return env;
  return zu::settings::kDefaultSigninDomain;
}

std::string_view AttrName(AccountAttr a) {
  static constexpr std::string_view kNames[] = {"me",         "users",  "groups",  "vaults",  "tier",
                                                "user_flags", "invite", "billing", "settings"};
  // The tables are indexed by enumerator value, so their order follows the enum numbering; a value
  // cast from a larger number gives "".
  auto i = static_cast<size_t>(a);
  return i < std::size(kNames) ? kNames[i] : std::string_view();
}

std::string_view AttrName(UserAttr a) {
  static constexpr std::string_view kNames[] = {"pubkey", "groups", "vault-access", "devices", "activities"};
  auto i = static_cast<size_t>(a);
  return i < std::size(kNames) ? kNames[i] : std::string_view();
}

std::string_view AttrName(GroupAttr a) {
  static constexpr std::string_view kNames[] = {"pubkey", "memberships", "vault-access"};
  auto i = static_cast<size_t>(a);
  return i < std::size(kNames) ? kNames[i] : std::string_view();
}

Result<ZuURL> ZuURL::New(std::string_view text) {
  std::string s(text);
  // Only an explicit http or https scheme is taken as given; anything else
  // (including a team name that merely starts with "http") is a host.
  if (!StartsWithNoCase(s, "http://") && !StartsWithNoCase(s, "https://")) s = "https://" + s;
  auto u = ParseURL(s);
  if (!u) return std::unexpected(u.error());
  // A bracketed IPv6 host is never widened.
  if (u->hostname.find('.') == std::string::npos && !u->hostname.starts_with('[')) {
    // A bare label is a subdomain of the sign-in domain; the typed port stays.
    std::string host = u->hostname + "." + DefaultSigninDomain();
    // Re-parsed so the joined host, with a domain that may come from the environment, passes the
    // host checks; "team:8443" ends as host "team.<domain>" with port "8443".
    auto full = ParseURL(u->scheme + "://" + (u->port.empty() ? host : host + ":" + u->port));
    if (!full) return std::unexpected(full.error());
    // Only host and port are taken; everything else stays from the first parse.
    u->hostname = full->hostname;
    u->port = full->port;
  }
  return ZuURL(std::move(*u));
}

// Userinfo, path, query and fragment never appear in API addresses.
std::string ZuURL::String() const { return url_.scheme + "://" + url_.Host(); }

// "team.example.com" gives "team"; a host without a dot is returned whole.
std::string ZuURL::Shorthand() const { return url_.hostname.substr(0, url_.hostname.find('.')); }

std::string ZuURL::Lookup(std::string_view email, std::string_view keyFormat, std::string_view keyUUID,
                          std::string_view userUUID, std::string_view deviceUUID) const {
  // Every value is escaped as its own segment; userUUID comes last and only when non-empty.
  std::string out =
      String() + "/api/v2/auth/" + Seg(email) + "/" + Seg(keyFormat) + "/" + Seg(keyUUID) + "/" + Seg(deviceUUID);
  if (!userUUID.empty()) {
    // Not "/" + Seg(...): GCC 12 at -O3 warns falsely (-Wrestrict) on literal + std::string.
    out += '/';
    out += Seg(userUUID);
  }
  return out;
}
std::string ZuURL::Device() const { return String() + "/api/v1/device"; }
std::string ZuURL::Reauthorize(std::string_view deviceUUID) const {
  return String() + "/api/v1/device/" + Seg(deviceUUID) + "/reauthorize";
}
std::string ZuURL::Auth() const { return String() + "/api/v1/auth"; }
std::string ZuURL::Verify() const { return String() + "/api/v2/auth/verify"; }
std::string ZuURL::MFA() const { return String() + "/api/v1/auth/mfa"; }
std::string ZuURL::Duo() const { return String() + "/api/v1/auth/duo"; }
std::string ZuURL::CheckDuo() const { return String() + "/api/v1/auth/duo/check"; }
std::string ZuURL::Signout() const { return String() + "/api/v1/session/signout"; }

std::string ZuURL::AccountInfo(std::initializer_list<AccountAttr> attrs) const {
  // No attributes means no query; {kMe, kVaults} gives "?attrs=me,vaults".
  if (attrs.size() == 0) return String() + "/api/v1/account";
  std::string list;
  for (AccountAttr a : attrs) {
    if (!list.empty()) list += ",";
    list += AttrName(a);
  }
  return String() + "/api/v1/account?attrs=" + list;
}
std::string ZuURL::AccountOverview() const { return String() + "/api/v1/overview"; }
std::string ZuURL::KeySets() const { return String() + "/api/v1/account/keysets"; }
std::string ZuURL::GetVaults() const { return String() + "/api/v1/vaults"; }
std::string ZuURL::GetVault(std::string_view vaultUUID, std::string_view attr) const {
  std::string out = String() + "/api/v2/vault/" + Seg(vaultUUID);
  // attr is appended as given, unescaped, so it must already be valid query text.
  if (!attr.empty()) out += "?attrs=" + std::string(attr);
  return out;
}
std::string ZuURL::PostVault() const { return String() + "/api/v1/vault"; }
std::string ZuURL::DeleteVault(std::string_view vaultUUID) const {
  return String() + "/api/v1/vault/" + Seg(vaultUUID);
}
std::string ZuURL::Overviews(std::string_view vaultUUID) const {
  return String() + "/api/v1/vault/" + Seg(vaultUUID) + "/items/overviews";
}
std::string ZuURL::Item(std::string_view vaultUUID, std::string_view itemUUID) const {
  return String() + "/api/v1/vault/" + Seg(vaultUUID) + "/item/" + Seg(itemUUID);
}
std::string ZuURL::UpdateVaultItems(std::string_view vaultUUID, uint32_t contentVersion) const {
  // contentVersion is written in decimal, so 7 gives ".../7/items".
  return String() + "/api/v2/vault/" + Seg(vaultUUID) + "/" + std::to_string(contentVersion) + "/items";
}
std::string ZuURL::Templates(int64_t number) const { return String() + "/api/v1/templates/" + std::to_string(number); }
std::string ZuURL::DownloadV1(std::string_view documentID) const {
  return String() + "/api/v1/file/" + Seg(documentID);
}
std::string ZuURL::DownloadV2(std::string_view vaultUUID, std::string_view itemUUID,
                              std::string_view documentID) const {
  return String() + "/api/v2/file/" + Seg(vaultUUID) + "/" + Seg(itemUUID) + "/" + Seg(documentID);
}
std::string ZuURL::Upload() const { return String() + "/api/v2/file"; }
std::string ZuURL::AddUserVaultAccess(std::string_view vaultUUID) const {
  return String() + "/api/v1/vault/" + Seg(vaultUUID) + "/vaultaccess";
}
std::string ZuURL::RemoveUserVaultAccess(std::string_view vaultUUID, std::string_view userUUID) const {
  return String() + "/api/v1/vault/" + Seg(vaultUUID) + "/person/" + Seg(userUUID);
}

std::string ZuURL::User(std::string_view userUUID, std::initializer_list<UserAttr> attrs) const {
  std::string out = String() + "/api/v1/user/" + Seg(userUUID);
  // Same comma-joined attribute list as AccountInfo, after the user's segment.
  if (attrs.size() == 0) return out;
  std::string list;
  for (UserAttr a : attrs) {
    if (!list.empty()) list += ",";
    list += AttrName(a);
  }
  return out + "?attrs=" + list;
}
std::string ZuURL::Users(std::string_view state, std::string_view type, std::string_view email) const {
  // The three values go in unescaped, so the caller supplies text that is already valid in a
  // query.
  return String() + "/api/v1/users?state=" + std::string(state) + "&type=" + std::string(type) +
         "&email=" + std::string(email);
}
std::string ZuURL::Suspend(std::string_view userUUID) const {
  return String() + "/api/v1/people/suspend/" + Seg(userUUID);
}
std::string ZuURL::Reactivate(std::string_view userUUID) const {
  return String() + "/api/v1/people/reactivate/" + Seg(userUUID);
}
std::string ZuURL::Person(std::string_view userUUID) const { return String() + "/api/v1/people/" + Seg(userUUID); }
std::string ZuURL::ChangeName() const { return String() + "/api/v1/person/name"; }
std::string ZuURL::Group(std::string_view groupUUID, GroupAttr attr) const {
  // Exactly one attribute is requested.
  return String() + "/api/v1/group/" + Seg(groupUUID) + "?attrs=" + std::string(AttrName(attr));
}
std::string ZuURL::CreateGroup() const { return String() + "/api/v1/group"; }
std::string ZuURL::DeleteGroup(std::string_view groupUUID) const {
  return String() + "/api/v1/group/" + Seg(groupUUID);
}
std::string ZuURL::UpdateGroupAttributes(std::string_view groupUUID) const {
  return String() + "/api/v1/group/" + Seg(groupUUID) + "/attrs";
}
std::string ZuURL::UpdateGroupPermissions(std::string_view groupUUID) const {
  return String() + "/api/v1/group/" + Seg(groupUUID) + "/permissions";
}
std::string ZuURL::AddMemberToGroup(std::string_view groupUUID) const {
  return String() + "/api/v1/group/" + Seg(groupUUID) + "/membership";
}
std::string ZuURL::RemoveMemberFromGroup(std::string_view groupUUID, std::string_view userUUID) const {
  return String() + "/api/v1/group/" + Seg(groupUUID) + "/person/" + Seg(userUUID);
}

std::string ZuURL::Events(uint32_t eventID, std::string_view direction) const {
  // eventID in decimal; direction is escaped like any path segment.
  return String() + "/api/v1/auditevents/" + std::to_string(eventID) + "/" + Seg(direction);
}
std::string ZuURL::Transfer() const { return String() + "/api/v1/provision/user"; }
std::string ZuURL::StartTransfer(std::string_view userUUID) const {
  return String() + "/api/v1/provision/user/" + Seg(userUUID) + "/start";
}
std::string ZuURL::UserTransferableKeys(std::string_view userUUID) const {
  return String() + "/api/v1/provision/user/" + Seg(userUUID) + "/keys";
}
std::string ZuURL::CompleteUserTransfer(std::string_view userUUID) const {
  return String() + "/api/v1/provision/user/" + Seg(userUUID) + "/complete";
}
std::string ZuURL::GetTransferPersonalVault(std::string_view userUUID) const {
  return String() + "/api/v1/provision/user/" + Seg(userUUID) + "/personalvault";
}

std::string TransformServerURLWithNewDomain(std::string_view address, std::string_view domain) {
  // An empty domain, or one with a character a host may not hold such as "/" or ":", leaves the
  // address as it was.
  if (domain.empty()) return std::string(address);
  // The new name must stay within the host part of the address.
  for (char c : domain) {
    if (!IsHostChar(c)) return std::string(address);
  }
  // The whole address is lowered before parsing, path included, and this lowered text is what
  // comes back when parsing fails or the host is bracketed.
  std::string lower = Lower(address);
  auto u = ParseURL(lower);
  if (!u || u->hostname.starts_with('[')) return lower;
  size_t dot = u->hostname.find('.');
  u->hostname = std::string(domain) + (dot == std::string::npos ? "" : u->hostname.substr(dot));
  return Rebuild(*u);
}

std::string TransformServerURLWithNewHost(std::string_view address, std::string_view host) {
  // An empty host text, or one IsValidHostText refuses, leaves the address untouched.
  if (host.empty() || !IsValidHostText(host)) return std::string(address);
  std::string lower = Lower(address);
  auto u = ParseURL(lower);
  if (!u) return lower;
  auto h = ParseURL("https://" + std::string(host));
  // A host text is just a host, optionally with a port: nothing after it.
  if (!h || !h->rawPath.empty() || !h->rawQuery.empty() || !h->userinfo.empty()) return std::string(address);
  u->hostname = h->hostname;
  u->port = h->port;
  return Rebuild(*u);
}

}  // namespace zu::server::url
