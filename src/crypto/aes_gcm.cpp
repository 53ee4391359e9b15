#include "crypto/aes_gcm.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "crypto/primitives.hpp"

namespace zu::crypto {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Fetched once per process; an implicit fetch per message would cost more
// than encrypting a short message.
const EVP_CIPHER* GcmCipher(size_t key_size) {
  static EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static EVP_CIPHER* aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr);
  static EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  switch (key_size) {
    case 16: return aes128;
    case 24: return aes192;
    case 32: return aes256;
    default: return nullptr;
  }
}

// EVP update calls take an int length; feed large buffers in pieces.
constexpr size_t kChunk = size_t{1} << 30;

// One context per key size and direction and thread, set up once and given a
// new key and nonce for every message: creating a context costs about as
// much as encrypting a kilobyte. (The context is freed, and wiped, when the
// thread ends.)
Result<EVP_CIPHER_CTX*> Context(std::span<const uint8_t> key, std::span<const uint8_t> nonce, bool encrypt) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return std::unexpected(InvalidKeySizeError(key.size()));
  if (nonce.size() != kGcmNonceSize) {
    return Fail("cipher: incorrect nonce length given to GCM: " + std::to_string(nonce.size()));
  }
  thread_local CipherCtx cache[3][2];
  CipherCtx& slot = cache[(key.size() - 16) / 8][encrypt ? 1 : 0];
  if (!slot) {
    const EVP_CIPHER* cipher = GcmCipher(key.size());
    if (cipher == nullptr) return std::unexpected(OpensslError("AES-GCM unavailable"));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1) {
      return std::unexpected(OpensslError("AES-GCM"));
    }
    slot = std::move(ctx);
  }
  if (EVP_CipherInit_ex2(slot.get(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0, nullptr) != 1) {
    slot.reset();  // start from a fresh context next time
    return std::unexpected(OpensslError("AES-GCM"));
  }
  return slot.get();
}

// Runs the cipher over in into out (aad first, when given).
Status Process(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> aad, const uint8_t* in, uint8_t* out, size_t len,
               bool encrypt) {
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  for (size_t off = 0; off < aad.size(); off += kChunk) {
    int outl = 0;
    int n = static_cast<int>(std::min(kChunk, aad.size() - off));
    if (update(ctx, nullptr, &outl, aad.data() + off, n) != 1) return std::unexpected(OpensslError("AES-GCM"));
  }
  for (size_t off = 0; off < len; off += kChunk) {
    int outl = 0;
    int n = static_cast<int>(std::min(kChunk, len - off));
    if (update(ctx, out + off, &outl, in + off, n) != 1 || outl != n) {
      return std::unexpected(OpensslError("AES-GCM"));
    }
  }
  return {};
}

}  // namespace

Error InvalidKeySizeError(size_t size) { return Error("crypto/aes: invalid key size " + std::to_string(size)); }

Error AuthenticationError() { return Error("cipher: message authentication failed"); }

Status AesGcmSealTo(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> in,
                    uint8_t* out, std::span<const uint8_t> aad) {
  auto ctx = Context(key, nonce, true);
  if (!ctx) return std::unexpected(ctx.error());
  if (auto st = Process(*ctx, aad, in.data(), out, in.size(), true); !st) return st;
  int outl = 0;
  if (EVP_EncryptFinal_ex(*ctx, nullptr, &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(*ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out + in.size()) != 1) {
    return std::unexpected(OpensslError("AES-GCM"));
  }
  return {};
}

Status AesGcmOpenTo(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> sealed,
                    uint8_t* out, std::span<const uint8_t> aad) {
  auto ctx = Context(key, nonce, false);
  if (!ctx) return std::unexpected(ctx.error());
  if (sealed.size() < kGcmTagSize) return std::unexpected(AuthenticationError());
  const size_t len = sealed.size() - kGcmTagSize;
  // Copied first: when decrypting in place the tag must be read before out is written.
  uint8_t tag[kGcmTagSize];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(len), sealed.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(*ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1) {
    return std::unexpected(OpensslError("AES-GCM"));
  }
  if (auto st = Process(*ctx, aad, sealed.data(), out, len, false); !st) {
    if (len > 0) Cleanse(std::span<uint8_t>(out, len));
    return st;
  }
  int outl = 0;
  if (EVP_DecryptFinal_ex(*ctx, nullptr, &outl) != 1) {
    // Unauthenticated plaintext must not survive in memory either.
    if (len > 0) Cleanse(std::span<uint8_t>(out, len));
    ERR_clear_error();
    return std::unexpected(AuthenticationError());
  }
  return {};
}

Result<Bytes> AesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, Bytes plaintext,
                         std::span<const uint8_t> aad) {
  const size_t len = plaintext.size();
  plaintext.resize(len + kGcmTagSize);
  auto st = AesGcmSealTo(key, nonce, std::span<const uint8_t>(plaintext.data(), len), plaintext.data(), aad);
  if (!st) {
    Cleanse(plaintext);
    return std::unexpected(st.error());
  }
  return plaintext;
}

Result<Bytes> AesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce, Bytes sealed,
                         std::span<const uint8_t> aad) {
  auto st = AesGcmOpenTo(key, nonce, sealed, sealed.data(), aad);
  if (!st) {
    Cleanse(sealed);
    return std::unexpected(st.error());
  }
  sealed.resize(sealed.size() - kGcmTagSize);
  return sealed;
}

}  // namespace zu::crypto
