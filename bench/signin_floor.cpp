// The floor of `zu signin` at 100,000 PBKDF2 iterations: the work no sign-in
// can avoid, measured in-process. Two PBKDF2-HMAC-SHA256 derivations (SRP's x
// and the MUK) and the client's SRP exponentiations for the 4096-bit group
// (A = g^a, g^x, S = base^(a+ux), with the exponent sizes the client uses).
// bench/signin.sh runs it beside the whole command against zu-service.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "big/big.hpp"
#include "common/bytes.hpp"
#include "srp/group.hpp"

namespace {

constexpr int kIterations = 100000;
constexpr char kPassword[] = "correct horse battery staple";

void BM_SigninFloor(benchmark::State& state) {
  const zu::Bytes salt(32, 0x5a);
  const zu::srp::Group& group = *zu::srp::GroupByNumber(5);
  const zu::big::BigInt a = zu::big::BigIntFromBytes(zu::Bytes(38, 0xa5));
  const zu::big::BigInt x = zu::big::BigIntFromBytes(zu::Bytes(32, 0x3c));
  const zu::big::BigInt ux = zu::big::BigIntFromBytes(zu::Bytes(64, 0x77));
  // Any value below N serves as the base of S.
  const zu::big::BigInt base = zu::big::BigIntFromBytes(zu::Bytes(511, 0xc3));
  unsigned char out[32];
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      if (PKCS5_PBKDF2_HMAC(kPassword, sizeof kPassword - 1, salt.data(), static_cast<int>(salt.size()), kIterations,
                            EVP_sha256(), sizeof out, out) != 1) {
        state.SkipWithError("PBKDF2 failed");
      }
      benchmark::DoNotOptimize(out);
    }
    auto A = zu::big::ModExp(group.g, a, group.N);
    auto gx = zu::big::ModExp(group.g, x, group.N);
    auto S = zu::big::ModExp(base, zu::big::Add(a, ux), group.N);
    if (!A || !gx || !S) state.SkipWithError("modular exponentiation failed");
    benchmark::DoNotOptimize(A);
    benchmark::DoNotOptimize(gx);
    benchmark::DoNotOptimize(S);
  }
}

BENCHMARK(BM_SigninFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
