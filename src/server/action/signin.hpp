#pragma once
// The sign-in exchange: account lookup (with the service's redirections and
// device registration), SRP, verification of the service, the second factor,
// and the keysets from which the master unlock key is computed.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "crypto/account_key.hpp"
#include "crypto/srp.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "server/device/device.hpp"
#include "server/duo_device.hpp"
#include "server/model/auth.hpp"
#include "server/model/session.hpp"
#include "server/session/signin_credentials.hpp"

namespace zu::server::action {

// Asks the user for the one-time password of the given number of digits.
using SigninMFATOTPFunc = std::function<Result<Bytes>(uint8_t digits)>;
// Asks the user to choose a Duo device and method.
using SigninMFADuoFunc = std::function<Result<DuoDeviceMethod>(const std::vector<DuoDevice>&)>;
// Waits between two Duo checks (one second); tests pass one that only counts.
using DuoWait = std::function<void()>;
void WaitOneSecond();

inline constexpr int kDuoChecks = 30;

struct SigninOutputCredentials {
  std::string UserUUID;  // as the service reported it
  std::string URL;       // after any redirection
  std::string Email;     // after any redirection
  crypto::AccountKeyPtr AccountKey;
};

struct SigninSuccess {
  SigninOutputCredentials Credentials;
  model::ZuSession Session;
  crypto::SRPComputedX SRPComputedX;
};

Result<SigninSuccess> SigninWithCredentials(log::ZULogger& log, const session::SigninCredentials& credentials,
                                            const device::Device& device, const SigninMFATOTPFunc& totp,
                                            const SigninMFADuoFunc& duo, const DuoWait& wait = WaitOneSecond);

// ---- the steps ----

Result<model::GetAuthResponse> LookupAuth(log::ZULogger& log, std::string_view address, std::string_view email,
                                          const crypto::AccountKey& accountKey, std::string_view userUUID,
                                          const device::Device& device);
Status RegisterDevice(log::ZULogger& log, std::string_view address, const device::Device& device,
                      std::string_view sessionID);
Status ReauthorizeDevice(log::ZULogger& log, std::string_view address, const device::Device& device,
                         std::string_view sessionID);
Result<model::SRPResponse> PerformSRPExchange(log::ZULogger& log, std::string_view address, std::string_view hexA,
                                              std::string_view sessionID);

// The one-time password: asks through the callback, keeps the digits, checks
// their number and sends them.
Status performMFA(log::ZULogger& log, std::string_view address, const model::GetAuthResponse& lookup,
                  const Bytes& sessionKey, const device::Device& device, const model::TOTPOffer& offer,
                  const SigninMFATOTPFunc& totp);

// Duo: enrolment and denial end the sign-in; otherwise the user's choice is
// pushed and the transaction checked until allowed.
Status duoAuth(log::ZULogger& log, model::ZuSession& session, const device::Device& device,
               const model::DuoOffer& offer, const SigninMFADuoFunc& duo, const DuoWait& wait);
// Up to kDuoChecks checks, `wait` between two of them; "Duo request timed out" after the last.
Status checkDuoTxStatus(log::ZULogger& log, model::ZuSession& session, const device::Device& device,
                        std::string_view txid, const DuoWait& wait);
Result<model::CheckDuoNativeResponse> checkDuoAuth(log::ZULogger& log, model::ZuSession& session,
                                                   const device::Device& device, std::string_view txid);

// Ends the session at the service.
Status Signout(log::ZULogger& log, model::ZuSession& session);

}  // namespace zu::server::action
