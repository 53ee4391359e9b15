#include "server/url/url.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "zu/build_settings.hpp"

namespace zu::server::url {
namespace {

// Sets or clears ZU_SIGNIN_DOMAIN for one test and restores it afterwards.
class DomainEnv {
 public:
  // Saves any current value before changing it. A null value unsets the variable instead of
  // setting it to an empty string.
  explicit DomainEnv(const char* value) {
    if (const char* old = getenv("ZU_SIGNIN_DOMAIN")) old_ = old;
    if (value) {
      setenv("ZU_SIGNIN_DOMAIN", value, 1);
    } else {
      unsetenv("ZU_SIGNIN_DOMAIN");
    }
  }
  // Puts back the saved value, or unsets the variable if none existed, so each test leaves the
  // environment as it found it.
  ~DomainEnv() {
    if (old_) {
      setenv("ZU_SIGNIN_DOMAIN", old_->c_str(), 1);
    } else {
      unsetenv("ZU_SIGNIN_DOMAIN");
    }
  }

 private:
  // Empty when the variable was unset at construction, which keeps "unset" apart from "set to
  // empty".
  std::optional<std::string> old_;
};

struct NewCase {
  const char* typed;
  const char* base;
  const char* shorthand;
};

TEST(ZuURLTest, NewNormalisesTypedAddresses) {
  DomainEnv env(nullptr);
  const std::string d = zu::settings::kDefaultSigninDomain;
  const NewCase cases[] = {
      {"myteam", nullptr, "myteam"},
      {"my-team", nullptr, "my-team"},
      {"myteam.example.com", "https://myteam.example.com", "myteam"},
      {"https://myteam.example.com/signin", "https://myteam.example.com", "myteam"},
      {"https://myteam.example.com/a/b?x=1#frag", "https://myteam.example.com", "myteam"},
      {"http://127.0.0.1:8443", "http://127.0.0.1:8443", "127"},
      {"http://team.example.com:8080/signin", "http://team.example.com:8080", "team"},
      {"HTTPS://Team.Example.com", "https://Team.Example.com", "Team"},
      {"https://user:pw@team.example.com", "https://team.example.com", "team"},
      // A team whose name starts with "http" is still a team name.
      {"httpteam", nullptr, "httpteam"},
      {"https://[::1]:8443", "https://[::1]:8443", "[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto u = ZuURL::New(c.typed);
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    std::string want = c.base ? c.base : "https://" + std::string(c.shorthand) + "." + d;
    EXPECT_EQ(u->String(), want);
    EXPECT_EQ(u->Shorthand(), c.shorthand);
  }
}

TEST(ZuURLTest, BareLabelKeepsTypedPortAndScheme) {
  DomainEnv env("example.test");
  // myteam has no dot, so it is completed with the domain. The typed http scheme and port 8080 are
  // kept, and the /x path is dropped.
  auto u = ZuURL::New("http://myteam:8080/x");
  ASSERT_TRUE(u.has_value()) << u.error().Text();
  EXPECT_EQ(u->String(), "http://myteam.example.test:8080");
  EXPECT_EQ(u->Shorthand(), "myteam");
}

TEST(ZuURLTest, SigninDomainComesFromEnvironmentWhenSet) {
  {
    // The domain value may carry a port, which appears in the address exactly as written.
    DomainEnv env("localhost:9999");
    auto u = ZuURL::New("myteam");
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    EXPECT_EQ(u->String(), "https://myteam.localhost:9999");
  }
  {
    DomainEnv env("");  // empty: the built-in default
    auto u = ZuURL::New("myteam");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->String(), "https://myteam." + std::string(zu::settings::kDefaultSigninDomain));
  }
}

TEST(ZuURLTest, NewRejectsUnparseableAddresses) {
  DomainEnv env(nullptr);
  // Rejected: spaces in a name or host, an empty host, a port above 65535 or with non-digits,
  // malformed or truncated percent escapes, control bytes, an unclosed bracket, and a bracketed
  // host that is not an IPv6 address.
  const char* bad[] = {
      "my team",
      "https://a b.example.com",
      "https://",
      "https://host.example.com:99999",
      "https://h.example.com:8x",
      "https://h.example.com/%zz",
      "https://h.example.com/%4",
      "team\x01.example.com",
      "https://[::1",
      "https://[zz]:1",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto u = ZuURL::New(text);
    ASSERT_FALSE(u.has_value()) << u->String();
    // Whichever rule fails, the message starts with parse followed by a quote.
    EXPECT_TRUE(u.error().Message().starts_with("parse \"")) << u.error().Message();
  }
}

TEST(ParseURLTest, SplitsParts) {
  // Only the scheme is lower-cased. Host() rejoins hostname and port, path is the decoded rawPath,
  // and the query and fragment are kept raw.
  auto u = ParseURL("HTTP://User@Host.Example.com:8443/a%20b/C?x=1&y=%20#f");
  ASSERT_TRUE(u.has_value()) << u.error().Text();
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->userinfo, "User");
  EXPECT_EQ(u->hostname, "Host.Example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->Host(), "Host.Example.com:8443");
  EXPECT_EQ(u->rawPath, "/a%20b/C");
  EXPECT_EQ(u->path, "/a b/C");
  EXPECT_EQ(u->rawQuery, "x=1&y=%20");
  EXPECT_EQ(u->fragment, "f");
}

TEST(ZuURLTest, EndpointAddresses) {
  DomainEnv env(nullptr);
  // The typed path and query are discarded, so each endpoint is built from scheme, host and port
  // alone.
  auto u = ZuURL::New("https://t.example.com:8443/ignored?q=1");
  ASSERT_TRUE(u.has_value());
  const std::string b = "https://t.example.com:8443";
  // Lookup adds its fifth segment only when that value is non-empty. An empty attribute list for
  // AccountInfo or User adds no query; otherwise attrs= lists the names comma-joined in the order
  // given. Users writes all three query keys even when empty, and UpdateVaultItems writes the full
  // uint32 range in decimal.
  const std::pair<std::string, std::string> cases[] = {
      {u->Lookup("a@b.com", "A3", "KEYID1", "", "dev"), "/api/v2/auth/a@b.com/A3/KEYID1/dev"},
      {u->Lookup("a@b.com", "A3", "KEYID1", "user", "dev"), "/api/v2/auth/a@b.com/A3/KEYID1/dev/user"},
      {u->Device(), "/api/v1/device"},
      {u->Reauthorize("dev"), "/api/v1/device/dev/reauthorize"},
      {u->Auth(), "/api/v1/auth"},
      {u->Verify(), "/api/v2/auth/verify"},
      {u->MFA(), "/api/v1/auth/mfa"},
      {u->Duo(), "/api/v1/auth/duo"},
      {u->CheckDuo(), "/api/v1/auth/duo/check"},
      {u->Signout(), "/api/v1/session/signout"},
      {u->AccountInfo({}), "/api/v1/account"},
      {u->AccountInfo({AccountAttr::kMe, AccountAttr::kGroups, AccountAttr::kVaults}),
       "/api/v1/account?attrs=me,groups,vaults"},
      {u->AccountInfo({AccountAttr::kUserFlags, AccountAttr::kSettings}), "/api/v1/account?attrs=user_flags,settings"},
      {u->AccountOverview(), "/api/v1/overview"},
      {u->KeySets(), "/api/v1/account/keysets"},
      {u->GetVaults(), "/api/v1/vaults"},
      {u->GetVault("v1", ""), "/api/v2/vault/v1"},
      {u->GetVault("v1", "combined-access"), "/api/v2/vault/v1?attrs=combined-access"},
      {u->PostVault(), "/api/v1/vault"},
      {u->DeleteVault("v1"), "/api/v1/vault/v1"},
      {u->Overviews("v1"), "/api/v1/vault/v1/items/overviews"},
      {u->Item("v1", "i1"), "/api/v1/vault/v1/item/i1"},
      {u->UpdateVaultItems("v1", 4294967295u), "/api/v2/vault/v1/4294967295/items"},
      {u->Templates(0), "/api/v1/templates/0"},
      {u->DownloadV1("d1"), "/api/v1/file/d1"},
      {u->DownloadV2("v1", "i1", "d1"), "/api/v2/file/v1/i1/d1"},
      {u->Upload(), "/api/v2/file"},
      {u->AddUserVaultAccess("v1"), "/api/v1/vault/v1/vaultaccess"},
      {u->RemoveUserVaultAccess("v1", "u1"), "/api/v1/vault/v1/person/u1"},
      {u->User("u1", {}), "/api/v1/user/u1"},
      {u->User("u1", {UserAttr::kPubKey, UserAttr::kVaultAccess, UserAttr::kActivities}),
       "/api/v1/user/u1?attrs=pubkey,vault-access,activities"},
      {u->Users("", "", ""), "/api/v1/users?state=&type=&email="},
      {u->Suspend("u1"), "/api/v1/people/suspend/u1"},
      {u->Reactivate("u1"), "/api/v1/people/reactivate/u1"},
      {u->Person("u1"), "/api/v1/people/u1"},
      {u->ChangeName(), "/api/v1/person/name"},
      {u->Group("g1", GroupAttr::kPubKey), "/api/v1/group/g1?attrs=pubkey"},
      {u->Group("g1", GroupAttr::kMemberships), "/api/v1/group/g1?attrs=memberships"},
      {u->CreateGroup(), "/api/v1/group"},
      {u->DeleteGroup("g1"), "/api/v1/group/g1"},
      {u->UpdateGroupAttributes("g1"), "/api/v1/group/g1/attrs"},
      {u->UpdateGroupPermissions("g1"), "/api/v1/group/g1/permissions"},
      {u->AddMemberToGroup("g1"), "/api/v1/group/g1/membership"},
      {u->RemoveMemberFromGroup("g1", "u1"), "/api/v1/group/g1/person/u1"},
      {u->Events(0, "older"), "/api/v1/auditevents/0/older"},
      {u->Events(77, "newer"), "/api/v1/auditevents/77/newer"},
      {u->Transfer(), "/api/v1/provision/user"},
      {u->StartTransfer("u1"), "/api/v1/provision/user/u1/start"},
      {u->UserTransferableKeys("u1"), "/api/v1/provision/user/u1/keys"},
      {u->CompleteUserTransfer("u1"), "/api/v1/provision/user/u1/complete"},
      {u->GetTransferPersonalVault("u1"), "/api/v1/provision/user/u1/personalvault"},
  };
  for (const auto& [got, path] : cases) EXPECT_EQ(got, b + path);
}

TEST(ZuURLTest, LookupHasFourOrFiveSegments) {
  auto u = ZuURL::New("https://t.example.com");
  ASSERT_TRUE(u.has_value());
  auto count = [](const std::string& addr) {
    // 13 is the length of /api/v2/auth/, so rest starts at the email, and the segment count is the
    // number of slashes plus one.
    std::string rest = addr.substr(addr.find("/api/v2/auth/") + 13);
    return std::count(rest.begin(), rest.end(), '/') + 1;
  };
  EXPECT_EQ(count(u->Lookup("e@x.com", "A3", "K", "", "d")), 4);
  EXPECT_EQ(count(u->Lookup("e@x.com", "A3", "K", "u", "d")), 5);
}

TEST(ZuURLTest, PathValuesStayOneSegment) {
  auto u = ZuURL::New("https://t.example.com");
  ASSERT_TRUE(u.has_value());
  // Slash, ?, #, space, %, ; and , are escaped so that a value cannot add segments or start a
  // query or fragment. . and .. are escaped entirely so they are never read as dot segments. + and
  // @ in the email pass through, and UTF-8 bytes are escaped one by one.
  const std::pair<std::string, std::string> cases[] = {
      {u->Item("../x", "a/b"), "/api/v1/vault/..%2Fx/item/a%2Fb"},
      {u->Item("..", "."), "/api/v1/vault/%2E%2E/item/%2E"},
      {u->DeleteVault("v?attrs=x#y"), "/api/v1/vault/v%3Fattrs=x%23y"},
      {u->DeleteVault("a b%"), "/api/v1/vault/a%20b%25"},
      {u->DeleteVault("a;b,c"), "/api/v1/vault/a%3Bb%2Cc"},
      {u->Lookup("first+last@x.com", "A3", "K", "", "d"), "/api/v2/auth/first+last@x.com/A3/K/d"},
      {u->Person("\xC3\xA9"), "/api/v1/people/%C3%A9"},
  };
  for (const auto& [got, path] : cases) EXPECT_EQ(got, "https://t.example.com" + path);
  // Every escaped value decodes back to itself.
  for (std::string v : {"../x", "..", "a b%", "v?#", "\xC3\xA9/"}) {
    auto back = Unescape(EscapePathSegment(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
  }
}

TEST(ZuURLTest, AttributeNames) {
  // Enumerators with the same name in different enums, such as kPubKey and kVaultAccess, give the
  // same text. The value cast from 9 is expected to give an empty name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {AttrName(AccountAttr::kMe), "me"},
      {AttrName(AccountAttr::kUsers), "users"},
      {AttrName(AccountAttr::kGroups), "groups"},
      {AttrName(AccountAttr::kVaults), "vaults"},
      {AttrName(AccountAttr::kTier), "tier"},
      {AttrName(AccountAttr::kUserFlags), "user_flags"},
      {AttrName(AccountAttr::kInvite), "invite"},
      {AttrName(AccountAttr::kBilling), "billing"},
      {AttrName(AccountAttr::kSettings), "settings"},
      {AttrName(static_cast<AccountAttr>(9)), ""},
      {AttrName(UserAttr::kPubKey), "pubkey"},
      {AttrName(UserAttr::kGroups), "groups"},
      {AttrName(UserAttr::kVaultAccess), "vault-access"},
      {AttrName(UserAttr::kDevices), "devices"},
      {AttrName(UserAttr::kActivities), "activities"},
      {AttrName(GroupAttr::kPubKey), "pubkey"},
      {AttrName(GroupAttr::kMemberships), "memberships"},
      {AttrName(GroupAttr::kVaultAccess), "vault-access"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

struct RewriteCase {
  const char* address;
  const char* value;
  const char* want;
};

TEST(TransformTest, NewDomain) {
  // The first host label is replaced and the result lower-cased, as in Team.Region.Example
  // becoming new.region.example. An IP address is split the same way, so 127 becomes x. An empty
  // or non-hostname value returns the address unchanged, not lower-cased, while text that cannot
  // be parsed comes back lower-cased.
  const RewriteCase cases[] = {
      {"https://Team.Region.Example:8443", "new", "https://new.region.example:8443"},
      {"https://team.quillon.com", "other", "https://other.quillon.com"},
      {"http://127.0.0.1:8080", "x", "http://x.0.0.1:8080"},
      {"https://Team.Example.com", "", "https://Team.Example.com"},     // empty: unchanged
      {"https://team.example.com", "a/b", "https://team.example.com"},  // not a host name: unchanged
      {"not a url", "new", "not a url"},                                // unparseable: lower-cased input
      {"NOT A URL", "new", "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.value);
    EXPECT_EQ(TransformServerURLWithNewDomain(c.address, c.value), c.want);
  }
}

TEST(TransformTest, NewHost) {
  // The whole host and port are replaced, so the old port 8443 is lost unless the value has its
  // own port. Values with spaces, slashes, percent signs, angle brackets or non-ASCII bytes are
  // refused, and the address is returned as given.
  const RewriteCase cases[] = {
      {"https://Team.Example.com:8443", "other.example.net", "https://other.example.net"},
      {"https://team.example.com", "other.example.net:9000", "https://other.example.net:9000"},
      {"http://127.0.0.1:5000", "127.0.0.2:5000", "http://127.0.0.2:5000"},
      {"https://Team.Example.com", "", "https://Team.Example.com"},
      {"https://Team.Example.com", "bad host", "https://Team.Example.com"},
      {"https://Team.Example.com", "a/b", "https://Team.Example.com"},
      {"https://Team.Example.com", "h%41", "https://Team.Example.com"},
      {"https://Team.Example.com", "<>", "https://Team.Example.com"},
      {"https://Team.Example.com", "h\xC3\xA9.com", "https://Team.Example.com"},
      {"NOT A URL", "x.example.com", "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.value);
    EXPECT_EQ(TransformServerURLWithNewHost(c.address, c.value), c.want);
  }
}

}  // namespace
}  // namespace zu::server::url
