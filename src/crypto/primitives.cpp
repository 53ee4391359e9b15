/*
 * Wraps OpenSSL's EVP interfaces for randomness, SHA-1, HMAC, HKDF and PBKDF2, and adds
 * constant-time comparison and wiping. Algorithm objects are fetched lazily into function-local
 * statics and shared by every later call. Each operation builds its own context, owned by a
 * unique_ptr with a custom deleter, and passes its settings as an OSSL_PARAM array closed by an
 * end marker. Failures become Error values through OpensslError, which also empties OpenSSL's
 * error queue; SHA-1 throws std::bad_alloc instead.
 */
#include "crypto/primitives.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <new>
#include <string>

namespace zu::crypto {
namespace {

// Lets std::unique_ptr free a MAC context on every return path.
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Algorithms are fetched once per process; fetching is a provider lookup
// that would otherwise dominate short operations.
EVP_MAC* HmacAlg() {
  // A fetch that returns null is kept as null, so each later call reports HMAC as unavailable
  // rather than fetching again.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}
EVP_KDF* KdfAlg(const char* name) {
  // Any name other than "HKDF" gets the PBKDF2 algorithm; both callers in this file pass one of
  // these two names.
  if (std::string_view(name) == "HKDF") {
    static EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return hkdf;
  }
  static EVP_KDF* pbkdf2 = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  return pbkdf2;
}
const EVP_MD* Sha1Md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  // A missing SHA-1 is reported as an allocation failure because Sha1 has no error value to
  // return.
  if (md == nullptr) throw std::bad_alloc();
  return md;
}

// OSSL_PARAM octet strings want a non-null pointer even for zero bytes.
void* OctetPtr(std::span<const uint8_t> s) {
  static const uint8_t kEmpty = 0;
  // An empty span may have a null data pointer, so the address of a one-byte static is used
  // instead; the size passed alongside stays zero, so that byte is never read.
  return const_cast<uint8_t*>(s.empty() ? &kEmpty : s.data());
}

}  // namespace

Error OpensslError(std::string_view what) {
  // Peeks rather than pops, so the code stays queued until ERR_clear_error below removes it.
  unsigned long code = ERR_peek_last_error();
  std::string text(what);
  char buf[256];
  if (code != 0) {
    ERR_error_string_n(code, buf, sizeof buf);
    const char* reason = ERR_reason_error_string(code);
    text += ": ";
    // OpenSSL's short reason string is preferred; the full formatted text in buf is used only when
    // OpenSSL has no reason for the code.
    text += reason != nullptr ? reason : buf;
  } else {
    text += ": unknown error";
  }
  // Clearing the queue keeps stale entries from being reported by the next failure.
  ERR_clear_error();
  return Error(std::move(text));
}

Status FillRandom(std::span<uint8_t> out) {
  // RAND_bytes takes an int count; draw large requests in pieces.
  size_t done = 0;
  while (done < out.size()) {
    // For example, a 3 GiB request is drawn as INT_MAX bytes and then the remainder.
    size_t n = std::min<size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) {
      return std::unexpected(OpensslError("random source failed"));
    }
    done += n;
  }
  return {};
}

Result<Bytes> RandomBytes(size_t n) {
  Bytes out(n);
  if (auto st = FillRandom(out); !st) return std::unexpected(st.error());
  return out;
}

Bytes Sha1(std::span<const uint8_t> data) {
  Bytes out(20);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, Sha1Md(), nullptr) != 1 || len != 20) {
    throw std::bad_alloc();
  }
  return out;
}

Bytes Sha1(std::string_view data) {
  return Sha1(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Result<Bytes> Hmac(std::string_view digest, std::span<const uint8_t> key, std::span<const uint8_t> data) {
  EVP_MAC* mac = HmacAlg();
  if (mac == nullptr) return std::unexpected(OpensslError("HMAC unavailable"));
  std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return std::unexpected(OpensslError("HMAC"));
  // The copy gives OpenSSL the writable, nul-terminated char pointer its param constructor takes,
  // which a string_view does not guarantee; length 0 lets OpenSSL measure the string itself.
  std::string name(digest);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  const uint8_t* k = static_cast<const uint8_t*>(OctetPtr(key));
  if (EVP_MAC_init(ctx.get(), k, key.size(), params) != 1) {
    return std::unexpected(OpensslError("HMAC-" + name));
  }
  if (EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1) return std::unexpected(OpensslError("HMAC-" + name));
  // The output is sized from the context, 32 bytes for SHA256 and 64 for SHA512, then shrunk to
  // the length that final actually wrote.
  Bytes out(EVP_MAC_CTX_get_mac_size(ctx.get()));
  size_t len = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1) {
    return std::unexpected(OpensslError("HMAC-" + name));
  }
  out.resize(len);
  return out;
}

Result<Bytes> HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  return Hmac("SHA256", key, data);
}

Result<Bytes> HkdfSha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt, std::span<const uint8_t> info,
                         size_t len) {
  // A zero length returns empty bytes without touching OpenSSL.
  if (len == 0) return Bytes{};
  // RFC 5869 caps the output at 255 blocks of the 32-byte hash: 255 × 32 = 8160.
  if (len > 255 * 32) return Fail("HKDF-SHA256: requested length " + std::to_string(len) + " exceeds 8160 bytes");
  EVP_KDF* kdf = KdfAlg("HKDF");
  if (kdf == nullptr) return std::unexpected(OpensslError("HKDF unavailable"));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return std::unexpected(OpensslError("HKDF-SHA256"));
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  size_t i = 0;
  params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, OctetPtr(ikm), ikm.size());
  // No salt means a salt of 32 zero bytes, which gives the same HMAC key.
  if (!salt.empty()) params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, OctetPtr(salt), salt.size());
  if (!info.empty()) params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, OctetPtr(info), info.size());
  // i is at most 4 here, so the five-slot array always has room for the end marker.
  params[i] = OSSL_PARAM_construct_end();
  Bytes out(len);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    // Partial output may hold key material, so it is wiped before being dropped.
    Cleanse(out);
    return std::unexpected(OpensslError("HKDF-SHA256"));
  }
  return out;
}

Result<Bytes> Pbkdf2Sha256(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                           size_t len) {
  // Zero is refused here, but there is no upper bound at this level; ComputeMUK and computeX call
  // CheckIterations before they reach this.
  if (iterations == 0) return Fail("PBKDF2: the iteration count must be at least 1");
  if (len == 0) return Bytes{};
  EVP_KDF* kdf = KdfAlg("PBKDF2");
  if (kdf == nullptr) return std::unexpected(OpensslError("PBKDF2 unavailable"));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return std::unexpected(OpensslError("PBKDF2-HMAC-SHA256"));
  char digest[] = "SHA256";
  // Widened to uint64_t because the iteration param is built as a 64-bit unsigned value.
  uint64_t iter = iterations;
  // pkcs5 = 1 turns off the SP 800-132 minimums (salt, iterations, length):
  // the server picks the parameters and the protocol must follow them.
  int pkcs5 = 1;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, OctetPtr(password), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, OctetPtr(salt), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(len);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    Cleanse(out);
    return std::unexpected(OpensslError("PBKDF2-HMAC-SHA256"));
  }
  return out;
}

bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Two empty inputs are equal, and returning here keeps CRYPTO_memcmp from being handed possibly
  // null pointers.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Cleanse(std::span<uint8_t> data) {
  // Empty buffers are skipped, so OPENSSL_cleanse is never given a possibly null pointer.
  if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
}

void Cleanse(std::string& text) {
  // Only the string's size is wiped, not its spare capacity.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace zu::crypto
