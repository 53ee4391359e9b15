#pragma once
// SHA-256 in one call, and incrementally for data that arrives in pieces.
#include <cstdint>
#include <span>
#include <string_view>

#include "common/bytes.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace zu::crypto::sha {

// The 32-byte SHA-256 digest. Only running out of memory can make it fail,
// which throws std::bad_alloc as the standard containers do.
Bytes Sha256(std::span<const uint8_t> data);
Bytes Sha256(std::string_view data);

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::span<const uint8_t> data);
  void Update(std::string_view data);
  // The digest of everything given so far; the hasher then starts afresh.
  Bytes Finish();

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace zu::crypto::sha
