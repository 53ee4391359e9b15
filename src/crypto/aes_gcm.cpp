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

Result<CipherCtx> NewContext(std::span<const uint8_t> key, std::span<const uint8_t> nonce, bool encrypt) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return std::unexpected(InvalidKeySizeError(key.size()));
  if (nonce.size() != kGcmNonceSize) {
    return Fail("cipher: incorrect nonce length given to GCM: " + std::to_string(nonce.size()));
  }
  const EVP_CIPHER* cipher = GcmCipher(key.size());
  if (cipher == nullptr) return std::unexpected(OpensslError("AES-GCM unavailable"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(OpensslError("AES-GCM"));
  int ok = encrypt ? EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr)
                   : EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr);
  if (ok != 1) return std::unexpected(OpensslError("AES-GCM"));
  return ctx;
}

// Runs the cipher over data in place (aad first, when given).
Status Process(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> aad, uint8_t* data, size_t len, bool encrypt) {
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  for (size_t off = 0; off < aad.size(); off += kChunk) {
    int outl = 0;
    int n = static_cast<int>(std::min(kChunk, aad.size() - off));
    if (update(ctx, nullptr, &outl, aad.data() + off, n) != 1) return std::unexpected(OpensslError("AES-GCM"));
  }
  for (size_t off = 0; off < len; off += kChunk) {
    int outl = 0;
    int n = static_cast<int>(std::min(kChunk, len - off));
    if (update(ctx, data + off, &outl, data + off, n) != 1 || outl != n) {
      return std::unexpected(OpensslError("AES-GCM"));
    }
  }
  return {};
}

}  // namespace

Error InvalidKeySizeError(size_t size) { return Error("crypto/aes: invalid key size " + std::to_string(size)); }

Error AuthenticationError() { return Error("cipher: message authentication failed"); }

Result<Bytes> AesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, Bytes plaintext,
                         std::span<const uint8_t> aad) {
  auto ctx = NewContext(key, nonce, true);
  if (!ctx) {
    Cleanse(plaintext);
    return std::unexpected(ctx.error());
  }
  const size_t len = plaintext.size();
  if (auto st = Process(ctx->get(), aad, plaintext.data(), len, true); !st) {
    Cleanse(plaintext);
    return std::unexpected(st.error());
  }
  int outl = 0;
  uint8_t tag[kGcmTagSize];
  if (EVP_EncryptFinal_ex(ctx->get(), nullptr, &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) != 1) {
    Cleanse(plaintext);
    return std::unexpected(OpensslError("AES-GCM"));
  }
  plaintext.insert(plaintext.end(), tag, tag + kGcmTagSize);
  return plaintext;
}

Result<Bytes> AesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce, Bytes sealed,
                         std::span<const uint8_t> aad) {
  auto ctx = NewContext(key, nonce, false);
  if (!ctx) return std::unexpected(ctx.error());
  if (sealed.size() < kGcmTagSize) return std::unexpected(AuthenticationError());
  const size_t len = sealed.size() - kGcmTagSize;
  uint8_t tag[kGcmTagSize];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(len), sealed.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1) {
    return std::unexpected(OpensslError("AES-GCM"));
  }
  if (auto st = Process(ctx->get(), aad, sealed.data(), len, false); !st) {
    Cleanse(sealed);
    return std::unexpected(st.error());
  }
  int outl = 0;
  if (EVP_DecryptFinal_ex(ctx->get(), nullptr, &outl) != 1) {
    // Unauthenticated plaintext must not survive in memory either.
    Cleanse(sealed);
    ERR_clear_error();
    return std::unexpected(AuthenticationError());
  }
  sealed.resize(len);
  return sealed;
}

}  // namespace zu::crypto
