/*
 * Holds the fixed table of SRP groups, built once on first use, and maps a group number or an SRP
 * method string to an entry. The 2048-bit prime is read from the text constant and the larger ones
 * come from OpenSSL. Pointers into the static table stay valid for the whole run.
 */
#include "srp/group.hpp"

#include <openssl/bn.h>

#include <array>
#include <new>

namespace zu::srp {
namespace {

// The 2048-bit group is the SRP distribution's own safe prime; the larger
// ones are the IKE MODP primes, which OpenSSL carries as constants.
constexpr std::string_view k2048Hex =
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050"
    "A37329CBB4A099ED8193E0757767A13DD52312AB4B03310DCD7F48A9DA04FD50"
    "E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
    "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773B"
    "CA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748"
    "544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
    "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
    "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73";

// Called with nullptr, the OpenSSL getter allocates a new BIGNUM. A null result is treated as
// running out of memory and raised as bad_alloc; otherwise the BigInt takes ownership.
big::BigInt fromOpenssl(BIGNUM* (*get)(BIGNUM*)) {
  BIGNUM* bn = get(nullptr);
  if (bn == nullptr) throw std::bad_alloc();
  return big::BigInt::Adopt(bn);
}

const std::array<Group, 5>& table() {
  static const std::array<Group, 5> groups{
      Group{3, 2048, big::BigInt(2), big::BigIntFromString(k2048Hex), "5054A2048", 27},
      Group{4, 3072, big::BigInt(5), fromOpenssl(BN_get_rfc3526_prime_3072), "5054A3072", 32},
      Group{5, 4096, big::BigInt(5), fromOpenssl(BN_get_rfc3526_prime_4096), "5054A4096", 38},
      Group{6, 6144, big::BigInt(5), fromOpenssl(BN_get_rfc3526_prime_6144), "5054A6144", 43},
      Group{7, 8192, big::BigInt(19), fromOpenssl(BN_get_rfc3526_prime_8192), "5054A8192", 48},
  };
  return groups;
}

}  // namespace

const Group* GroupByNumber(int number) {
  for (const Group& g : table()) {
    if (g.number == number) return &g;
  }
  return nullptr;
}

Result<const Group*> GroupForMethod(std::string_view method) {
  std::string_view size = "4096";
  if (method.starts_with("SRP-")) {
    size = method.substr(4);
  } else if (method.starts_with("SRPg-")) {
    size = method.substr(5);
  }
  // Examples: "SRP-3072" gives 4 and "SRPg-2048" gives 3. "SRP-1024" maps to 1, which the table
  // lacks, so the call fails. "SRP-4096", "SRP-999" and "abc" all keep the default 5.
  int number = 5;
  if (size == "1024") {
    number = 1;
  } else if (size == "1536") {
    number = 2;
  } else if (size == "2048") {
    number = 3;
  } else if (size == "3072") {
    number = 4;
  } else if (size == "6144") {
    number = 6;
  } else if (size == "8192") {
    number = 7;
  }
  const Group* g = GroupByNumber(number);
  if (g == nullptr) return Fail("SRP group not found for method: " + std::string(method));
  return g;
}

}  // namespace zu::srp
