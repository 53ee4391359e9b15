/*
 * Drives the service over HTTP in tests the way the client does. Http wraps one libcurl handle and
 * returns each answer as an HttpReply. ApiSession::SignIn runs the lookup, an optional device
 * registration, the SRP exchange and an encrypted verification. It leaves the session ID, the SRP
 * session key and a request counter in the session, and Call and CallRaw then use that state to
 * sign each request with a MAC over its full URL and to decrypt 200 answers. KeySets builds on Get
 * to unwrap the account's keysets, and every call needs a session that came from SignIn.
 */
#pragma once
// A bare API client for end-to-end tests of zu-service: it signs in the way
// zu does (lookup, device, SRP, verify) with the client's own cryptography,
// then sends requests with the request MAC and session-encrypted bodies.
//
//   zu::test::Http http;
//   auto s = zu::test::ApiSession::SignIn(http, svc.Url(), account);
//   auto r = s.Get(http, "/api/v1/vaults");   // r.status, r.json (decrypted)
//   auto keysets = s.KeySets(http, account);  // unwrapped with the account's secrets
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base64/base64.hpp"
#include "crypto/account_key.hpp"
#include "crypto/keyset.hpp"
#include "crypto/sha/sha.hpp"
#include "crypto/srp.hpp"
#include "crypto/symmetric_key.hpp"
#include "crypto/user_auth.hpp"
#include "json/json.hpp"
#include "server/model/keyset.hpp"
#include "service_fixture.hpp"
#include "transport/mac.hpp"

namespace zu::test {

struct HttpReply {
  long status = 0;
  std::string body;
  json::Value json;  // the decrypted (or plain) answer; null when there is none

  // The body parsed as plain JSON (null when it is none).
  json::Value Json() const {
    auto v = json::Parse(body);
    return v ? *v : json::Value();
  }

  // Returns 0 when the body is not JSON or carries no errorCode.
  int ErrorCode() const {
    int64_t code = 0;
    auto v = json::Parse(body);
    if (v) (void)json::Get(*v, "errorCode", code);
    return static_cast<int>(code);
  }
};

// One libcurl handle: requests reuse its connection, as the client's do.
class Http {
 public:
  Http() : curl_(curl_easy_init()) {}
  ~Http() { curl_easy_cleanup(curl_); }
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // HTTPS: trusts the certificate authority of this PEM file only.
  void Trust(std::string ca_file) { ca_file_ = std::move(ca_file); }

  HttpReply Send(const std::string& method, const std::string& url, const std::string& body = "",
                 const std::vector<std::string>& headers = {}) {
    HttpReply r;
    // The reset clears the options of the previous request, such as its body, while libcurl keeps
    // the open connection for reuse.
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
    if (!ca_file_.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_file_.c_str());
    // Any method other than GET sends the body, even an empty one, with its length given
    // explicitly.
    if (method != "GET") {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // An empty "Expect:" header stops libcurl from waiting for a 100 Continue answer before it
    // sends the body.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    CURLcode rc = curl_easy_perform(curl_);
    curl_slist_free_all(list);
    // A transport failure marks the test failed but still returns, with status 0 when no answer
    // arrived.
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc) << " for " << method << " " << url;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
  }

 private:
  static size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    // Returning the full count tells libcurl the data was taken; any other count aborts the
    // transfer.
    return size * n;
  }
  CURL* curl_;
  std::string ca_file_;
};

class ApiSession {
 public:
  // Signs in; a failure fails the test (and leaves an unusable session).
  static ApiSession SignIn(Http& http, const std::string& base, const Service::Account& account) {
    ApiSession s;
    s.base_ = base;
    const std::string device = "e2eitemsdeviceabcdefghijkl";
    auto key = crypto::FindAccountKey(account.secretKey);
    if (!key) {
      ADD_FAILURE() << "bad secret key";
      return s;
    }
    // The lookup path carries the email, the account key's format and UUID, and a fixed device ID.
    const std::string lookup =
        base + "/api/v2/auth/" + account.email + "/" + (*key)->Format() + "/" + (*key)->UUID() + "/" + device;
    json::Value answer = Plain(http.Send("GET", lookup));
    // An unregistered device is registered under the lookup's session ID, and the lookup is
    // repeated to get a session for that device.
    if (Str(answer, "status") == "device-not-registered") {
      std::string record = R"({"uuid":")" + device +
                           R"(","clientName":"Quillon CLI","clientVersion":"041001","name":"e2e","model":"amd64",)"
                           R"x("osName":"Linux","osVersion":"6.1.0","userAgent":"Quillon CLI/041001 (linux)"})x";
      HttpReply reg =
          http.Send("POST", base + "/api/v1/device", record, {"X-Corvanta-Session-ID: " + Str(answer, "sessionID")});
      EXPECT_EQ(reg.status, 200) << reg.body;
      answer = Plain(http.Send("GET", lookup));
    }
    s.id_ = Str(answer, "sessionID");
    const json::Value* user_auth = json::Find(answer, "userAuth");
    if (user_auth == nullptr) {
      ADD_FAILURE() << "lookup without userAuth: " << json::Write(answer);
      return s;
    }
    auto auth = crypto::UserAuth::FromJSON(*user_auth);
    auto srp = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(account.email, account.password, *key,
                                                                          auth.value(), s.id_);
    json::Record a;
    a["sessionID"] = s.id_;
    a["userA"] = srp->HexA();
    // The SRP public value goes out unencrypted, and the answer's userB completes the exchange and
    // yields the raw session key.
    json::Value b =
        Plain(http.Send("POST", base + "/api/v1/auth", json::Write(a), {"X-Corvanta-Session-ID: " + s.id_}));
    EXPECT_TRUE(srp->SetB(Str(b, "userB")).has_value());
    s.key_ = srp->SessionRawKey().value();

    // clientVerifyHash is SHA-256 over 64 bytes: SHA-256 of accountKeyUuid followed by SHA-256 of
    // the session ID, encoded with base64::RawURLEncode.
    Bytes h = crypto::sha::Sha256(Str(answer, "accountKeyUuid"));
    Bytes sid = crypto::sha::Sha256(s.id_);
    h.insert(h.end(), sid.begin(), sid.end());
    json::Record verify;
    verify["sessionID"] = s.id_;
    verify["clientVerifyHash"] = base64::RawURLEncode(crypto::sha::Sha256(h));
    verify["client"] = "Quillon CLI/041001";
    // The verify body is the first one encrypted with the session key, and its answer must decrypt
    // with that key too.
    HttpReply v = http.Send("POST", base + "/api/v2/auth/verify", s.Encrypt(json::Write(verify)),
                            {"X-Corvanta-Session-ID: " + s.id_});
    EXPECT_EQ(v.status, 200) << v.body;
    EXPECT_TRUE(s.Decrypt(v.body).has_value()) << "the verify answer did not decrypt";
    return s;
  }

  // An in-session request with the next request ID; the answer decrypted
  // into `json` when it is a 200.
  HttpReply Call(Http& http, const std::string& method, const std::string& path, const std::string& plain_body = "") {
    // An empty plain body is sent empty, not encrypted.
    return CallRaw(http, method, path, plain_body.empty() ? "" : Encrypt(plain_body));
  }
  // The same with the body sent as it is (not encrypted).
  HttpReply CallRaw(Http& http, const std::string& method, const std::string& path, const std::string& body) {
    // IDs step by 1000 from 1000, so the first call uses 2000 and the next uses 3000.
    next_request_id_ += 1000;
    std::string rid = std::to_string(next_request_id_);
    // The MAC is computed over the full URL, base plus path, which is exactly the URL requested.
    auto mac = transport::computeRequestMAC(key_, MethodOf(method), base_ + path, id_, rid);
    HttpReply r = http.Send(method, base_ + path, body,
                            {"X-Corvanta-Session-ID: " + id_, "X-Corvanta-MAC: v1|" + rid + "|" + mac.value()});
    // Other statuses leave json null and keep the raw answer in body for inspection.
    if (r.status == 200) {
      auto plain = Decrypt(r.body);
      EXPECT_TRUE(plain.has_value()) << "answer to " << method << " " << path << " did not decrypt: " << r.body;
      if (plain) r.json = std::move(*plain);
    }
    return r;
  }
  HttpReply Get(Http& http, const std::string& path) { return Call(http, "GET", path); }

  // The signed-in user's keysets, unwrapped from the MUK down.
  crypto::KeySets KeySets(Http& http, const Service::Account& account) {
    crypto::KeySets out;
    HttpReply r = Get(http, "/api/v1/account/keysets");
    EXPECT_EQ(r.status, 200) << r.body;
    auto sealed = server::model::EncryptedKeySets::FromValue(r.json);
    if (!sealed) {
      ADD_FAILURE() << sealed.error().Text();
      return out;
    }
    // The keyset sealed by the master password is the only one opened with a key derived from the
    // email, the password and the account key.
    const server::model::EncryptedKeySet* master = sealed->EncryptedByMP();
    if (master == nullptr) {
      ADD_FAILURE() << "no master keyset";
      return out;
    }
    auto key = crypto::FindAccountKey(account.secretKey).value();
    auto muk = master->ComputeMUK(account.email, account.password, *key).value();
    out.push_back(master->DecryptWithSymmetricKey(crypto::NewSymmetricKey("mp", muk)).value());
    // Repeats passes until one adds nothing, and each pass opens every keyset whose encrypting
    // keyset is already open, so response order does not matter. For A sealing B sealing C, listed
    // as C then B, pass 1 adds B, pass 2 adds C and pass 3 stops. Keysets with no reachable parent
    // are left out.
    for (bool progress = true; progress;) {
      progress = false;
      for (const auto& ks : sealed->keysets) {
        if (out.KeySetWithKID(ks.uuid)) continue;
        auto by = out.KeySetWithKID(ks.encryptedBy);
        if (!by) continue;
        out.push_back(ks.DecryptWithKeyPairKey(by->KeyPair).value());
        progress = true;
      }
    }
    return out;
  }

  const std::string& Id() const { return id_; }

 private:
  // Empty when json::Get does not fill it, as for a missing field.
  static std::string Str(const json::Value& v, const char* name) {
    std::string s;
    (void)json::Get(v, name, s);
    return s;
  }
  static json::Value Plain(const HttpReply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = json::Parse(r.body);
    return v ? *v : json::Value();
  }
  static transport::Method MethodOf(const std::string& m) {
    if (m == "POST") return transport::Method::kPost;
    if (m == "PUT") return transport::Method::kPut;
    if (m == "DELETE") return transport::Method::kDelete;
    if (m == "PATCH") return transport::Method::kPatch;
    // Any other method text, including lower-case "post", maps to GET for the MAC.
    return transport::Method::kGet;
  }
  // The session key is rebuilt from the session ID and the raw key on each use.
  crypto::SymmetricKey Key() const { return crypto::NewSessionSymmetricKey(id_, key_); }
  std::string Encrypt(const std::string& plain) const { return Key().Encrypt(plain)->ToJSON(); }
  // Returns nullopt when the body is not a message, does not decrypt, or does not parse as JSON.
  std::optional<json::Value> Decrypt(const std::string& body) const {
    auto msg = crypto::jwk::InitJwkMessage(body);
    if (!msg) return std::nullopt;
    auto plain = Key().Decrypt(*msg);
    if (!plain) return std::nullopt;
    auto v = json::Parse(std::string(plain->begin(), plain->end()));
    if (!v) return std::nullopt;
    return *v;
  }

  std::string base_;
  std::string id_;
  Bytes key_;
  int64_t next_request_id_ = 1000;
};

}  // namespace zu::test
