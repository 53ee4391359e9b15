/*
 * Runs the two sign-in calls protected only by the SRP session key, and computes the pair of
 * verify hashes both sides derive. Verify and MFAWithTOTP each parse the service address and build
 * a request record from the lookup's session ID and the device. They hand the record to
 * EncryptedPost, which encrypts and sends it, checks the status for a service error, then decrypts
 * and parses the answer. The server hash takes the client hash as its input, so it can only be
 * checked once the client hash is known.
 */
#include "server/verify.hpp"

#include "base64/base64.hpp"
#include "crypto/jwk/message.hpp"
#include "crypto/sha/sha.hpp"
#include "crypto/symmetric_key.hpp"
#include "server/errors/errors.hpp"
#include "server/url/url.hpp"
#include "transport/request.hpp"

namespace zu::server {
namespace {

// Each input is hashed on its own and the two 32-byte digests are joined, so argument order
// matters: swapping them gives a different result. The 64 joined bytes are hashed once more and
// then encoded.
std::string HashOfTwoHashes(std::string_view first, std::string_view second) {
  Bytes joined = crypto::sha::Sha256(first);
  Bytes b = crypto::sha::Sha256(second);
  joined.insert(joined.end(), b.begin(), b.end());
  return base64::RawURLEncode(crypto::sha::Sha256(joined));
}

// POSTs the record encrypted with the session key (key ID = the session ID) and
// returns the decrypted answer.
Result<json::Value> EncryptedPost(log::ZULogger& log, std::string address, std::string_view sessionID,
                                  const Bytes& sessionKey, const json::Record& record) {
  // The same key object encrypts the request and decrypts the answer, so the answer must come back
  // under this session's key.
  crypto::SymmetricKey key = crypto::NewSessionSymmetricKey(std::string(sessionID), sessionKey);
  auto message = key.Encrypt(json::Write(record));
  if (!message) return std::unexpected(message.error());
  auto request = transport::InitRequestWithoutMAC(transport::Method::kPost, address, sessionID, message->ToJSON());
  if (!request) return std::unexpected(request.error());
  log.LogDevUnsafe("POST " + address);
  auto response = transport::Send(*request);
  if (!response) return std::unexpected(response.error());
  // A service error is reported from the raw status and body, so an error answer never reaches the
  // decryption step.
  if (auto err = errors::IsZuError(response->status, response->body)) return std::unexpected(std::move(*err));
  auto answer = crypto::jwk::InitJwkMessage(response->body);
  if (!answer) return std::unexpected(answer.error());
  auto plain = key.Decrypt(*answer);
  if (!plain) return std::unexpected(plain.error());
  // The decrypted bytes are read as text and parsed as JSON; a parse failure becomes this call's
  // error.
  return json::Parse(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

}  // namespace

std::string ClientVerifyHash(std::string_view accountKeyUuid, std::string_view sessionID) {
  return HashOfTwoHashes(accountKeyUuid, sessionID);
}

std::string ServerVerifyHash(std::string_view sessionID, std::string_view clientVerifyHash) {
  return HashOfTwoHashes(sessionID, clientVerifyHash);
}

Result<model::VerifyAuthResponse> Verify(log::ZULogger& log, std::string_view address,
                                         const model::GetAuthResponse& lookup, const Bytes& sessionKey,
                                         const device::Device& device) {
  auto u = url::ZuURL::New(address);
  if (!u) return std::unexpected(u.error());
  // The request carries the session ID, the client verify hash built from the account key UUID and
  // that same session ID, and the device in two forms.
  model::VerifyRequest request{lookup.sessionID, ClientVerifyHash(lookup.accountKeyUuid, lookup.sessionID),
                               device.Descriptor(), device.ToJson()};
  auto answer = EncryptedPost(log, u->Verify(), lookup.sessionID, sessionKey, request.ToRecord());
  if (!answer) return std::unexpected(answer.error());
  return model::VerifyAuthResponse::FromValue(*answer);
}

Status MFAWithTOTP(log::ZULogger& log, std::string_view address, const model::GetAuthResponse& lookup,
                   const Bytes& sessionKey, const device::Device& device, std::string_view code) {
  auto u = url::ZuURL::New(address);
  if (!u) return std::unexpected(u.error());
  model::VerifyMFARequest request{std::string(code), lookup.sessionID, device.Descriptor(), device.ToJson()};
  auto answer = EncryptedPost(log, u->MFA(), lookup.sessionID, sessionKey, request.ToRecord());
  // Only a failure matters here; the decoded answer is dropped and success is an empty status.
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace zu::server
