/*
 * Builds an SRP client from an email, a master password, an account key and the server's UserAuth
 * parameters, and computes a new user's verifier. prepare trims the email, normalises the
 * password, picks the group from the method text and calls computeX. The constructor function then
 * hands the group, x and a multiplier derived from the session ID to srp::Client, and SRP wraps
 * that client together with the inputs it was built from. SRPComputedX carries x and its
 * parameters through JSON.
 */
#include "crypto/srp.hpp"

#include "base64/base64.hpp"
#include "crypto/muk.hpp"
#include "crypto/primitives.hpp"
#include "crypto/text.hpp"
#include "srp/group.hpp"

namespace zu::crypto {
namespace {

std::string hexLower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high nibble comes first, so 0x3a becomes "3a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace

json::Record SRPComputedX::ToJSON() const {
  json::Record r = json::Record::object();
  r["userAuth"] = userAuth.ToJSON();
  r["hexX"] = hexX;
  return r;
}

Result<SRPComputedX> SRPComputedX::FromJSON(const json::Value& obj) {
  if (!obj.is_object()) return Fail(std::string("computed x: expected an object, got ") + json::KindName(obj));
  SRPComputedX out;
  // A missing or null userAuth leaves the default UserAuth; hexX is read through json::Get, and
  // any error it gives is returned as is.
  if (const json::Value* auth = json::Find(obj, "userAuth"); auth != nullptr && !auth->is_null()) {
    auto a = UserAuth::FromJSON(*auth);
    if (!a) return std::unexpected(a.error());
    out.userAuth = std::move(*a);
  }
  if (auto st = json::Get(obj, "hexX", out.hexX); !st) return std::unexpected(st.error());
  return out;
}

Result<big::BigInt> computeX(std::string_view email, std::string_view password, const AccountKey& account_key,
                             const UserAuth& auth) {
  if (auto st = CheckIterations(auth.Iterations); !st) return std::unexpected(st.error());
  auto normalized = normalizePassword(password);
  if (!normalized) return std::unexpected(normalized.error());
  WipeOnExit wipe_normalized(*normalized);

  std::string prepared;
  WipeOnExit wipe_prepared(prepared);
  // "SRPg-" does not start with "SRP-" (its fourth character is 'g'), so the two branches never
  // overlap; SRP- methods use the 43-character prehash and SRPg- methods use the normalised
  // password itself.
  if (auth.Method.starts_with("SRP-")) {
    auto prehash = prehashPassword(*normalized);
    if (!prehash) return std::unexpected(prehash.error());
    prepared = std::move(*prehash);
  } else if (auth.Method.starts_with("SRPg-")) {
    prepared = *normalized;
  } else {
    return Fail("Unknown SRP method");
  }

  const bool g_variant = auth.AlgString == "PBES2g-HS256";
  // The method prefix and the algorithm are checked separately, so any pairing of the two known
  // prefixes with the two known algorithms is accepted.
  if (!g_variant && auth.AlgString != "PBES2-HS256") return Fail("Incompatible SRP algorithm");

  auto ak = account_key.HKDF();
  if (!ak) return std::unexpected(ak.error());
  WipeOnExit wipe_ak(*ak);
  auto salt = base64::StrictRawURLDecode(auth.Salt);
  if (!salt) return std::unexpected(salt.error());
  auto lower_email = toLower(email);
  if (!lower_email) return std::unexpected(lower_email.error());

  if (g_variant) {
    // Unlike ComputeMUK, the HKDF info here is the method text rather than the algorithm name; the
    // decoded server salt is the HKDF input key and the lower-case email is its salt.
    auto derived_salt = HkdfSha256(*salt, AsBytes(*lower_email), AsBytes(auth.Method), 32);
    if (!derived_salt) return std::unexpected(derived_salt.error());
    auto dk = Pbkdf2Sha256(AsBytes(prepared), *derived_salt, auth.Iterations, 32);
    if (!dk) return std::unexpected(dk.error());
    WipeOnExit wipe_dk(*dk);
    if (dk->size() != ak->size()) return Fail("SRP x: key length mismatch");
    for (size_t i = 0; i < dk->size(); ++i) (*dk)[i] ^= (*ak)[i];
    // In the g variant, x is the stretched password XORed with the account key material, with no
    // further hashing.
    return big::BigIntFromBytes(*dk);
  }

  auto dk = Pbkdf2Sha256(AsBytes(prepared), *salt, auth.Iterations, 32);
  if (!dk) return std::unexpected(dk.error());
  WipeOnExit wipe_dk(*dk);
  if (dk->size() != ak->size()) return Fail("SRP x: key length mismatch");
  for (size_t i = 0; i < dk->size(); ++i) (*dk)[i] ^= (*ak)[i];
  // The other path hashes again: x = SHA1(salt || SHA1(email ":" 64 hex digits of the XORed key)),
  // a 20-byte value.
  std::string text = *lower_email + ":" + hexLower(*dk);
  WipeOnExit wipe_text(text);
  Bytes inner = Sha1(std::string_view(text));
  WipeOnExit wipe_inner(inner);
  // The decoded salt comes first, followed by the 20-byte inner digest.
  Bytes outer_input = *salt;
  outer_input.insert(outer_input.end(), inner.begin(), inner.end());
  WipeOnExit wipe_outer(outer_input);
  Bytes x = Sha1(std::span<const uint8_t>(outer_input));
  WipeOnExit wipe_x(x);
  return big::BigIntFromBytes(x);
}

namespace {

struct Prepared {
  std::string email;
  const srp::Group* group;
  big::BigInt x;
};

// Construction steps shared by a sign-in and a new verifier: trim, normalise,
// choose the group, compute x.
Result<Prepared> prepare(std::string_view email, std::string_view password, const AccountKey& account_key,
                         const UserAuth& auth) {
  // Trimming here means the email stored in the SRP object and the email used for x are the same
  // text.
  Prepared p{trimWhiteSpace(email), nullptr, big::BigInt()};
  auto normalized = normalizePassword(password);
  if (!normalized) return std::unexpected(normalized.error());
  WipeOnExit wipe(*normalized);
  auto group = srp::GroupForMethod(auth.Method);
  if (!group) return std::unexpected(group.error());
  p.group = *group;
  auto x = computeX(p.email, *normalized, account_key, auth);
  if (!x) return std::unexpected(x.error());
  p.x = std::move(*x);
  return p;
}

}  // namespace

Result<SRP> NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(std::string_view email, std::string_view password,
                                                               AccountKeyPtr account_key, const UserAuth& auth,
                                                               std::string_view session_id,
                                                               const srp::RandomSource& random) {
  // A null account key is refused before any password work is done.
  if (!account_key) return Fail("SRP: no account key");
  auto p = prepare(email, password, *account_key, auth);
  if (!p) return std::unexpected(p.error());
  // x moves into the client, which keeps it so ComputedX can read it back later.
  auto client = srp::Client::New(*p->group, std::move(p->x), srp::MultiplierFromSessionID(session_id), random);
  if (!client) return std::unexpected(client.error());
  return SRP(std::move(p->email), std::move(account_key), auth, std::move(*client));
}

std::string SRP::HexA() const { return client_.A().ToHex(); }

Status SRP::SetB(std::string_view hex_b) { return client_.SetB(big::BigIntFromString(hex_b)); }

Result<Bytes> SRP::SessionRawKey() { return client_.Key(); }

// Reports x as hexadecimal together with a copy of the UserAuth it was computed for.
SRPComputedX SRP::ComputedX() const { return SRPComputedX{auth_, client_.x().ToHex()}; }

Result<big::BigInt> VerifierForEmailPasswordAccountKeyUserAuth(std::string_view email, std::string_view password,
                                                               const AccountKey& account_key, const UserAuth& auth) {
  auto p = prepare(email, password, account_key, auth);
  if (!p) return std::unexpected(p.error());
  // The verifier goes through the same prepare as a sign-in (trimmed email, normalised password,
  // group chosen by method), so both compute x the same way.
  return srp::Verifier(*p->group, p->x);
}

}  // namespace zu::crypto
