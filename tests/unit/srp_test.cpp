/*
 * Exercises the SRP layer: the table of prime groups and lookup by method name, the wrapper that
 * builds a client exchange from email, password, account key, user auth parameters and session ID,
 * the acceptance of the server's B, and full agreement with srp::Server. Random draws are injected
 * through a RandomSource callable, so ephemeral secrets can be fixed with Fixed or recorded. A
 * client is used by construction, then SetB, then SessionRawKey; a server by Server::New, SetA, B
 * and SessionKey. Tests also check that a rejected public value leaves either side failed for
 * good.
 */
#include "srp/srp.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <string>

#include "crypto/account_key.hpp"
#include "crypto/muk.hpp"
#include "crypto/srp.hpp"
#include "srp/group.hpp"

namespace zu {
namespace {

using big::BigInt;

constexpr char kA3[] = "A3-WX492Z-V97GZX-Q9QWC-N884Z-HBHQE-PSRRK";

// Parses kA3 without checking the result; every test using Key relies on that key text being
// accepted.
crypto::AccountKeyPtr Key() { return *crypto::FindAccountKey(kA3); }

// Builds a user auth with the given method and algorithm, a count of 10 iterations, and one fixed
// salt, so derivations in these tests stay small.
crypto::UserAuth Auth(std::string method = "SRPg-4096", std::string alg = "PBES2g-HS256") {
  return crypto::UserAuth{std::move(method), std::move(alg), 10, "EBEyQ1RldoeYqbrL3O3-Dw"};
}

// A random source that hands out fixed values (zero-padded at the end to the
// size asked for), then fails.
srp::RandomSource Fixed(std::vector<Bytes> values) {
  // The queue is shared, so copies of the returned callable all draw from one list.
  auto queue = std::make_shared<std::vector<Bytes>>(std::move(values));
  return [queue](size_t n) -> Result<Bytes> {
    if (queue->empty()) return Fail("random source exhausted");
    Bytes b = queue->front();
    queue->erase(queue->begin());
    // resize pads short values with zeros at the end and cuts long ones. Bytes{0x07} asked for 32
    // bytes gives 0x07 followed by 31 zero bytes.
    b.resize(n, 0);
    return b;
  };
}

// ---- groups ----

struct GroupCase {
  int number;
  int bits;
  uint64_t g;
};

class Groups : public testing::TestWithParam<GroupCase> {};

// For each table group, checks the stated bit count, the actual bit length of N, the generator,
// and a label of "5054A" followed by the bit count.
TEST_P(Groups, SafePrimeOfTheStatedSize) {
  const srp::Group* group = srp::GroupByNumber(GetParam().number);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->bits, GetParam().bits);
  EXPECT_EQ(group->N.NumBits(), GetParam().bits);
  EXPECT_EQ(group->g, BigInt(GetParam().g));
  EXPECT_EQ(group->label, "5054A" + std::to_string(GetParam().bits));
  // Fermat tests of N and of (N-1)/2 with base 3: a mistyped digit fails them
  // with overwhelming odds. (A full Miller-Rabin of the 8192-bit group takes
  // minutes; the generator script checks safe primality independently.)
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  auto fermat = [&ctx](const BigInt& n) {
    BigInt exponent(n), r;
    BN_sub_word(exponent.get(), 1);
    // Fermat check: 3^(n-1) mod n must equal 1. BN_mod_exp returns 1 on success, and r must then
    // be one.
    return BN_mod_exp(r.get(), BigInt(3).get(), exponent.get(), n.get(), ctx.get()) == 1 && r.IsOne();
  };
  EXPECT_TRUE(fermat(group->N));
  BigInt q(group->N);
  // N is odd, so shifting it right by one gives (N-1)/2 directly.
  ASSERT_EQ(BN_rshift1(q.get(), q.get()), 1);
  EXPECT_TRUE(fermat(q));
  // The test has teeth: a neighbouring odd number fails it.
  EXPECT_FALSE(fermat(big::Add(group->N, BigInt(2))));
}

// Groups numbered 3 to 7, from 2048 to 8192 bits, each with its generator; test names are the bit
// counts.
INSTANTIATE_TEST_SUITE_P(Table, Groups,
                         testing::Values(GroupCase{3, 2048, 2}, GroupCase{4, 3072, 5}, GroupCase{5, 4096, 5},
                                         GroupCase{6, 6144, 5}, GroupCase{7, 8192, 19}),
                         [](const auto& info) { return std::to_string(info.param.bits); });

// Numbers on either side of the table, 1, 2 and 8, have no group.
TEST(Groups, SmallGroupsHaveNoEntry) {
  EXPECT_EQ(srp::GroupByNumber(1), nullptr);
  EXPECT_EQ(srp::GroupByNumber(2), nullptr);
  EXPECT_EQ(srp::GroupByNumber(8), nullptr);
}

struct Selection {
  std::string method;
  int bits;  // 0: an error naming the method
};

class GroupSelection : public testing::TestWithParam<Selection> {};

// A bits value of 0 means the method must fail with an error that names it; otherwise the chosen
// group must have that size.
TEST_P(GroupSelection, ChoosesTheGroup) {
  auto group = srp::GroupForMethod(GetParam().method);
  if (GetParam().bits == 0) {
    ASSERT_FALSE(group);
    EXPECT_EQ(group.error().Text(), "SRP group not found for method: " + GetParam().method);
  } else {
    ASSERT_TRUE(group) << group.error().Text();
    EXPECT_EQ((*group)->bits, GetParam().bits);
  }
}

// Both "SRPg-" and "SRP-" select by the size after the dash, and 1024 and 1536 are errors. Any
// other text falls back to 4096: an unknown size, an empty suffix, an empty method, a lower-case
// prefix or a different prefix.
INSTANTIATE_TEST_SUITE_P(Table, GroupSelection,
                         testing::Values(Selection{"SRPg-4096", 4096}, Selection{"SRP-4096", 4096},
                                         Selection{"SRPg-2048", 2048}, Selection{"SRP-2048", 2048},
                                         Selection{"SRPg-3072", 3072}, Selection{"SRP-6144", 6144},
                                         Selection{"SRPg-8192", 8192}, Selection{"SRPg-1024", 0},
                                         Selection{"SRP-1024", 0}, Selection{"SRPg-1536", 0},
                                         Selection{"SRPg-9999", 4096}, Selection{"SRP-", 4096}, Selection{"", 4096},
                                         Selection{"srpg-2048", 4096}, Selection{"PAKE-2048", 4096}));

// ---- the wrapper's errors ----

TEST(SRPCredentials, MethodWithoutPrefixFailsInX) {
  // The wrapper is stricter than GroupForMethod: these methods would fall back to 4096 there, but
  // here they fail when x is computed.
  for (const char* method : {"", "srpg-4096", "PAKE-2048"}) {
    auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(method), "sid");
    ASSERT_FALSE(s) << method;
    EXPECT_EQ(s.error().Text(), "Unknown SRP method") << method;
  }
}

TEST(SRPCredentials, AlgorithmMustBeKnownExactly) {
  // The algorithm name must match exactly. A change in case, or a different hash in the name, is
  // refused.
  for (const char* alg : {"", "pbes2g-HS256", "PBES2g-HS512"}) {
    auto s =
        crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth("SRPg-4096", alg), "s");
    ASSERT_FALSE(s) << alg;
    EXPECT_EQ(s.error().Text(), "Incompatible SRP algorithm") << alg;
  }
}

// Both the exchange constructor and the verifier pass on GroupForMethod's error text unchanged.
TEST(SRPCredentials, GroupErrorNamesTheMethod) {
  auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth("SRPg-1024"), "s");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "SRP group not found for method: SRPg-1024");
  auto v = crypto::VerifierForEmailPasswordAccountKeyUserAuth("w@e.com", "pw", *Key(), Auth("SRP-1536"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "SRP group not found for method: SRP-1536");
}

TEST(SRPCredentials, PaddedOrBrokenSaltIsRejected) {
  // Salts with trailing "=" padding, with "+" in place of "-", or only one character long are
  // refused by both entry points.
  for (const char* salt : {"EBEyQ1RldoeYqbrL3O3-Dw==", "EBEyQ1RldoeYqbrL3O3+Dw", "E"}) {
    auto auth = Auth();
    auth.Salt = salt;
    EXPECT_FALSE(crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), auth, "s")) << salt;
    EXPECT_FALSE(crypto::VerifierForEmailPasswordAccountKeyUserAuth("w@e.com", "pw", *Key(), auth)) << salt;
  }
}

// The service chooses the counts; a hostile one must not keep the client
// deriving for hours. The ceiling itself still derives.
TEST(SRPCredentials, IterationCountsAboveTheCeilingAreRefusedBeforeDeriving) {
  // Covers one past the ceiling, the largest signed 32-bit value and the largest unsigned one.
  // Both SRP construction and ComputeMUK must refuse with a message naming the count and the
  // ceiling of 10000000.
  for (uint32_t n : {crypto::kMaxIterations + 1, uint32_t{2147483647}, uint32_t{4294967295}}) {
    SCOPED_TRACE(n);
    const std::string want =
        "Refusing to derive a key with " + std::to_string(n) + " PBKDF2 iterations: more than 10000000.";
    auto auth = Auth();
    auth.Iterations = n;
    auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), auth, "s");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), want);
    auto muk = crypto::ComputeMUK("PBES2g-HS256", "w@e.com", "pw", *Key(), Bytes(16, 1), n);
    ASSERT_FALSE(muk);
    EXPECT_EQ(muk.error().Text(), want);
  }
  // The bound is inclusive: kMaxIterations itself passes, and so does a count of 1.
  EXPECT_TRUE(crypto::CheckIterations(crypto::kMaxIterations));
  EXPECT_TRUE(crypto::CheckIterations(1));
}

TEST(SRPCredentials, SessionIDChangesKButNotX) {
  auto one = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(), "session-1");
  auto two = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(), "session-2");
  ASSERT_TRUE(one && two);
  // x depends only on email, password, account key and user auth, so two session IDs give the same
  // x.
  EXPECT_EQ(one->ComputedX().hexX, two->ComputedX().hexX);
  EXPECT_EQ(one->ComputedX().userAuth, Auth());
  EXPECT_NE(one->Exchange().k(), two->Exchange().k());
  // k is the session ID's bytes read as a number, so different IDs give different multipliers.
  EXPECT_EQ(one->Exchange().k(), big::BigIntFromBytes(ToBytes("session-1")));
  // Fresh ephemeral secrets for every exchange.
  EXPECT_NE(one->HexA(), two->HexA());
}

TEST(SRPCredentials, EmailIsTrimmedAndCaseFolded) {
  auto plain = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(), "s");
  // Email() keeps the case of the trimmed address, yet x matches the lower-case address. Spaces
  // around the password also leave x unchanged.
  auto typed = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(" W@E.com\n", " pw ", Key(), Auth(), "s");
  ASSERT_TRUE(plain && typed);
  EXPECT_EQ(typed->Email(), "W@E.com");
  EXPECT_EQ(plain->ComputedX().hexX, typed->ComputedX().hexX);
}

TEST(SRPCredentials, EphemeralSecretHasTheGroupsSizeAndIsNeverZero) {
  // The first draw is zero and is drawn again; the second gives a = 1, so A = g.
  std::vector<size_t> sizes;
  // Records each requested size. The first draw is all zero and every later draw ends in byte 1.
  auto record = [&sizes](size_t n) -> Result<Bytes> {
    sizes.push_back(n);
    Bytes b(n, 0);
    if (sizes.size() > 1) b.back() = 1;
    return b;
  };
  auto t = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth("SRPg-2048"), "s",
                                                                      record);
  ASSERT_TRUE(t) << t.error().Text();
  // The zero draw was redrawn, so a = 1 and A = g^1; the 2048-bit group's generator 2 prints as
  // "2".
  EXPECT_EQ(t->HexA(), "2");
  EXPECT_EQ(sizes, (std::vector<size_t>{32, 32}));
  sizes.clear();
  auto u = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth("SRPg-8192"), "s",
                                                                      record);
  ASSERT_TRUE(u);
  // The 8192-bit group draws 48 bytes at a time instead of 32, and again draws twice.
  EXPECT_EQ(sizes, (std::vector<size_t>{48, 48}));
}

TEST(SRPCredentials, RandomSourceFailureEndsConstruction) {
  // Fixed({}) fails on the first draw, and that error ends construction with its text unchanged.
  auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(), "s", Fixed({}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "random source exhausted");
}

// Twenty random exchanges: HexA is never empty, never starts with "0", and always equals A's own
// ToHex.
TEST(SRPCredentials, HexAHasNoLeadingZero) {
  for (int i = 0; i < 20; ++i) {
    auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth("SRPg-2048"), "s");
    ASSERT_TRUE(s);
    ASSERT_FALSE(s->HexA().empty());
    EXPECT_NE(s->HexA()[0], '0');
    EXPECT_EQ(s->HexA(), s->Exchange().A().ToHex());
  }
}

// ---- accepting B ----

struct BCase {
  std::string name;
  int n_multiple;  // B = n_multiple * N + offset
  uint64_t offset;
  bool valid;
};

class AcceptB : public testing::TestWithParam<BCase> {};

// B values that are multiples of N (0, N and 2N) are refused, and SessionRawKey then reports bad
// data; N + 1 and 2 are accepted and give a 32-byte key.
TEST_P(AcceptB, ValidityTest) {
  auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(), "s");
  ASSERT_TRUE(s);
  const BigInt& N = s->Exchange().group().N;
  BigInt B = big::Add(big::Mul(N, BigInt(static_cast<uint64_t>(GetParam().n_multiple))), BigInt(GetParam().offset));
  auto st = s->SetB(B.ToHex());
  if (GetParam().valid) {
    ASSERT_TRUE(st) << st.error().Text();
    auto key = s->SessionRawKey();
    ASSERT_TRUE(key) << key.error().Text();
    EXPECT_EQ(key->size(), 32u);
  } else {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "invalid public exponent");
    auto key = s->SessionRawKey();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().Text(), "we've got bad data");
    // The rejection is final: a good B afterwards does not revive the exchange.
    EXPECT_FALSE(s->SetB("02"));
    EXPECT_FALSE(s->SessionRawKey());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AcceptB,
                         testing::Values(BCase{"Zero", 0, 0, false}, BCase{"N", 1, 0, false},
                                         BCase{"TwoN", 2, 0, false}, BCase{"NPlusOne", 1, 1, true},
                                         BCase{"Two", 0, 2, true}),
                         [](const auto& info) { return info.param.name; });

TEST(AcceptB, TextFormsOfB) {
  // Spaces and a 0x prefix are allowed; so is upper case.
  std::string keys[3];
  const char* texts[3] = {"1234abcd", "0x12 34 AB CD", "1234ABCD"};
  for (int i = 0; i < 3; ++i) {
    // Fixed with 0x07 gives every exchange the same secret a, so the three spellings of one number
    // must give identical keys.
    auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(), "s",
                                                                        Fixed({Bytes{0x07}}));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->SetB(texts[i])) << texts[i];
    keys[i] = ToString(*s->SessionRawKey());
  }
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(keys[0], keys[2]);
  // Text that is no number reads as zero and is rejected.
  auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(), "s");
  ASSERT_TRUE(s);
  // The empty text reads as zero and fails like any other multiple of N.
  EXPECT_FALSE(s->SetB(""));
}

TEST(AcceptB, GarbageTextNeverCrashes) {
  // Fixed seed 3, so the 200 random texts are the same on every run. Lengths run from 0 to 599 and
  // include newlines, signs and a non-ASCII byte.
  std::mt19937 rng(3);
  const std::string chars = "0123456789abcdefABCDEFxX -=+\n\xff";
  for (int i = 0; i < 200; ++i) {
    auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth("SRPg-2048"), "s",
                                                                        Fixed({Bytes{0x07}}));
    ASSERT_TRUE(s);
    std::string text(rng() % 600, ' ');
    for (char& c : text) c = chars[rng() % chars.size()];
    // Whatever the text, SetB's result and SessionRawKey agree: a key after acceptance, the
    // bad-data error after refusal.
    if (s->SetB(text)) {
      EXPECT_TRUE(s->SessionRawKey());
    } else {
      EXPECT_EQ(s->SessionRawKey().error().Text(), "we've got bad data");
    }
  }
}

TEST(SessionKey, NeedsB) {
  auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(), "s");
  ASSERT_TRUE(s);
  auto key = s->SessionRawKey();
  ASSERT_FALSE(key);
  // Without SetB the key cannot be computed, because u needs both A and B.
  EXPECT_EQ(key.error().Text(), "failed to calculate u: both A and B must be known to calculate u");
}

// A second call returns the same key as the first instead of failing or changing.
TEST(SessionKey, ComputedOnceThenReturnedAgain) {
  auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("w@e.com", "pw", Key(), Auth(), "s");
  ASSERT_TRUE(s && s->SetB("abcdef"));
  auto first = s->SessionRawKey();
  auto second = s->SessionRawKey();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
}

TEST(Verifier, XMustBeKnown) {
  // A default-constructed BigInt as x is refused before v is computed.
  auto v = srp::Verifier(*srp::GroupByNumber(5), BigInt());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "x must be known to calculate v");
}

// ---- client and server together ----

struct Agreement {
  std::string method;
  std::string alg;
};

class ClientServer : public testing::TestWithParam<Agreement> {};

TEST_P(ClientServer, AgreeOnTheKey) {
  const std::string session_id = "kq5ngwnltnhxbbhrz4z3yiqz3i";
  auto auth = Auth(GetParam().method, GetParam().alg);
  // The verifier is derived on its own from the same credentials. The server's multiplier comes
  // from the same session ID as the client's k, so both sides must reach the same key.
  auto v = crypto::VerifierForEmailPasswordAccountKeyUserAuth("wendy@example.com", "correct horse", *Key(), auth);
  ASSERT_TRUE(v) << v.error().Text();
  auto client = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("wendy@example.com", "correct horse", Key(),
                                                                           auth, session_id);
  ASSERT_TRUE(client) << client.error().Text();
  auto server = srp::Server::New(client->Exchange().group(), *v, srp::MultiplierFromSessionID(session_id));
  ASSERT_TRUE(server) << server.error().Text();
  ASSERT_TRUE(server->SetA(big::BigIntFromString(client->HexA())));
  ASSERT_TRUE(client->SetB(server->B().ToHex()));
  auto client_key = client->SessionRawKey();
  auto server_key = server->SessionKey();
  ASSERT_TRUE(client_key && server_key);
  EXPECT_EQ(*client_key, *server_key);

  // A wrong password gives a different key.
  auto wrong = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID("wendy@example.com", "correct horsf", Key(),
                                                                          auth, session_id);
  ASSERT_TRUE(wrong);
  auto server2 = srp::Server::New(wrong->Exchange().group(), *v, srp::MultiplierFromSessionID(session_id));
  ASSERT_TRUE(server2 && server2->SetA(wrong->Exchange().A()) && wrong->SetB(server2->B().ToHex()));
  EXPECT_NE(*wrong->SessionRawKey(), *server2->SessionKey());
}

// The pairs mix both method prefixes with both algorithm names, across every group size except
// 2048 with "SRPg" and "PBES2g".
INSTANTIATE_TEST_SUITE_P(Table, ClientServer,
                         testing::Values(Agreement{"SRPg-4096", "PBES2g-HS256"}, Agreement{"SRP-4096", "PBES2-HS256"},
                                         Agreement{"SRPg-2048", "PBES2-HS256"}, Agreement{"SRP-3072", "PBES2g-HS256"},
                                         Agreement{"SRPg-6144", "PBES2g-HS256"},
                                         Agreement{"SRPg-8192", "PBES2g-HS256"}));

TEST(Server, RejectsBadAAndBadVerifier) {
  const srp::Group& group = *srp::GroupByNumber(3);
  // Server::New refuses a zero verifier and one equal to N.
  EXPECT_FALSE(srp::Server::New(group, BigInt(), BigInt(7)));
  EXPECT_FALSE(srp::Server::New(group, group.N, BigInt(7)));
  // A values of 0, N and 2N are refused, and each refusal leaves SessionKey failing with bad data.
  for (const BigInt& A : {BigInt(), group.N, big::Add(group.N, group.N)}) {
    auto server = srp::Server::New(group, BigInt(12345), BigInt(7));
    ASSERT_TRUE(server);
    auto st = server->SetA(A);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "invalid public exponent");
    auto key = server->SessionKey();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().Text(), "we've got bad data");
  }
  // A server that never received A cannot compute u, so SessionKey fails with the same message as
  // the client.
  auto server = srp::Server::New(group, BigInt(12345), BigInt(7));
  ASSERT_TRUE(server);
  auto key = server->SessionKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(), "failed to calculate u: both A and B must be known to calculate u");
}

}  // namespace
}  // namespace zu
