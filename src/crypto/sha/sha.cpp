/*
 * Computes SHA-256 through OpenSSL, either over one buffer or incrementally with Sha256Hasher.
 * Sha256Hasher owns an EVP_MD_CTX from construction to destruction. Both forms share one lazily
 * fetched digest object, and every OpenSSL failure surfaces as std::bad_alloc instead of an error
 * value.
 */
#include "crypto/sha/sha.hpp"

#include <openssl/evp.h>

#include <new>

namespace zu::crypto::sha {
namespace {

// Fetched once: an implicit fetch on every call costs more than hashing a
// short input.
const EVP_MD* Sha256Md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw std::bad_alloc();
  return md;
}

}  // namespace

Bytes Sha256(std::span<const uint8_t> data) {
  Bytes out(32);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, Sha256Md(), nullptr) != 1 || len != 32) {
    throw std::bad_alloc();
  }
  return out;
}

Bytes Sha256(std::string_view data) {
  return Sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Sha256Hasher::Sha256Hasher() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, Sha256Md(), nullptr) != 1) {
    // Freeing a null context does nothing, so this one call covers both a failed allocation and a
    // failed init before the throw.
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(ctx_); }

void Sha256Hasher::Update(std::span<const uint8_t> data) {
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) throw std::bad_alloc();
}

void Sha256Hasher::Update(std::string_view data) {
  Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Bytes Sha256Hasher::Finish() {
  Bytes out(32);
  unsigned int len = 0;
  // Re-initialising right after the final step lets the same hasher start a new digest without
  // being reconstructed.
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || EVP_DigestInit_ex(ctx_, Sha256Md(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return out;
}

}  // namespace zu::crypto::sha
