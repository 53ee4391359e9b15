#pragma once
// The sign-in steps that run on the raw SRP session key, before the session
// record exists: confirming the service (verify hashes) and the one-time password.
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "server/device/device.hpp"
#include "server/model/auth.hpp"

namespace zu::server {

// Base64url (unpadded) of SHA-256(SHA-256(accountKeyUuid) || SHA-256(sessionID)): 43 characters.
std::string ClientVerifyHash(std::string_view accountKeyUuid, std::string_view sessionID);
// Base64url (unpadded) of SHA-256(SHA-256(sessionID) || SHA-256(clientVerifyHash)).
std::string ServerVerifyHash(std::string_view sessionID, std::string_view clientVerifyHash);

// Sends the client's verify hash, encrypted with the session key, and returns
// the service's decrypted answer.
Result<model::VerifyAuthResponse> Verify(log::ZULogger& log, std::string_view address,
                                         const model::GetAuthResponse& lookup, const Bytes& sessionKey,
                                         const device::Device& device);

// Sends the one-time password; the answer is read but not used.
Status MFAWithTOTP(log::ZULogger& log, std::string_view address, const model::GetAuthResponse& lookup,
                   const Bytes& sessionKey, const device::Device& device, std::string_view code);

}  // namespace zu::server
