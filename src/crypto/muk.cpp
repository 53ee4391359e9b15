/*
 * Turns a master password into the 32-byte master unlock key. normalizePassword decomposes and
 * trims the text, and prehashPassword hashes that result. ComputeMUK picks one of two password
 * paths by algorithm name and stretches the password with PBKDF2-SHA256. It then XORs the result
 * with the account key's HKDF output, so both secrets are needed to reproduce the key.
 */
#include "crypto/muk.hpp"

#include "base64/base64.hpp"
#include "crypto/primitives.hpp"
#include "crypto/sha/sha.hpp"
#include "crypto/text.hpp"

namespace zu::crypto {

Result<std::string> normalizePassword(std::string_view password) {
  auto decomposed = nfkd(password);
  // On failure the error is passed straight through; no secret copy exists yet that would need
  // wiping.
  if (!decomposed) return decomposed;
  std::string out = trimWhiteSpace(*decomposed);
  // The trimmed copy is the result; the untrimmed decomposition is wiped because it holds the same
  // secret.
  Cleanse(*decomposed);
  return out;
}

Result<std::string> prehashPassword(std::string_view password) {
  auto normalized = normalizePassword(password);
  if (!normalized) return normalized;
  WipeOnExit wipe(*normalized);
  Bytes digest = sha::Sha256(std::string_view(*normalized));
  WipeOnExit wipe_digest(digest);
  // The 32 digest bytes encode to 43 unpadded characters (32 × 4 / 3, rounded up); the normalised
  // text and the digest are both wiped when this returns.
  return base64::RawURLEncode(digest);
}

Status CheckIterations(uint32_t iterations) {
  if (iterations <= kMaxIterations) return {};
  return Fail("Refusing to derive a key with " + std::to_string(iterations) + " PBKDF2 iterations: more than " +
              std::to_string(kMaxIterations) + ".");
}

Result<Bytes> ComputeMUK(std::string_view alg, std::string_view email, std::string_view password,
                         const AccountKey& account_key, std::span<const uint8_t> salt, uint32_t iterations) {
  const bool g_variant = alg == "PBES2g-HS256";
  if (!g_variant && alg != "PBES2-HS256") return Fail("Unknown MUK algorithm " + std::string(alg) + ".");
  // Checked before any key work, so a hostile count fails at once instead of running PBKDF2 for
  // hours.
  if (auto st = CheckIterations(iterations); !st) return std::unexpected(st.error());

  auto ak = account_key.HKDF();
  if (!ak) return ak;
  WipeOnExit wipe_ak(*ak);
  auto lower_email = toLower(email);
  if (!lower_email) return std::unexpected(lower_email.error());

  Result<Bytes> derived;
  if (g_variant) {
    // The g variant derives a per-user salt: the server salt is the HKDF input key, the lower-case
    // email is the HKDF salt, and the algorithm name is the info.
    auto derived_salt = HkdfSha256(salt, AsBytes(*lower_email), AsBytes(alg), 32);
    if (!derived_salt) return derived_salt;
    auto normalized = normalizePassword(password);
    if (!normalized) return std::unexpected(normalized.error());
    WipeOnExit wipe(*normalized);
    derived = Pbkdf2Sha256(AsBytes(*normalized), *derived_salt, iterations, 32);
  } else {
    auto prehash = prehashPassword(password);
    if (!prehash) return std::unexpected(prehash.error());
    // The other variant feeds PBKDF2 the text "email:prehash" with the server salt unchanged; the
    // prehash is wiped once it has been copied into text.
    std::string text = *lower_email + ":" + *prehash;
    WipeOnExit wipe(text);
    Cleanse(*prehash);
    derived = Pbkdf2Sha256(AsBytes(text), salt, iterations, 32);
  }
  if (!derived) return derived;
  // Both sides must be the same length for the XOR below; PBKDF2 was asked for 32 bytes, so this
  // fails only if the account key's HKDF output has another length.
  if (derived->size() != ak->size()) return Fail("MUK derivation: key length mismatch");
  for (size_t i = 0; i < derived->size(); ++i) (*derived)[i] ^= (*ak)[i];
  return derived;
}

}  // namespace zu::crypto
