// The cost of the key derivations at the iteration count this client
// provisions (100,000), each beside its floor: ComputeMUK against one raw
// PBKDF2-HMAC-SHA256 of OpenSSL, and the client's whole SRP computation for the
// 4096-bit group against that PBKDF2 plus the bare exponentiations.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>

#include "big/big.hpp"
#include "crypto/account_key.hpp"
#include "crypto/muk.hpp"
#include "crypto/srp.hpp"
#include "srp/group.hpp"
#include "srp/srp.hpp"

namespace {

constexpr uint32_t kIterations = 100000;
constexpr char kEmail[] = "wendy.appleseed@example.com";
constexpr char kPassword[] = "correct horse battery staple";
constexpr char kAccountKey[] = "A3-WX492Z-V97GZX-Q9QWC-N884Z-HBHQE-PSRRK";
constexpr char kSessionID[] = "kq5ngwnltnhxbbhrz4z3yiqz3i";
const zu::Bytes kSalt(16, 0x5a);

zu::crypto::UserAuth Auth(uint32_t iterations) {
  return zu::crypto::UserAuth{"SRPg-4096", "PBES2g-HS256", iterations, "WlpaWlpaWlpaWlpaWlpaWg"};
}

// Floor: one PBKDF2 straight from OpenSSL.
void BM_RawPbkdf2(benchmark::State& state) {
  unsigned char out[32];
  for (auto _ : state) {
    if (PKCS5_PBKDF2_HMAC(kPassword, sizeof kPassword - 1, kSalt.data(), static_cast<int>(kSalt.size()),
                          static_cast<int>(kIterations), EVP_sha256(), sizeof out, out) != 1) {
      state.SkipWithError("PBKDF2 failed");
    }
    benchmark::DoNotOptimize(out);
  }
}

void BM_ComputeMUK(benchmark::State& state) {
  auto key = zu::crypto::FindAccountKey(kAccountKey);
  for (auto _ : state) {
    auto muk = zu::crypto::ComputeMUK("PBES2g-HS256", kEmail, kPassword, **key, kSalt, kIterations);
    if (!muk) state.SkipWithError(muk.error().Text().c_str());
    benchmark::DoNotOptimize(muk);
  }
}

// A server's B for the 4096-bit group, made once.
std::string ServerB() {
  const zu::srp::Group& group = *zu::srp::GroupByNumber(5);
  auto server = zu::srp::Server::New(group, zu::big::BigInt(0x1234567), zu::srp::MultiplierFromSessionID(kSessionID));
  return server->B().ToHex();
}

// The client's side of a sign-in: x (PBKDF2), a and A, then B, u, S and the key.
void srpClient(benchmark::State& state, uint32_t iterations) {
  auto key = zu::crypto::FindAccountKey(kAccountKey);
  const std::string b = ServerB();
  for (auto _ : state) {
    auto srp = zu::crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(kEmail, kPassword, *key, Auth(iterations),
                                                                              kSessionID);
    if (!srp || !srp->SetB(b)) {
      state.SkipWithError("SRP setup failed");
      break;
    }
    auto session_key = srp->SessionRawKey();
    if (!session_key) state.SkipWithError(session_key.error().Text().c_str());
    benchmark::DoNotOptimize(session_key);
  }
}
void BM_SrpClient4096(benchmark::State& state) { srpClient(state, kIterations); }
// The same with one PBKDF2 iteration: what the exchange itself costs.
void BM_SrpClient4096OneIteration(benchmark::State& state) { srpClient(state, 1); }

// Floor of the exchange: the three exponentiations a client cannot avoid
// (A = g^a, g^x, S = base^(a+ux)) with the same exponent sizes.
void BM_SrpModExpFloor4096(benchmark::State& state) {
  const zu::srp::Group& group = *zu::srp::GroupByNumber(5);
  const zu::big::BigInt a = zu::big::BigIntFromBytes(zu::Bytes(38, 0xa5));
  const zu::big::BigInt x = zu::big::BigIntFromBytes(zu::Bytes(32, 0x3c));
  const zu::big::BigInt ux = zu::big::BigIntFromBytes(zu::Bytes(64, 0x77));
  const zu::big::BigInt base = zu::big::BigIntFromString(ServerB());
  for (auto _ : state) {
    auto A = zu::big::ModExp(group.g, a, group.N);
    auto gx = zu::big::ModExp(group.g, x, group.N);
    auto S = zu::big::ModExp(base, zu::big::Add(a, ux), group.N);
    benchmark::DoNotOptimize(A);
    benchmark::DoNotOptimize(gx);
    benchmark::DoNotOptimize(S);
  }
}

BENCHMARK(BM_RawPbkdf2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ComputeMUK)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SrpClient4096)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SrpClient4096OneIteration)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SrpModExpFloor4096)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints the usual table and keeps each benchmark's medians for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double wall = 0;
    double cpu = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        median_[run.run_name.function_name] = Times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  Times Median(const std::string& name) const {
    auto it = median_.find(name);
    return it == median_.end() ? Times{} : it->second;
  }

 private:
  std::map<std::string, Times> median_;
};

// Wall and CPU time both: on a shared machine the wall time of a
// single-threaded computation swings with the load, its CPU time much less.
void printRatio(const char* what, RatioReporter::Times figure, RatioReporter::Times floor, double budget) {
  if (figure.cpu <= 0 || floor.cpu <= 0 || figure.wall <= 0 || floor.wall <= 0) return;
  const double cpu_ratio = figure.cpu / floor.cpu;
  std::printf("%s\n  wall %.2f ms, floor %.2f ms, ratio %.3f\n  cpu  %.2f ms, floor %.2f ms, ratio %.3f", what,
              figure.wall, floor.wall, figure.wall / floor.wall, figure.cpu, floor.cpu, cpu_ratio);
  if (budget > 0) std::printf("  (budget <= %.2f)%s", budget, cpu_ratio <= budget ? "" : "  OVER BUDGET");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  const auto pbkdf2 = reporter.Median("BM_RawPbkdf2");
  printRatio("ComputeMUK / raw PBKDF2", reporter.Median("BM_ComputeMUK"), pbkdf2, 1.05);
  const auto modexp = reporter.Median("BM_SrpModExpFloor4096");
  // No budget of its own: it is part of the sign-in's, measured by the sign-in benchmark.
  printRatio("SRP client 4096 / (PBKDF2 + exponentiations)", reporter.Median("BM_SrpClient4096"),
             {pbkdf2.wall + modexp.wall, pbkdf2.cpu + modexp.cpu}, 0);
  printRatio("SRP exchange alone / exponentiations", reporter.Median("BM_SrpClient4096OneIteration"), modexp, 0);
  benchmark::Shutdown();
  return 0;
}
