#include <gtest/gtest.h>

#include <fstream>
#include <regex>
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
  std::regex line(R"(^checkPublicSuffix\('([^']*)', (null|'([^']*)')\);)");
  std::string text;
  int checked = 0;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    std::string host = m[1];
    std::string lower = HostOfAddress(host);
    size_t dots = std::count(lower.begin(), lower.end(), '.');
    std::optional<std::string> want;
    if (dots < 2) {
      want = lower;
    } else if (m[2] != "null") {
      want = m[3].str();
    }
    EXPECT_EQ(RegistrableDomain(host), want) << host;
    EXPECT_EQ(RegistrableDomain("https://" + host + ":443/x?y"), want) << host;
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace zu::local
