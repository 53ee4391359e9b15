// The in-process floor of `zu create document` and `zu get document` for a
// file of 256 MiB: what any client must do with the bytes once they are in
// memory. Upload: AES-256-GCM over the file in place, then SHA-256 over the
// result. Download: SHA-256 over the encrypted bytes, then AES-256-GCM
// opened in place. Beside them, what this machine charges a new process for
// holding the file at all: the first touch of as many freshly mapped bytes
// (on these virtual machines far from free, and no client that must keep the
// whole file in memory can avoid it).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/aes_gcm.hpp"
#include "crypto/primitives.hpp"
#include "crypto/sha/sha.hpp"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;

zu::Bytes Must(zu::Result<zu::Bytes> r) {
  if (!r) {
    std::fprintf(stderr, "documents_floor: %s\n", r.error().Text().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

struct Data {
  zu::Bytes key = Must(zu::crypto::RandomBytes(32));
  zu::Bytes nonce = Must(zu::crypto::RandomBytes(zu::crypto::kGcmNonceSize));
  zu::Bytes buf = zu::Bytes(kFileSize + zu::crypto::kGcmTagSize, 0x5a);
};

Data& TheData() {
  static Data data;
  return data;
}

void BM_UploadFloor(benchmark::State& state) {
  Data& d = TheData();
  std::span<uint8_t> all(d.buf);
  for (auto _ : state) {
    if (!zu::crypto::AesGcmSealTo(d.key, d.nonce, all.first(kFileSize), d.buf.data())) state.SkipWithError("seal");
    benchmark::DoNotOptimize(zu::crypto::sha::Sha256(all));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_UploadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadFloor(benchmark::State& state) {
  Data& d = TheData();
  std::span<uint8_t> all(d.buf);
  for (auto _ : state) {
    state.PauseTiming();
    // A sealed file to open, made outside the timing.
    if (!zu::crypto::AesGcmSealTo(d.key, d.nonce, all.first(kFileSize), d.buf.data())) state.SkipWithError("seal");
    state.ResumeTiming();
    benchmark::DoNotOptimize(zu::crypto::sha::Sha256(all));
    if (!zu::crypto::AesGcmOpenTo(d.key, d.nonce, all, d.buf.data())) state.SkipWithError("open");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DownloadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FreshMemory(benchmark::State& state) {
  const size_t size = kFileSize + zu::crypto::kGcmTagSize;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (auto _ : state) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      state.SkipWithError("mmap");
      break;
    }
    auto* bytes = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < size; i += page) bytes[i] = 1;
    munmap(p, size);
  }
}
BENCHMARK(BM_FreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
