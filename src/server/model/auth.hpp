#pragma once
// The records of the sign-in exchange, as the service sends and expects them.
// Members marked "omitted when empty" are left out of the JSON when empty;
// optional sub-records are absent (not empty) when the service left them out,
// because their presence decides what the sign-in does.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/user_auth.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "server/duo_device.hpp"

namespace zu::server::model {

// The lookup answer's status.
enum class LookupStatus : int { kUnknown = 0, kOK = 1, kDeviceNotRegistered = 2, kDeviceDeleted = 3 };

struct GetAuthResponse {
  std::string status;
  std::string sessionID;
  std::string accountKeyFormat;
  std::string accountKeyUuid;
  std::optional<crypto::UserAuth> userAuth;
  std::string newEmail;
  std::string newDomain;
  std::string newHost;

  // "ok" 1, "device-not-registered" 2, "device-deleted" 3, anything else 0.
  LookupStatus Status() const;

  json::Record ToRecord() const;
  static Result<GetAuthResponse> FromValue(const json::Value& v);
};

struct SRPResponse {
  std::string sessionID;
  std::string userB;

  json::Record ToRecord() const;
  static Result<SRPResponse> FromValue(const json::Value& v);
};

struct MFAEnabled {
  bool enabled = false;
};

struct TOTPOffer {
  bool enabled = false;
  uint8_t digits = 0;  // 0 means 6
};

struct DuoPreauthResponse {
  std::string result;  // "auth", "enroll", "deny", ...
  std::string statusMessage;
  std::string enrollPortalURL;
  std::vector<DuoDevice> devices;
};

struct DuoPreauth {
  std::string stat;
  json::Value code;  // as the Duo service sends it; omitted when empty
  std::string message;
  std::string messageDetail;
  DuoPreauthResponse response;
};

struct DuoOffer {
  bool enabled = false;
  std::string host;
  std::string sigRequest;
  std::optional<DuoPreauth> preauth;
};

struct MFAResponse {
  std::optional<MFAEnabled> dsecret;
  std::optional<TOTPOffer> totp;
  std::optional<DuoOffer> duo;

  json::Record ToRecord() const;
  static Result<MFAResponse> FromValue(const json::Value& v);
};

struct VerifyAuthResponse {
  std::string notifier;
  std::string accountUuid;
  std::string userUuid;
  std::optional<MFAResponse> mfa;
  std::string serverVerifyHash;

  json::Record ToRecord() const;
  static Result<VerifyAuthResponse> FromValue(const json::Value& v);
};

// The verify request (the device record is embedded as its JSON object).
struct VerifyRequest {
  std::string sessionID;
  std::string clientVerifyHash;
  std::string client;
  json::Record device;

  json::Record ToRecord() const;
};

struct VerifyMFARequest {
  std::string totpCode;  // the "totp" object is left out when empty
  std::string sessionID;
  std::string client;
  json::Record device;

  json::Record ToRecord() const;
};

struct DuoNativeRequest {
  std::string deviceID;
  std::string method;

  json::Record ToRecord() const;
};

struct DuoNativeResponse {
  std::string txid;

  static Result<DuoNativeResponse> FromValue(const json::Value& v);
};

struct VerifyDuoNativeRequest {
  std::string sessionID;
  std::string txid;
  std::string client;
  json::Record device;

  json::Record ToRecord() const;
};

struct CheckDuoNativeResponse {
  std::string result;
  std::string status;
  std::string message;

  static Result<CheckDuoNativeResponse> FromValue(const json::Value& v);
};

// Members of DuoDevice in order.
json::Record DuoDeviceToRecord(const DuoDevice& d);
Result<DuoDevice> DuoDeviceFromValue(const json::Value& v);

}  // namespace zu::server::model
