#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "local/domain.hpp"

namespace zu::local {
namespace {

TEST(RegistrableDomain, AddressesAndHosts) {
  struct Case {
    const char* address;
    std::optional<std::string> want;
  } cases[] = {
      {"https://shop.example.co.uk/login", "example.co.uk"},
      {"HTTPS://SHOP.EXAMPLE.CO.UK:8080/login", "example.co.uk"},
      {"https://shop.example.com?x=1", "example.com"},
      {"shop.example.com/path", "example.com"},         // no scheme: the host starts the address
      {"ftp+x://shop.example.com/", ""},                // not a scheme by the rule: empty host
      {"1http://shop.example.com/", ""},                // a scheme begins with a letter
      {"http://192.168.10.20:8080/", "192.168.10.20"},  // numeric hosts stand for themselves
      {"http://1.2.3.4.5/", "1.2.3.4.5"},
      {"", ""},
      {"https://", ""},
      {"https://localhost:3000", "localhost"},            // one label
      {"https://example.example", "example.example"},     // two labels, unknown suffix
      {"https://co.uk", "co.uk"},                         // two labels, even a public suffix
      {"https://a.b.unknownsuffix/", "b.unknownsuffix"},  // no known suffix: last two labels
      {"https://c.kobe.jp/", std::nullopt},               // three labels that are a public suffix
      {"https://www.city.kobe.jp/", "city.kobe.jp"},      // exception rule
      {"https://WWW.食狮.中国/", "食狮.中国"},
      {"http://ÉCOLE.example.fr.example.com/", "example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(RegistrableDomain(c.address), c.want) << c.address;
}

// The public test list of the suffix rules. Hosts of one or two labels follow
// the rule that such a host is its own registrable domain.
TEST(RegistrableDomain, PublicSuffixListVectors) {
  std::ifstream in(std::string(ZU_TEST_VECTORS) + "/psl/test_psl.txt");
  ASSERT_TRUE(in) << "missing psl vectors";
  // Lines read checkPublicSuffix('<host>', null); or checkPublicSuffix('<host>', '<domain>');
  // (parsed by hand: std::regex trips a false warning under the sanitizers).
  const std::string prefix = "checkPublicSuffix('";
  std::string text;
  int checked = 0;
  while (std::getline(in, text)) {
    if (text.rfind(prefix, 0) != 0) continue;
    size_t host_end = text.find('\'', prefix.size());
    if (host_end == std::string::npos) continue;
    std::string host = text.substr(prefix.size(), host_end - prefix.size());
    std::string rest = text.substr(host_end + 1);
    std::optional<std::string> listed;
    if (rest.rfind(", null);", 0) == 0) {
      listed.reset();
    } else if (rest.rfind(", '", 0) == 0 && rest.find("');") != std::string::npos) {
      listed = rest.substr(3, rest.find("');") - 3);
    } else {
      continue;
    }
    std::string lower = HostOfAddress(host);
    size_t dots = std::count(lower.begin(), lower.end(), '.');
    std::optional<std::string> want;
    if (dots < 2) {
      want = lower;
    } else {
      want = listed;
    }
    EXPECT_EQ(RegistrableDomain(host), want) << host;
    EXPECT_EQ(RegistrableDomain("https://" + host + ":443/x?y"), want) << host;
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace zu::local
