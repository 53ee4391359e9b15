// Throughput of the cryptography that dominates the budgets: AES-256-GCM on
// item-sized and document-sized buffers, and RSA-OAEP unwrapping of a vault
// key. Each GCM figure has a floor beside it: OpenSSL's own EVP loop on the
// same buffer in the same run (what `openssl speed -evp aes-256-gcm`
// measures), so the ratio is meaningful on a noisy machine.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base64/base64.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/jwk/rsa.hpp"
#include "crypto/primitives.hpp"
#include "crypto/symmetric_key.hpp"

namespace {

using zu::Bytes;
using namespace zu::crypto;

const Bytes& Key() {
  static const Bytes key = *RandomBytes(32);
  return key;
}
const Bytes& Nonce() {
  static const Bytes nonce = *RandomBytes(kGcmNonceSize);
  return nonce;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The floor, as `openssl speed -evp aes-256-gcm -bytes 16384` measures it:
// one context keyed once, then EVP_EncryptUpdate over 16 KiB blocks.
class SpeedFloor {
 public:
  SpeedFloor() : ctx_(EVP_CIPHER_CTX_new()), block_(16 << 10, 0x42) {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    Check(EVP_EncryptInit_ex2(ctx_, cipher, Key().data(), Nonce().data(), nullptr) == 1, "floor init");
  }
  ~SpeedFloor() { EVP_CIPHER_CTX_free(ctx_); }
  void Run(size_t bytes) {
    int outl = 0;
    for (size_t done = 0; done < bytes; done += block_.size()) {
      int n = static_cast<int>(std::min(block_.size(), bytes - done));
      Check(EVP_EncryptUpdate(ctx_, block_.data(), &outl, block_.data(), n) == 1, "floor update");
    }
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  Bytes block_;
};

// Our seal or open of one message of the given size, alternated with the
// floor over the same number of bytes; thread CPU time for both, so other
// load on the machine cancels out. ratio = our throughput / floor's.
void GcmVsSpeed(benchmark::State& state, bool seal) {
  const size_t size = static_cast<size_t>(state.range(0));
  Bytes plain(size, 0x42), sealed = *AesGcmSeal(Key(), Nonce(), plain), out(size + kGcmTagSize);
  SpeedFloor floor;
  double ours_s = 0, floor_s = 0;
  for (auto _ : state) {
    double t0 = ThreadCpuSeconds();
    bool ok = seal ? AesGcmSealTo(Key(), Nonce(), plain, out.data()).has_value()
                   : AesGcmOpenTo(Key(), Nonce(), sealed, out.data()).has_value();
    double t1 = ThreadCpuSeconds();
    floor.Run(size);
    double t2 = ThreadCpuSeconds();
    Check(ok, "gcm");
    ours_s += t1 - t0;
    floor_s += t2 - t1;
    benchmark::DoNotOptimize(out.data());
  }
  const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
  state.counters["ours_MBps"] = bytes / ours_s / 1e6;
  state.counters["floor_MBps"] = bytes / floor_s / 1e6;
  state.counters["ratio"] = floor_s / ours_s;
}

void BM_GcmSealVsSpeed(benchmark::State& state) { GcmVsSpeed(state, true); }
void BM_GcmOpenVsSpeed(benchmark::State& state) { GcmVsSpeed(state, false); }
BENCHMARK(BM_GcmSealVsSpeed)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GcmOpenVsSpeed)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

// Through SymmetricKey: fresh nonce, Base64 of iv and data, the message record.
void BM_SymmetricKeyEncrypt(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  SymmetricKey key = NewSymmetricKey("bench", Key());
  Bytes plain(size, 0x42);
  for (auto _ : state) {
    auto m = key.Encrypt(plain);
    Check(m.has_value(), "encrypt");
    benchmark::DoNotOptimize(m->data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_SymmetricKeyEncrypt)->Arg(1 << 10)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

// Through SymmetricKey: key ID and algorithm checks, Base64 decoding, open.
void BM_SymmetricKeyDecrypt(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  SymmetricKey key = NewSymmetricKey("bench", Key());
  auto m = key.Encrypt(Bytes(size, 0x42));
  Check(m.has_value(), "encrypt");
  for (auto _ : state) {
    auto plain = key.Decrypt(*m);
    Check(plain.has_value(), "decrypt");
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_SymmetricKeyDecrypt)->Arg(1 << 10)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

// Raw document path: DecryptRaw in place on a buffer handed over by move
// (the copy that refills the buffer is outside the timing).
void BM_SymmetricKeyDecryptRaw(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  SymmetricKey key = NewSymmetricKey("bench", Key());
  auto sealed = key.EncryptRaw(Bytes(size, 0x42));
  Check(sealed.has_value(), "encrypt");
  for (auto _ : state) {
    state.PauseTiming();
    Bytes buf = sealed->sealed;
    state.ResumeTiming();
    auto plain = key.DecryptRaw(std::move(buf), sealed->iv);
    Check(plain.has_value(), "decrypt");
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_SymmetricKeyDecryptRaw)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

// The RSA floor: OpenSSL's OAEP decryption alone, on a key built once.
EVP_PKEY* BuildOnce(const jwk::RsaOaep& k) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM*> bns;
  const std::pair<const char*, const Bytes*> values[] = {
      {OSSL_PKEY_PARAM_RSA_N, &k.N},          {OSSL_PKEY_PARAM_RSA_E, &k.E},
      {OSSL_PKEY_PARAM_RSA_D, &k.D},          {OSSL_PKEY_PARAM_RSA_FACTOR1, &k.P},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, &k.Q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &k.Dp},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &k.Dq}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &k.Qi},
  };
  for (const auto& [name, bytes] : values) {
    bns.push_back(BN_bin2bn(bytes->data(), static_cast<int>(bytes->size()), nullptr));
    Check(OSSL_PARAM_BLD_push_BN(bld, name, bns.back()) == 1, "param");
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  Check(EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) == 1, "fromdata");
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* bn : bns) BN_free(bn);
  return key;
}

Bytes FloorDecrypt(EVP_PKEY* key, const char* md, const Bytes& ct) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  Check(EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, md, nullptr) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, md, nullptr) == 1,
        "floor init");
  Bytes out(256);
  size_t len = out.size();
  Check(EVP_PKEY_decrypt(ctx, out.data(), &len, ct.data(), ct.size()) == 1, "floor decrypt");
  EVP_PKEY_CTX_free(ctx);
  out.resize(len);
  return out;
}

// Unwrapping a 32-byte vault key with a keyset's RSA key (the per-vault cost
// of listing items), from the message as it arrives: key ID check, Base64,
// key built from its values, OAEP. ratio = floor time / our time.
void BM_RsaOaepUnwrap32(benchmark::State& state) {
  auto alg = state.range(0) == 1 ? jwk::RsaOaepAlg::kRsaOaep : jwk::RsaOaepAlg::kRsaOaep256;
  static auto key1 = jwk::NewRsaOaep(jwk::RsaOaepAlg::kRsaOaep);
  static auto key2 = jwk::NewRsaOaep(jwk::RsaOaepAlg::kRsaOaep256);
  const jwk::RsaOaep& key = alg == jwk::RsaOaepAlg::kRsaOaep ? *key1 : *key2;
  Bytes vault_key = *RandomBytes(32);
  auto wrapped = key.Encrypt(vault_key);
  Check(wrapped.has_value(), "rsa encrypt");
  Bytes ct = *zu::base64::RawURLDecode(wrapped->data);
  EVP_PKEY* floor_key = BuildOnce(key);
  const char* md = alg == jwk::RsaOaepAlg::kRsaOaep ? "SHA1" : "SHA256";
  double ours_s = 0, floor_s = 0;
  for (auto _ : state) {
    double t0 = ThreadCpuSeconds();
    auto plain = key.Decrypt(*wrapped);
    double t1 = ThreadCpuSeconds();
    Bytes floor_plain = FloorDecrypt(floor_key, md, ct);
    double t2 = ThreadCpuSeconds();
    Check(plain.has_value() && *plain == vault_key && floor_plain == vault_key, "rsa decrypt");
    ours_s += t1 - t0;
    floor_s += t2 - t1;
  }
  EVP_PKEY_free(floor_key);
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_per_s"] = n / ours_s;
  state.counters["floor_per_s"] = n / floor_s;
  state.counters["ratio"] = floor_s / ours_s;
}
BENCHMARK(BM_RsaOaepUnwrap32)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_RsaOaepGenerate(benchmark::State& state) {
  for (auto _ : state) {
    auto key = jwk::NewRsaOaep(jwk::RsaOaepAlg::kRsaOaep);
    Check(key.has_value(), "generate");
  }
}
BENCHMARK(BM_RsaOaepGenerate)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
