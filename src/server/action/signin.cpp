/*
 * Runs the sign-in in a fixed order: account lookup, SRP exchange, verification of the service,
 * second factor, then the keysets from which the master unlock key is computed. Until the SRP
 * session key exists, the lookup, device registration, reauthorization and SRP calls use
 * unencrypted requests built without a MAC. After that a ZuSession is made, and the Duo steps, the
 * keyset fetch and sign-out use encrypted requests within it. The one-time password step instead
 * takes the address and session key directly. Each step returns its error at once.
 */
#include "server/action/signin.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "crypto/primitives.hpp"
#include "server/action/api.hpp"
#include "server/action/keysets.hpp"
#include "server/url/url.hpp"
#include "server/verify.hpp"
#include "transport/request.hpp"

namespace zu::server::action {
namespace {

using transport::Method;

// Only errors the service itself returned count, and only with code 401 or 403; callers turn these
// into messages about the second factor.
bool IsRefusal(const Error& e) { return e.IsZuError() && (e.Code() == 401 || e.Code() == 403); }

Result<url::ZuURL> Address(std::string_view address) { return url::ZuURL::New(address); }

// Only ASCII digits count; "123 456" is six digits.
std::string DigitsOnly(const Bytes& typed) {
  std::string out;
  for (uint8_t c : typed) {
    // Spaces, dashes and non-ASCII bytes are all dropped, so the length check in performMFA counts
    // only digits.
    if (c >= '0' && c <= '9') out += static_cast<char>(c);
  }
  return out;
}

// Holds the typed one-time password and passes it to crypto::Cleanse when it goes out of scope, on
// every return from performMFA including the length failure.
struct Wiped {
  ~Wiped() { crypto::Cleanse(bytes); }
  Bytes bytes;
};

}  // namespace

void WaitOneSecond() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

Result<model::GetAuthResponse> LookupAuth(log::ZULogger& log, std::string_view address, std::string_view email,
                                          const crypto::AccountKey& accountKey, std::string_view userUUID,
                                          const device::Device& device) {
  auto u = Address(address);
  if (!u) return std::unexpected(u.error());
  // No session exists yet, so the request carries an empty session ID and no MAC. The address
  // carries the e-mail, the account key's format and UUID, the user UUID (which may be empty) and
  // the device UUID.
  auto request = transport::InitRequestWithoutMAC(
      Method::kGet, u->Lookup(email, accountKey.Format(), accountKey.UUID(), userUUID, device.uuid), "", std::nullopt);
  if (!request) return std::unexpected(request.error());
  json::Value answer;
  // The answer is read unencrypted, since there is no session key at this point.
  if (auto st = unencryptedRequest(log, *request, &answer); !st) return std::unexpected(st.error());
  return model::GetAuthResponse::FromValue(answer);
}

Status RegisterDevice(log::ZULogger& log, std::string_view address, const device::Device& device,
                      std::string_view sessionID) {
  auto u = Address(address);
  if (!u) return std::unexpected(u.error());
  // The device description is posted under the session ID from the lookup that reported the device
  // as not registered.
  auto request = transport::InitRequestWithoutMAC(Method::kPost, u->Device(), sessionID, device.String());
  if (!request) return std::unexpected(request.error());
  return unencryptedRequest(log, *request);
}

Status ReauthorizeDevice(log::ZULogger& log, std::string_view address, const device::Device& device,
                         std::string_view sessionID) {
  auto u = Address(address);
  if (!u) return std::unexpected(u.error());
  auto request = transport::InitRequestWithoutMAC(Method::kPut, u->Reauthorize(device.uuid), sessionID, std::nullopt);
  if (!request) return std::unexpected(request.error());
  return unencryptedRequest(log, *request);
}

Result<model::SRPResponse> PerformSRPExchange(log::ZULogger& log, std::string_view address, std::string_view hexA,
                                              std::string_view sessionID) {
  auto u = Address(address);
  if (!u) return std::unexpected(u.error());
  // The body is plain JSON holding the session ID and the client's public SRP value A in hex.
  json::Record input = json::Record::object();
  input["sessionID"] = sessionID;
  input["userA"] = hexA;
  auto request = transport::InitRequestWithoutMAC(Method::kPost, u->Auth(), sessionID, json::Write(input));
  if (!request) return std::unexpected(request.error());
  json::Value answer;
  if (auto st = unencryptedRequest(log, *request, &answer); !st) return std::unexpected(st.error());
  return model::SRPResponse::FromValue(answer);
}

Status performMFA(log::ZULogger& log, std::string_view address, const model::GetAuthResponse& lookup,
                  const Bytes& sessionKey, const device::Device& device, const model::TOTPOffer& offer,
                  const SigninMFATOTPFunc& totp) {
  if (!totp) return Fail("TOTP requested but no handler present.");
  // An offer of 0 digits is taken as 6. With 6, typed "123 456" becomes "123456" and passes, while
  // "12345" fails before anything is sent.
  uint8_t digits = offer.digits == 0 ? 6 : offer.digits;
  Wiped typed;
  auto answer = totp(digits);
  if (!answer) return std::unexpected(answer.error());
  // Moved into the holder right after the callback returns, so the bytes are cleansed however this
  // function returns.
  typed.bytes = std::move(*answer);
  std::string code = DigitsOnly(typed.bytes);
  if (code.size() != digits) {
    return Fail("Incorrect One-Time Password length. Expected " + std::to_string(digits) + ".");
  }
  return MFAWithTOTP(log, address, lookup, sessionKey, device, code);
}

Result<model::CheckDuoNativeResponse> checkDuoAuth(log::ZULogger& log, model::ZuSession& session,
                                                   const device::Device& device, std::string_view txid) {
  auto u = Address(session.RawURL);
  if (!u) return std::unexpected(u.error());
  // The check names the session UUID, the transaction, and the device both as descriptor and as
  // JSON, and goes as an encrypted body.
  model::VerifyDuoNativeRequest check{session.UUID, std::string(txid), device.Descriptor(), device.ToJson()};
  auto body = encryptRequestBody(session, check.ToRecord());
  if (!body) return std::unexpected(body.error());
  auto request = transport::InitRequest(session, Method::kPost, u->CheckDuo(), std::move(*body));
  if (!request) return std::unexpected(request.error());
  json::Value answer;
  if (auto st = encryptedRequest(log, session, *request, &answer); !st) return std::unexpected(st.error());
  return model::CheckDuoNativeResponse::FromValue(answer);
}

Status checkDuoTxStatus(log::ZULogger& log, model::ZuSession& session, const device::Device& device,
                        std::string_view txid, const DuoWait& wait) {
  // The first check runs at once and wait runs only between checks, so 30 checks mean at most 29
  // waits; an empty wait means no pause.
  for (int i = 0; i < kDuoChecks; ++i) {
    if (i > 0 && wait) wait();
    auto status = checkDuoAuth(log, session, device, txid);
    if (!status) return std::unexpected(status.error());
    // Any result other than "allow" leads to another check; an error from a check ends the loop
    // with that error.
    if (status->result == "allow") return {};
  }
  return Fail("Duo request timed out");
}

Status duoAuth(log::ZULogger& log, model::ZuSession& session, const device::Device& device,
               const model::DuoOffer& offer, const SigninMFADuoFunc& duo, const DuoWait& wait) {
  // Without the preauth data there is no device list for the user to choose from.
  if (!offer.preauth) return Fail("Duo authentication requested, but the service sent no Duo device list");
  const auto& response = offer.preauth->response;
  // Enrolment and denial end the sign-in before the user is asked anything; the enrolment message
  // carries the portal address.
  if (response.result == "enroll") return Fail(response.statusMessage + ": " + response.enrollPortalURL);
  if (response.result == "deny") return Fail(response.statusMessage);
  if (!duo) return Fail("Duo requested but no handler present.");
  auto choice = duo(response.devices);
  if (!choice) return std::unexpected(choice.error());

  auto u = Address(session.RawURL);
  if (!u) return std::unexpected(u.error());
  // The user's chosen device and method are pushed; the answer gives the transaction ID the checks
  // follow.
  auto body = encryptRequestBody(session, model::DuoNativeRequest{choice->DeviceID, choice->Method}.ToRecord());
  if (!body) return std::unexpected(body.error());
  auto request = transport::InitRequest(session, Method::kPost, u->Duo(), std::move(*body));
  if (!request) return std::unexpected(request.error());
  json::Value answer;
  if (auto st = encryptedRequest(log, session, *request, &answer); !st) return std::unexpected(st.error());
  auto push = model::DuoNativeResponse::FromValue(answer);
  if (!push) return std::unexpected(push.error());

  if (auto st = checkDuoTxStatus(log, session, device, push->txid, wait); !st) {
    // A 401 or 403 from the service during the checks becomes a denial message; other errors,
    // including the timeout, pass through unchanged.
    if (IsRefusal(st.error())) return Fail("Login request denied");
    return st;
  }
  return {};
}

Result<SigninSuccess> SigninWithCredentials(log::ZULogger& log, const session::SigninCredentials& credentials,
                                            const device::Device& device, const SigninMFATOTPFunc& totp,
                                            const SigninMFADuoFunc& duo, const DuoWait& wait) {
  const std::string userUUID = credentials.GetUserUUID();
  std::string address = credentials.GetURL();
  std::string email = credentials.GetEmail();
  crypto::AccountKeyPtr accountKey = credentials.GetAccountKey();
  if (!accountKey) return Fail("Signin credentials carry no account key");
  // The output starts with an empty user UUID, which is filled only from the verified answer at
  // the end.
  SigninOutputCredentials out{"", address, email, accountKey};

  // Captures address and email by reference, so each repeated lookup uses the redirected values.
  auto lookup = [&]() { return LookupAuth(log, address, email, *accountKey, userUUID, device); };
  auto auth = lookup();
  if (!auth) return std::unexpected(auth.error());

  // A changed e-mail is taken, and the lookup repeated, before any host move, so the next lookup
  // already uses the new address.
  if (!auth->newEmail.empty()) {
    email = out.Email = auth->newEmail;
    auth = lookup();
    if (!auth) return std::unexpected(auth.error());
  }
  // At most one of the two moves is followed, the host first.
  if (!auth->newHost.empty() || !auth->newDomain.empty()) {
    address = !auth->newHost.empty() ? url::TransformServerURLWithNewHost(address, auth->newHost)
                                     : url::TransformServerURLWithNewDomain(address, auth->newDomain);
    out.URL = address;
    auth = lookup();
    if (!auth) return std::unexpected(auth.error());
  }
  // Registration is tried once; a device still reported as not registered after the repeated
  // lookup fails the sign-in instead of looping.
  if (auth->Status() == model::LookupStatus::kDeviceNotRegistered) {
    if (auto st = RegisterDevice(log, address, device, auth->sessionID); !st) return std::unexpected(st.error());
    auth = lookup();
    if (!auth) return std::unexpected(auth.error());
    if (auth->Status() == model::LookupStatus::kDeviceNotRegistered) {
      return Fail("Cannot register device " + device.name);
    }
  }
  // The same single retry holds for a deleted device, which is reauthorized under the latest
  // lookup's session ID.
  if (auth->Status() == model::LookupStatus::kDeviceDeleted) {
    if (auto st = ReauthorizeDevice(log, address, device, auth->sessionID); !st) return std::unexpected(st.error());
    auth = lookup();
    if (!auth) return std::unexpected(auth.error());
    if (auth->Status() == model::LookupStatus::kDeviceDeleted)
      return Fail("Device " + device.name + " has been removed");
  }
  if (!auth->userAuth) {
    return Fail("The service's answer to the account lookup holds no sign-in parameters (userAuth); cannot sign in");
  }
  // Checked before SRP, so credentials that cannot answer these parameters send nothing further.
  if (!credentials.IsCompatibleWithUserAuth(*auth->userAuth)) {
    return Fail("Signin credentials are not compatible with the provided user auth from server");
  }

  // The session ID from the last lookup is the one that SRP, verification and the session all use.
  const std::string sessionID = auth->sessionID;
  auto srp = credentials.CreateSRPClient(*auth->userAuth, sessionID);
  if (!srp) return std::unexpected(srp.error());
  auto srpAnswer = PerformSRPExchange(log, address, srp->HexA(), sessionID);
  if (!srpAnswer) return std::unexpected(srpAnswer.error());
  // The service's B completes the SRP state, and only after that can the raw session key be taken.
  if (auto st = srp->SetB(srpAnswer->userB); !st) return std::unexpected(st.error());
  auto sessionKey = srp->SessionRawKey();
  if (!sessionKey) return std::unexpected(sessionKey.error());

  auto verify = Verify(log, address, *auth, *sessionKey, device);
  if (!verify) return std::unexpected(verify.error());
  // The service's verify hash must equal the one computed locally from the session ID and the
  // lookup's account key UUID. Any mismatch fails with a message about the e-mail and secret key.
  if (verify->serverVerifyHash != ServerVerifyHash(sessionID, ClientVerifyHash(auth->accountKeyUuid, sessionID))) {
    return Fail("Login failed. Please verify your email address and secret key.");
  }
  // When the credentials carry no user UUID, any account is accepted; otherwise the verified UUID
  // must equal it.
  if (!userUUID.empty() && userUUID != verify->userUuid) {
    return Fail("Login failed. Signed in account doesn't match original account.");
  }

  // The session is made before the second factor because Duo's requests are encrypted within it;
  // it gets its MUK only after the keysets are read.
  model::ZuSession session = model::NewZuSession(address, sessionID, *sessionKey);

  if (verify->mfa) {
    const model::MFAResponse& mfa = *verify->mfa;
    // TOTP is taken when both are offered; a 401 or 403 from the service here means the code was
    // wrong.
    if (mfa.totp) {
      if (auto st = performMFA(log, address, *auth, *sessionKey, device, *mfa.totp, totp); !st) {
        if (IsRefusal(st.error())) return Fail("Incorrect authentication code");
        return std::unexpected(st.error());
      }
    } else if (mfa.duo) {
      if (auto st = duoAuth(log, session, device, *mfa.duo, duo, wait); !st) return std::unexpected(st.error());
    } else {
      return Fail("Login failed. MultiFactor authentication required, but no TOTP support found");
    }
  }

  // The encrypted keysets are fetched within the new session, and the credentials compute the
  // master unlock key from them.
  auto keysets = GetEncryptedKeySets(log, session);
  if (!keysets) return std::unexpected(keysets.error());
  auto muk = credentials.ComputeMasterUnlockKey(log, session, *keysets);
  if (!muk) return std::unexpected(muk.error());
  session.MUK = std::move(*muk);

  out.UserUUID = verify->userUuid;
  // The SRP x value is returned together with the session and the possibly redirected credentials.
  return SigninSuccess{std::move(out), std::move(session), srp->ComputedX()};
}

Status Signout(log::ZULogger& log, model::ZuSession& session) {
  auto u = Address(session.RawURL);
  if (!u) return std::unexpected(u.error());
  // A PUT with no body, sent as an encrypted request within the session.
  auto request = transport::InitRequest(session, Method::kPut, u->Signout(), std::nullopt);
  if (!request) return std::unexpected(request.error());
  return encryptedRequest(log, session, *request);
}

}  // namespace zu::server::action
