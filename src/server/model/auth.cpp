/*
 * Converts the sign-in records between parsed JSON values and output records. Each FromValue
 * checks that the value is an object, reads its members with json::Get and returns the error
 * FirstError picks from the results. Optional sub-records go through GetOptional, so an absent or
 * null member leaves the std::optional empty. Each ToRecord writes the members back, leaving out
 * empty strings and absent sub-records where it tests for them. VerifyAuthResponse reads
 * MFAResponse, which reads the TOTP, Duo and preauth blocks.
 */
#include "server/model/auth.hpp"

#include <initializer_list>

#include "server/model/json_fields.hpp"

namespace zu::server::model {
namespace {

// A sub-record that is absent (or null) stays absent.
template <class T, class Read>
Status GetOptional(const json::Value& obj, std::string_view name, std::optional<T>& out, Read read) {
  // A missing member and an explicit null both return success and leave out untouched, so the
  // optional stays empty.
  const json::Value* m = json::Find(obj, name);
  if (m == nullptr || m->is_null()) return {};
  auto r = read(*m);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

Result<MFAEnabled> ReadEnabled(const json::Value& v) {
  MFAEnabled out;
  // The elements of the braced list are all evaluated, left to right, before FirstError sees them,
  // so the member reads run even when the object check fails.
  if (auto st = FirstError({ExpectObject(v, "member \"dsecret\""), json::Get(v, "enabled", out.enabled)}); !st) {
    return std::unexpected(st.error());
  }
  return out;
}

Result<TOTPOffer> ReadTOTP(const json::Value& v) {
  TOTPOffer out;
  // Digits are read into a wide integer first so that a value outside uint8_t becomes an error
  // instead of being truncated.
  int64_t digits = 0;
  if (auto st = FirstError(
          {ExpectObject(v, "member \"totp\""), json::Get(v, "enabled", out.enabled), json::Get(v, "digits", digits)});
      !st) {
    return std::unexpected(st.error());
  }
  // For example 8 is stored as 8, while 256 or -1 fails with the value in the message.
  if (digits < 0 || digits > 255) return Fail("json: member \"digits\" out of range: " + std::to_string(digits));
  out.digits = static_cast<uint8_t>(digits);
  return out;
}

Result<DuoPreauth> ReadPreauth(const json::Value& v) {
  DuoPreauth out;
  if (auto st = FirstError({ExpectObject(v, "member \"preauth\""), json::Get(v, "stat", out.stat),
                            json::Get(v, "code", out.code), json::Get(v, "message", out.message),
                            json::Get(v, "messageDetail", out.messageDetail)});
      !st) {
    return std::unexpected(st.error());
  }
  // Without a non-null "response" member, out.response keeps its defaults: empty strings and no
  // devices.
  if (const json::Value* r = json::Find(v, "response"); r != nullptr && !r->is_null()) {
    auto& resp = out.response;
    if (auto st = FirstError({ExpectObject(*r, "member \"response\""), json::Get(*r, "result", resp.result),
                              json::Get(*r, "statusMessage", resp.statusMessage),
                              json::Get(*r, "enrollPortalURL", resp.enrollPortalURL)});
        !st) {
      return std::unexpected(st.error());
    }
    if (const json::Value* list = json::Find(*r, "devices"); list != nullptr && !list->is_null()) {
      // A devices member that is present but not an array is an error, and the first element that
      // fails to convert fails the whole preauth.
      if (!list->is_array())
        return Fail("json: cannot unmarshal " + std::string(json::KindName(*list)) + " into member \"devices\"");
      for (const auto& d : *list) {
        auto dev = DuoDeviceFromValue(d);
        if (!dev) return std::unexpected(dev.error());
        resp.devices.push_back(std::move(*dev));
      }
    }
  }
  return out;
}

Result<DuoOffer> ReadDuo(const json::Value& v) {
  DuoOffer out;
  // The preauth block is read through GetOptional, so its absence leaves preauth empty.
  if (auto st = FirstError({ExpectObject(v, "member \"duo\""), json::Get(v, "enabled", out.enabled),
                            json::Get(v, "host", out.host), json::Get(v, "sigRequest", out.sigRequest),
                            GetOptional(v, "preauth", out.preauth, ReadPreauth)});
      !st) {
    return std::unexpected(st.error());
  }
  return out;
}

}  // namespace

// Comparisons are exact and case-sensitive, so "OK" or an empty status maps to kUnknown.
LookupStatus GetAuthResponse::Status() const {
  if (status == "ok") return LookupStatus::kOK;
  if (status == "device-not-registered") return LookupStatus::kDeviceNotRegistered;
  if (status == "device-deleted") return LookupStatus::kDeviceDeleted;
  return LookupStatus::kUnknown;
}

json::Record GetAuthResponse::ToRecord() const {
  json::Record r = json::Record::object();
  r["status"] = status;
  // Empty strings are left out; status is always written, even when empty.
  if (!sessionID.empty()) r["sessionID"] = sessionID;
  if (!accountKeyFormat.empty()) r["accountKeyFormat"] = accountKeyFormat;
  if (!accountKeyUuid.empty()) r["accountKeyUuid"] = accountKeyUuid;
  if (userAuth) r["userAuth"] = userAuth->ToJSON();
  if (!newEmail.empty()) r["newEmail"] = newEmail;
  if (!newDomain.empty()) r["newDomain"] = newDomain;
  if (!newHost.empty()) r["newHost"] = newHost;
  return r;
}

// userAuth is read by crypto::UserAuth::FromJSON via GetOptional, so a null or absent member
// leaves it empty rather than failing the lookup answer.
Result<GetAuthResponse> GetAuthResponse::FromValue(const json::Value& v) {
  GetAuthResponse out;
  if (auto st = FirstError(
          {ExpectObject(v, "lookup answer"), json::Get(v, "status", out.status),
           json::Get(v, "sessionID", out.sessionID), json::Get(v, "accountKeyFormat", out.accountKeyFormat),
           json::Get(v, "accountKeyUuid", out.accountKeyUuid),
           GetOptional(v, "userAuth", out.userAuth, crypto::UserAuth::FromJSON), json::Get(v, "newEmail", out.newEmail),
           json::Get(v, "newDomain", out.newDomain), json::Get(v, "newHost", out.newHost)});
      !st) {
    return std::unexpected(st.error());
  }
  return out;
}

json::Record SRPResponse::ToRecord() const {
  json::Record r = json::Record::object();
  r["sessionID"] = sessionID;
  r["userB"] = userB;
  return r;
}

Result<SRPResponse> SRPResponse::FromValue(const json::Value& v) {
  SRPResponse out;
  if (auto st = FirstError(
          {ExpectObject(v, "SRP answer"), json::Get(v, "sessionID", out.sessionID), json::Get(v, "userB", out.userB)});
      !st) {
    return std::unexpected(st.error());
  }
  return out;
}

json::Record MFAResponse::ToRecord() const {
  // Starting from an empty object keeps the result an object when none of the three factors is
  // present.
  json::Record r = json::Record::object();
  if (dsecret) r["dsecret"] = json::Record{{"enabled", dsecret->enabled}};
  // Digits are written as stored, so a zero read from the service is written back as zero.
  if (totp) r["totp"] = json::Record{{"enabled", totp->enabled}, {"digits", totp->digits}};
  if (duo) {
    json::Record d = json::Record::object();
    d["enabled"] = duo->enabled;
    d["host"] = duo->host;
    d["sigRequest"] = duo->sigRequest;
    // With preauth present, a response object with all three strings and a devices array is always
    // written, even if the service sent none.
    if (duo->preauth) {
      const auto& p = *duo->preauth;
      json::Record pre = json::Record::object();
      pre["stat"] = p.stat;
      // The code value is copied by dumping it to text and parsing it back into a record; a null
      // code is left out.
      if (!p.code.is_null()) pre["code"] = json::Record::parse(p.code.dump());
      if (!p.message.empty()) pre["message"] = p.message;
      if (!p.messageDetail.empty()) pre["messageDetail"] = p.messageDetail;
      json::Record resp = json::Record::object();
      resp["result"] = p.response.result;
      resp["statusMessage"] = p.response.statusMessage;
      resp["enrollPortalURL"] = p.response.enrollPortalURL;
      // devices starts as an empty array so an empty list is written as [] and push_back appends
      // to an array.
      resp["devices"] = json::Record::array();
      for (const auto& dev : p.response.devices) resp["devices"].push_back(DuoDeviceToRecord(dev));
      pre["response"] = std::move(resp);
      d["preauth"] = std::move(pre);
    }
    r["duo"] = std::move(d);
  }
  return r;
}

Result<MFAResponse> MFAResponse::FromValue(const json::Value& v) {
  MFAResponse out;
  // Each of the three factors is optional; a missing factor leaves its member empty, and a present
  // one that fails to read fails the whole block.
  if (auto st = FirstError({ExpectObject(v, "member \"mfa\""), GetOptional(v, "dsecret", out.dsecret, ReadEnabled),
                            GetOptional(v, "totp", out.totp, ReadTOTP), GetOptional(v, "duo", out.duo, ReadDuo)});
      !st) {
    return std::unexpected(st.error());
  }
  return out;
}

json::Record VerifyAuthResponse::ToRecord() const {
  json::Record r = json::Record::object();
  r["notifier"] = notifier;
  r["accountUuid"] = accountUuid;
  r["userUuid"] = userUuid;
  // The mfa block is written only when present; the other four members always are.
  if (mfa) r["mfa"] = mfa->ToRecord();
  r["serverVerifyHash"] = serverVerifyHash;
  return r;
}

Result<VerifyAuthResponse> VerifyAuthResponse::FromValue(const json::Value& v) {
  VerifyAuthResponse out;
  if (auto st = FirstError({ExpectObject(v, "verify answer"), json::Get(v, "notifier", out.notifier),
                            json::Get(v, "accountUuid", out.accountUuid), json::Get(v, "userUuid", out.userUuid),
                            GetOptional(v, "mfa", out.mfa, MFAResponse::FromValue),
                            json::Get(v, "serverVerifyHash", out.serverVerifyHash)});
      !st) {
    return std::unexpected(st.error());
  }
  return out;
}

json::Record VerifyRequest::ToRecord() const {
  json::Record r = json::Record::object();
  r["sessionID"] = sessionID;
  r["clientVerifyHash"] = clientVerifyHash;
  r["client"] = client;
  r["device"] = device;
  return r;
}

json::Record VerifyMFARequest::ToRecord() const {
  json::Record r = json::Record::object();
  // The one-time code goes in a nested object, for example "123456" gives
  // "totp":{"code":"123456"}.
  if (!totpCode.empty()) r["totp"] = json::Record{{"code", totpCode}};
  r["sessionID"] = sessionID;
  r["client"] = client;
  r["device"] = device;
  return r;
}

json::Record DuoNativeRequest::ToRecord() const {
  json::Record r = json::Record::object();
  r["deviceID"] = deviceID;
  r["method"] = method;
  return r;
}

Result<DuoNativeResponse> DuoNativeResponse::FromValue(const json::Value& v) {
  DuoNativeResponse out;
  if (auto st = FirstError({ExpectObject(v, "Duo push answer"), json::Get(v, "txid", out.txid)}); !st) {
    return std::unexpected(st.error());
  }
  return out;
}

json::Record VerifyDuoNativeRequest::ToRecord() const {
  json::Record r = json::Record::object();
  r["sessionID"] = sessionID;
  r["txid"] = txid;
  r["client"] = client;
  r["device"] = device;
  return r;
}

Result<CheckDuoNativeResponse> CheckDuoNativeResponse::FromValue(const json::Value& v) {
  CheckDuoNativeResponse out;
  if (auto st = FirstError({ExpectObject(v, "Duo check answer"), json::Get(v, "result", out.result),
                            json::Get(v, "status", out.status), json::Get(v, "message", out.message)});
      !st) {
    return std::unexpected(st.error());
  }
  return out;
}

// All five device members are written unconditionally, even when empty.
json::Record DuoDeviceToRecord(const DuoDevice& d) {
  json::Record r = json::Record::object();
  r["device"] = d.device;
  r["type"] = d.type;
  r["name"] = d.name;
  r["number"] = d.number;
  r["capabilities"] = d.capabilities;
  return r;
}

// Also used for each element of a preauth devices list, where its error fails the whole preauth.
Result<DuoDevice> DuoDeviceFromValue(const json::Value& v) {
  DuoDevice out;
  if (auto st = FirstError({ExpectObject(v, "Duo device"), json::Get(v, "device", out.device),
                            json::Get(v, "type", out.type), json::Get(v, "name", out.name),
                            json::Get(v, "number", out.number), json::Get(v, "capabilities", out.capabilities)});
      !st) {
    return std::unexpected(st.error());
  }
  return out;
}

}  // namespace zu::server::model
