// The sign-in exchange, server side: lookup, device registration and
// reauthorisation, SRP, verify, the second factor (one-time password or Duo
// push) and sign-out. The service holds the SRP verifier, never a password.
#include <algorithm>

#include "api/routes.hpp"
#include "http/session.hpp"
#include "json/json.hpp"
#include "keys/keys.hpp"
#include "store/users.hpp"

namespace zu::service::api {

namespace {

using http::Context;
using http::HResult;
using http::Reply;

// Parameters the service answers for an e-mail address it does not know, so
// that a lookup does not tell which addresses have accounts.
constexpr const char* kDecoyMethod = "SRPg-4096";
// Together with kDecoyMethod, this is the algorithm and iteration count an unknown address reports
// in userAuth. Its salt is derived per address in Lookup, so repeated lookups of one address
// agree.
constexpr const char* kDecoyAlg = "PBES2g-HS256";
constexpr int64_t kDecoyIterations = 100000;
// Wrong one-time passwords a session may send before it is ended.
constexpr int64_t kMaxMfaFailures = 5;

// A plain JSON error that is not encrypted. It carries the service's own error code beside the
// HTTP status, and the second-factor steps use it for answers the client reads by code.
Reply ErrorReply(int status, int code, const std::string& message) {
  return Reply{status, "application/json", http::ErrorBody(code, message)};
}

// Stricter than IsIdentifier: only characters std::isalnum accepts, so lookup refuses path values
// that contain '-' or '_'.
bool ValidIdentifier(const std::string& s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first label of a Host header value ("team.example.com:8443" -> "team").
std::string FirstLabel(const std::string& host) {
  // Lowering first makes the label case-insensitive: "Team.Local:80" gives "team". A host with no
  // dot or colon comes back whole.
  std::string h = Lower(host);
  size_t end = h.find_first_of(".:");
  return end == std::string::npos ? h : h.substr(0, end);
}

// Steps before key agreement send plain JSON; once a session key exists, DecryptBody is used
// instead.
HResult<json::Value> PlainBody(const Context& ctx) {
  auto value = json::Parse(ctx.req.body);
  if (!value) return http::BadRequest("The request body is not valid JSON.");
  if (!value->is_object()) return http::BadRequest("The request body is not a JSON object.");
  return std::move(*value);
}

HResult<std::string> GetText(const json::Value& obj, const char* name) {
  std::string out;
  if (auto st = json::Get(obj, name, out); !st) return http::BadRequest(st.error().Text());
  return out;
}

// The bind callback runs between Prepare and Run; if Prepare fails it is never called.
Status Exec(db::Db& db, std::string_view sql, const std::function<void(db::Stmt&)>& bind) {
  auto st = db.Prepare(sql);
  if (!st) return std::unexpected(st.error());
  bind(*st);
  return st->Run();
}

// Made on first use and kept in the meta table, so each later lookup, including one after a
// restart, derives the same decoy salt for an address. The secret is 32 random bytes in base64url.
Result<std::string> DecoySecret(db::Db& db) {
  auto existing = db.GetMeta("decoy_secret");
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;
  auto random = keys::Random(32);
  if (!random) return std::unexpected(random.error());
  std::string secret = keys::Base64Url(*random);
  if (auto st = db.SetMeta("decoy_secret", secret); !st) return std::unexpected(st.error());
  return secret;
}

// Session IDs are short UUIDs in upper case.
Result<std::string> NewSessionId() {
  auto id = keys::NewShortUUID();
  if (!id) return id;
  std::string upper = *id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Each new session starts in the looked-up state, with its created and last-seen times both set to
// now. A null user_id marks the session of an unknown address, which the later steps carry along
// like a real one.
HResult<std::string> CreateSession(Context& ctx, std::optional<int64_t> user_id, const std::string& device_uuid) {
  auto id = NewSessionId();
  if (!id) return http::Internal(id.error());
  auto st = Exec(ctx.db,
                 "INSERT INTO sessions(uuid, user_id, device_uuid, state, created_at, last_seen) "
                 "VALUES(?, ?, ?, ?, ?, ?)",
                 [&](db::Stmt& s) {
                   s.Bind(1, *id);
                   if (user_id) {
                     s.Bind(2, *user_id);
                   } else {
                     s.BindNull(2);
                   }
                   s.Bind(3, device_uuid).Bind(4, http::kStateLookedUp).Bind(5, ctx.now_ms).Bind(6, ctx.now_ms);
                 });
  if (!st) return http::Internal(st.error());
  return *id;
}

json::Record UserAuthJson(const std::string& method, const std::string& alg, int64_t iterations,
                          const std::string& salt) {
  json::Record auth;
  auth["method"] = method;
  auth["alg"] = alg;
  auth["iterations"] = iterations;
  auth["salt"] = salt;
  return auth;
}

// What a lookup reports for the user's device.
HResult<std::string> DeviceStatus(Context& ctx, const store::User& user, const std::string& device_uuid) {
  // The user's device policy overrides the device row: an unregistered or deleted policy answers
  // that status whatever the row says. Otherwise a missing row reads as not registered, and a row
  // whose status is "deleted" reads as deleted.
  if (user.device_policy == store::kPolicyUnregistered) return std::string("device-not-registered");
  if (user.device_policy == store::kPolicyDeleted) return std::string("device-deleted");
  auto device = store::FindDevice(ctx.db, user.id, device_uuid);
  if (!device) return http::Internal(device.error());
  if (!*device) return std::string("device-not-registered");
  if ((*device)->status == "deleted") return std::string("device-deleted");
  return std::string("ok");
}

// Answers in one of four ways: the address the user moved to, the host or domain the account moved
// to, a decoy session, or a real session with the stored SRP parameters. Only the first two create
// no session.
HResult<Reply> Lookup(Context& ctx) {
  const std::string& email = ctx.req.Param("email");
  const std::string& format = ctx.req.Param("format");
  const std::string& key_uuid = ctx.req.Param("keyUUID");
  const std::string& device_uuid = ctx.req.Param("deviceUUID");
  // All four path values are checked before any database work, and 320 bounds the address length.
  if (email.empty() || email.size() > 320) return http::BadRequest("Invalid e-mail address.");
  if (!ValidIdentifier(device_uuid)) return http::BadRequest("Invalid device identifier.");
  if (!ValidIdentifier(key_uuid) || !ValidIdentifier(format)) return http::BadRequest("Invalid account key.");
  // Expired sessions are cleared here, on the route that creates sessions.
  if (auto st = http::PurgeExpiredSessions(ctx.db, ctx.now_ms); !st) return http::Internal(st.error());

  auto user = store::FindUserByEmail(ctx.db, email);
  if (!user) return http::Internal(user.error());
  json::Record answer;
  if (!*user) {
    // An address the user has left answers with the current address and no session.
    auto moved = store::FindUserByOldEmail(ctx.db, email);
    if (!moved) return http::Internal(moved.error());
    if (*moved) {
      answer["status"] = "ok";
      answer["newEmail"] = (*moved)->email;
      return Reply::Json(json::Write(answer));
    }
    // An unknown address gets the same kind of answer as a known one; the
    // sign-in then fails where a wrong password fails.
    auto secret = DecoySecret(ctx.db);
    if (!secret) return http::Internal(secret.error());
    // The decoy salt is an HMAC of the address key under the decoy secret, cut to 16 bytes. The
    // same address therefore gets the same salt on every lookup, and different addresses get
    // different salts, as real ones would.
    auto mac = keys::Hmac256(ToBytes(*secret), "salt|" + store::EmailKey(email));
    if (!mac) return http::Internal(mac.error());
    // The decoy answer echoes the client's own key format and UUID and gets a real session, so it
    // has the shape of a known user's answer.
    auto session = CreateSession(ctx, std::nullopt, device_uuid);
    if (!session) return std::unexpected(session.error());
    answer["status"] = "ok";
    answer["sessionID"] = *session;
    answer["accountKeyFormat"] = format;
    answer["accountKeyUuid"] = key_uuid;
    answer["userAuth"] = UserAuthJson(kDecoyMethod, kDecoyAlg, kDecoyIterations,
                                      keys::Base64Url(Bytes(mac->begin(), mac->begin() + 16)));
    return Reply::Json(json::Write(answer));
  }
  const store::User& u = **user;

  // An account that moved answers lookups on other hosts with its new place.
  std::string host = Lower(ctx.req.host);
  // With a home host set, the whole lowered Host must equal it. Otherwise, with a home domain set,
  // only the first label is compared, so "team.local:80" matches "team". With neither set, the
  // user is never away.
  bool away = !u.home_host.empty() ? host != u.home_host : !u.home_domain.empty() && FirstLabel(host) != u.home_domain;
  if (away) {
    answer["status"] = "ok";
    if (!u.home_domain.empty()) answer["newDomain"] = u.home_domain;
    if (!u.home_host.empty()) answer["newHost"] = u.home_host;
    return Reply::Json(json::Write(answer));
  }

  // A session is made even for a device that is not registered or is deleted. The status tells the
  // client which step comes next, and Auth refuses until it reads "ok".
  auto status = DeviceStatus(ctx, u, device_uuid);
  if (!status) return std::unexpected(status.error());
  auto session = CreateSession(ctx, u.id, device_uuid);
  if (!session) return std::unexpected(session.error());
  answer["status"] = *status;
  answer["sessionID"] = *session;
  answer["accountKeyFormat"] = u.account_key_format;
  answer["accountKeyUuid"] = u.account_key_uuid;
  answer["userAuth"] = UserAuthJson(u.srp_method, u.srp_alg, u.srp_iterations, u.srp_salt);
  return Reply::Json(json::Write(answer));
}

// Each sign-in step runs from exactly one state, so a client cannot skip ahead; for example,
// Verify needs the key-agreed state that only Auth sets.
HResult<void> RequireState(const http::Session& s, const char* state) {
  if (s.state != state) return http::Unauthorized("Invalid session state.");
  return {};
}

// The uuid in the body must be the device that the lookup named. A decoy session gets the same
// empty success and nothing is stored.
HResult<Reply> RegisterDevice(Context& ctx) {
  http::Session& s = *ctx.session;
  if (auto r = RequireState(s, http::kStateLookedUp); !r) return std::unexpected(r.error());
  auto body = PlainBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto uuid = GetText(*body, "uuid");
  if (!uuid) return std::unexpected(uuid.error());
  if (*uuid != s.device_uuid) return http::BadRequest("The device does not match the session.");
  if (!s.user_id) return Reply::Json("{}");
  auto user = store::FindUserById(ctx.db, *s.user_id);
  if (!user) return http::Internal(user.error());
  if (!*user) return http::Unauthorized("Invalid session.");
  // A new row starts as "deleted" when the user's policy asks for that, and as "ok" otherwise.
  std::string status = (*user)->device_policy == store::kPolicyRegisterDeleted ? "deleted" : "ok";
  // A device that is already known keeps its status: a deleted device has to
  // be reauthorized, not registered again.
  auto st = Exec(ctx.db,
                 "INSERT INTO devices(user_id, uuid, status, record, created_at) VALUES(?, ?, ?, ?, ?) "
                 "ON CONFLICT(user_id, uuid) DO UPDATE SET record = excluded.record",
                 [&](db::Stmt& q) {
                   // On a conflict only the record is replaced, so created_at also keeps its first
                   // value.
                   q.Bind(1, *s.user_id).Bind(2, *uuid).Bind(3, status).Bind(4, json::Write(*body));
                   q.Bind(5, ctx.now_ms);
                 });
  if (!st) return http::Internal(st.error());
  return Reply::Json("{}");
}

// Puts a known device back to "ok", which is the way out of the deleted status that registration
// keeps. A user's deleted or unregistered policy still overrides the row in DeviceStatus.
HResult<Reply> ReauthorizeDevice(Context& ctx) {
  http::Session& s = *ctx.session;
  if (auto r = RequireState(s, http::kStateLookedUp); !r) return std::unexpected(r.error());
  if (ctx.req.Param("uuid") != s.device_uuid) return http::BadRequest("The device does not match the session.");
  if (!s.user_id) return Reply::Json("{}");
  auto device = store::FindDevice(ctx.db, *s.user_id, s.device_uuid);
  if (!device) return http::Internal(device.error());
  if (!*device) return http::NotFound("Unknown device.");
  auto st =
      Exec(ctx.db, "UPDATE devices SET status = 'ok' WHERE id = ?", [&](db::Stmt& q) { q.Bind(1, (*device)->id); });
  if (!st) return http::Internal(st.error());
  return Reply::Json("{}");
}

// The first half of SRP: takes the client's public value A and answers B, after which both sides
// can derive the session key. The body must name this session, and A must be 1 to 4096 characters.
HResult<Reply> Auth(Context& ctx) {
  http::Session& s = *ctx.session;
  if (auto r = RequireState(s, http::kStateLookedUp); !r) return std::unexpected(r.error());
  auto body = PlainBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto session_id = GetText(*body, "sessionID");
  if (!session_id) return std::unexpected(session_id.error());
  auto user_a = GetText(*body, "userA");
  if (!user_a) return std::unexpected(user_a.error());
  if (*session_id != s.uuid) return http::BadRequest("The session does not match.");
  if (user_a->empty() || user_a->size() > 4096) return http::BadRequest("Invalid SRP value.");

  // A decoy session runs the same exchange against a verifier made for the decoy method, so its
  // answer looks like a real one and the failure comes only at verify.
  std::string method = kDecoyMethod;
  std::string verifier;
  if (s.user_id) {
    auto user = store::FindUserById(ctx.db, *s.user_id);
    if (!user) return http::Internal(user.error());
    if (!*user) return http::Unauthorized("Invalid session.");
    auto status = DeviceStatus(ctx, **user, s.device_uuid);
    if (!status) return std::unexpected(status.error());
    if (*status != "ok") return http::Unauthorized("The device is not registered.");
    method = (*user)->srp_method;
    verifier = (*user)->srp_verifier;
  } else {
    auto decoy = keys::DecoyVerifier(method);
    if (!decoy) return http::Internal(decoy.error());
    verifier = *decoy;
  }
  // An A that the exchange rejects is a bad request, not a failed sign-in, and the session stays
  // looked-up, so another Auth may follow.
  auto exchange = keys::SrpServerExchange(method, verifier, s.uuid, *user_a);
  if (!exchange) return http::BadRequest("Invalid SRP value: " + exchange.error().Text());
  // Storing the key and moving to key-agreed makes RequireState refuse a second Auth on this
  // session.
  s.key = std::move(exchange->session_key);
  s.state = http::kStateKeyAgreed;
  if (auto st = http::SaveSession(ctx.db, s); !st) return http::Internal(st.error());
  json::Record answer;
  answer["sessionID"] = s.uuid;
  answer["userB"] = exchange->hex_b;
  return Reply::Json(json::Write(answer));
}

// The second-factor offer for a user, or null when none is required.
HResult<json::Record> MfaOffer(Context& ctx, int64_t user_id) {
  // Starts as an empty object, which Verify reads as no second factor. Each configured factor adds
  // its own member, so a user can be offered both.
  json::Record mfa = json::Record::object();
  auto totp = ctx.db.Prepare("SELECT digits FROM totp WHERE user_id = ?");
  if (!totp) return http::Internal(totp.error());
  totp->Bind(1, user_id);
  auto row = totp->Step();
  if (!row) return http::Internal(row.error());
  // Only the first totp row of the user is read.
  if (*row) {
    json::Record t;
    t["enabled"] = true;
    t["digits"] = totp->Int(0);
    mfa["totp"] = t;
  }
  auto duo = ctx.db.Prepare("SELECT result, status_message, enroll_url FROM duo WHERE user_id = ?");
  if (!duo) return http::Internal(duo.error());
  duo->Bind(1, user_id);
  row = duo->Step();
  if (!row) return http::Internal(row.error());
  // The push offer is rebuilt from the stored preauth result, status message and enrollment link,
  // plus the user's devices in row order, and wrapped under a response with stat "OK".
  if (*row) {
    json::Record response;
    response["result"] = duo->Text(0);
    response["statusMessage"] = duo->Text(1);
    response["enrollPortalURL"] = duo->Text(2);
    json::Record devices = json::Record::array();
    auto list = ctx.db.Prepare(
        "SELECT device, type, name, number, capabilities FROM duo_devices WHERE user_id = ? ORDER BY id");
    if (!list) return http::Internal(list.error());
    list->Bind(1, user_id);
    for (;;) {
      auto r = list->Step();
      if (!r) return http::Internal(r.error());
      if (!*r) break;
      json::Record d;
      d["device"] = list->Text(0);
      d["type"] = list->Text(1);
      d["name"] = list->Text(2);
      d["number"] = list->Text(3);
      // A device whose stored capabilities do not parse gets an empty list instead of failing the
      // whole offer.
      auto caps = json::ParseRecord(list->Text(4));
      d["capabilities"] = caps ? *caps : json::Record::array();
      devices.push_back(std::move(d));
    }
    response["devices"] = std::move(devices);
    json::Record preauth;
    preauth["stat"] = "OK";
    preauth["response"] = std::move(response);
    auto sig = keys::NewShortUUID();
    if (!sig) return http::Internal(sig.error());
    json::Record d;
    d["enabled"] = true;
    d["host"] = "duo.invalid";
    // A fresh short UUID after "TX|" on each offer.
    d["sigRequest"] = "TX|" + *sig;
    d["preauth"] = std::move(preauth);
    mfa["duo"] = std::move(d);
  }
  return mfa;
}

HResult<Reply> Verify(Context& ctx) {
  http::Session& s = *ctx.session;
  if (auto r = RequireState(s, http::kStateKeyAgreed); !r) return std::unexpected(r.error());

  std::optional<store::User> user;
  if (s.user_id) {
    auto found = store::FindUserById(ctx.db, *s.user_id);
    if (!found) return http::Internal(found.error());
    user = *found;
  }
  // For a decoy session, or a user row that has vanished, the account key UUID is empty. Both
  // hashes are still computed so that the failure answer below has the usual shape.
  std::string expected_client = keys::ClientVerifyHash(user ? user->account_key_uuid : std::string(), s.uuid);
  std::string server_hash = keys::ServerVerifyHash(s.uuid, expected_client);

  // A request that does not decrypt (wrong password or secret key) or names
  // another verify hash ends the session. The answer is encrypted with the
  // service's key, which such a client cannot decrypt, and says nothing.
  auto fail = [&]() -> HResult<Reply> {
    s.state = http::kStateFailed;
    if (auto st = http::SaveSession(ctx.db, s); !st) return http::Internal(st.error());
    json::Record answer;
    answer["serverVerifyHash"] = server_hash;
    return http::EncryptedReply(s, json::Write(answer));
  };
  // A session without a user always fails here, without the body even being decrypted, and ends in
  // the failed state.
  if (!user) return fail();
  auto plain = keys::DecryptFromSession(s.key, s.uuid, ctx.req.body);
  if (!plain) return fail();
  auto body = json::Parse(*plain);
  if (!body || !body->is_object()) return fail();
  std::string session_id, client_hash;
  if (!json::Get(*body, "sessionID", session_id) || !json::Get(*body, "clientVerifyHash", client_hash)) return fail();
  // The client hash is compared in constant time.
  if (session_id != s.uuid || !keys::ConstantTimeEquals(client_hash, expected_client)) return fail();

  // The device record of the verify request describes the device now in use.
  json::Value device;
  // Without a device object the row is left alone; an update that matches no row changes nothing.
  if (json::Get(*body, "device", device) && device.is_object()) {
    auto st = Exec(ctx.db, "UPDATE devices SET record = ?, last_auth_at = ? WHERE user_id = ? AND uuid = ?",
                   [&](db::Stmt& q) {
                     q.Bind(1, json::Write(device)).Bind(2, ctx.now_ms).Bind(3, user->id).Bind(4, s.device_uuid);
                   });
    if (!st) return http::Internal(st.error());
  }

  auto mfa = MfaOffer(ctx, user->id);
  if (!mfa) return std::unexpected(mfa.error());
  auto notifier = keys::NewShortUUID();
  if (!notifier) return http::Internal(notifier.error());
  json::Record answer;
  answer["notifier"] = *notifier;
  answer["accountUuid"] = user->account_uuid;
  answer["userUuid"] = user->uuid;
  if (!mfa->empty()) answer["mfa"] = *mfa;
  answer["serverVerifyHash"] = server_hash;
  // With no second factor the session is authenticated now. Otherwise it waits in the pending
  // state that Mfa and both push routes require.
  s.state = mfa->empty() ? http::kStateAuthenticated : http::kStateMfaPending;
  if (auto st = http::SaveSession(ctx.db, s); !st) return http::Internal(st.error());
  return http::EncryptedReply(s, json::Write(answer));
}

// Reads the one-time password from totp.code in the encrypted body. A missing totp object leaves
// the code empty, and it then goes through the same length check and counting as any wrong code.
HResult<Reply> Mfa(Context& ctx) {
  http::Session& s = *ctx.session;
  if (auto r = RequireState(s, http::kStateMfaPending); !r) return std::unexpected(r.error());
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto session_id = GetText(*body, "sessionID");
  if (!session_id) return std::unexpected(session_id.error());
  if (*session_id != s.uuid) return http::BadRequest("The session does not match.");
  std::string code;
  if (const json::Value* totp = json::Find(*body, "totp"); totp != nullptr && totp->is_object()) {
    if (auto st = json::Get(*totp, "code", code); !st) return http::BadRequest(st.error().Text());
  }

  auto st = ctx.db.Prepare("SELECT secret, digits, last_step FROM totp WHERE user_id = ?");
  if (!st) return http::Internal(st.error());
  st->Bind(1, s.user_id.value_or(0));
  auto row = st->Step();
  if (!row) return http::Internal(row.error());
  if (!*row) return http::BadRequest("No one-time password is set up for this user.");
  auto secret = keys::Base32Decode(st->Text(0));
  if (!secret) return http::Internal(secret.error());
  int digits = static_cast<int>(st->Int(1));
  int64_t last_step = st->Int(2);

  // RFC 6238 with one step of clock drift either way; a code that was
  // already accepted is not accepted again.
  int64_t now_step = ctx.now_ms / 1000 / 30;
  std::optional<int64_t> matched;
  // A code of the wrong length skips the comparison and counts as a failure.
  if (static_cast<int>(code.size()) == digits) {
    for (int64_t step = now_step - 1; step <= now_step + 1; ++step) {
      auto expected = keys::TotpCode(*secret, step, digits);
      if (!expected) return http::Internal(expected.error());
      // step > last_step refuses a reused code and any older one. The loop always runs all three
      // steps and keeps the last match, so the step that gets stored is the highest one that
      // matched.
      if (step > last_step && keys::ConstantTimeEquals(*expected, code)) matched = step;
    }
  }
  // Each wrong code is counted on the session, and the fifth moves it to failed, after which
  // RequireState refuses more tries. The refusal is a plain error with code 102.
  if (!matched) {
    s.mfa_failures += 1;
    if (s.mfa_failures >= kMaxMfaFailures) s.state = http::kStateFailed;
    if (auto r = http::SaveSession(ctx.db, s); !r) return http::Internal(r.error());
    return ErrorReply(401, 102, "Incorrect one-time password.");
  }
  // Storing the matched step keeps this code and every earlier one from being accepted again.
  auto upd = Exec(ctx.db, "UPDATE totp SET last_step = ? WHERE user_id = ?",
                  [&](db::Stmt& q) { q.Bind(1, *matched).Bind(2, *s.user_id); });
  if (!upd) return http::Internal(upd.error());
  s.state = http::kStateAuthenticated;
  if (auto r = http::SaveSession(ctx.db, s); !r) return http::Internal(r.error());
  // A fresh random secret goes back to the client; this handler does not store it.
  auto dsecret = keys::Random(32);
  if (!dsecret) return http::Internal(dsecret.error());
  json::Record answer;
  answer["dsecret"] = keys::Base64Url(*dsecret);
  return http::EncryptedReply(s, json::Write(answer));
}

// Starts a push transaction. The user's configuration row must have result "auth", and the named
// device must list the requested method among its capabilities. The transaction copies the
// configured number of checks and the outcome that DuoCheck will later report.
HResult<Reply> Duo(Context& ctx) {
  http::Session& s = *ctx.session;
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto device_id = GetText(*body, "deviceID");
  if (!device_id) return std::unexpected(device_id.error());
  auto method = GetText(*body, "method");
  if (!method) return std::unexpected(method.error());

  auto conf = ctx.db.Prepare("SELECT result, checks, push_result FROM duo WHERE user_id = ?");
  if (!conf) return http::Internal(conf.error());
  conf->Bind(1, s.user_id.value_or(0));
  auto row = conf->Step();
  if (!row) return http::Internal(row.error());
  if (!*row || conf->Text(0) != "auth") return http::Forbidden("Duo is not available for this user.");
  int64_t checks = conf->Int(1);
  std::string push_result = conf->Text(2);

  auto dev = ctx.db.Prepare("SELECT capabilities FROM duo_devices WHERE user_id = ? AND device = ?");
  if (!dev) return http::Internal(dev.error());
  dev->Bind(1, *s.user_id).Bind(2, *device_id);
  row = dev->Step();
  if (!row) return http::Internal(row.error());
  if (!*row) return http::BadRequest("Unknown Duo device.");
  auto caps = json::Parse(dev->Text(0));
  // Capabilities that do not parse, or are not an array, count as not supporting the method.
  bool capable = caps && caps->is_array() && std::find(caps->begin(), caps->end(), json::Value(*method)) != caps->end();
  if (!capable) return http::BadRequest("The Duo device does not support " + *method + ".");

  auto txid = keys::NewShortUUID();
  if (!txid) return http::Internal(txid.error());
  // The transaction is tied to the session's row ID, so only checks from this session find it.
  auto st = Exec(ctx.db, "INSERT INTO duo_transactions(txid, session_id, checks_left, result) VALUES(?, ?, ?, ?)",
                 [&](db::Stmt& q) { q.Bind(1, *txid).Bind(2, s.id).Bind(3, checks).Bind(4, push_result); });
  if (!st) return http::Internal(st.error());
  json::Record answer;
  answer["txid"] = *txid;
  return http::EncryptedReply(s, json::Write(answer));
}

// While checks_left is positive, each check answers "waiting" and spends one. The check that finds
// zero deletes the transaction and reports the stored outcome. With checks 2, the first two checks
// wait and the third decides.
HResult<Reply> DuoCheck(Context& ctx) {
  http::Session& s = *ctx.session;
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto session_id = GetText(*body, "sessionID");
  if (!session_id) return std::unexpected(session_id.error());
  auto txid = GetText(*body, "txid");
  if (!txid) return std::unexpected(txid.error());
  if (*session_id != s.uuid) return http::BadRequest("The session does not match.");

  auto tx = ctx.db.Prepare("SELECT checks_left, result FROM duo_transactions WHERE txid = ? AND session_id = ?");
  if (!tx) return http::Internal(tx.error());
  tx->Bind(1, *txid).Bind(2, s.id);
  auto row = tx->Step();
  if (!row) return http::Internal(row.error());
  if (!*row) return http::BadRequest("Unknown Duo transaction.");
  int64_t checks_left = tx->Int(0);
  std::string result = tx->Text(1);

  json::Record answer;
  if (checks_left > 0) {
    auto st = Exec(ctx.db, "UPDATE duo_transactions SET checks_left = checks_left - 1 WHERE txid = ?",
                   [&](db::Stmt& q) { q.Bind(1, *txid); });
    if (!st) return http::Internal(st.error());
    answer["result"] = "waiting";
    answer["status"] = "pushed";
    answer["message"] = "Pushed a login request to your device...";
    return http::EncryptedReply(s, json::Write(answer));
  }
  auto st = Exec(ctx.db, "DELETE FROM duo_transactions WHERE txid = ?", [&](db::Stmt& q) { q.Bind(1, *txid); });
  if (!st) return http::Internal(st.error());
  // Any stored outcome other than "allow" fails the session and answers 403 with code 101.
  if (result != "allow") {
    s.state = http::kStateFailed;
    if (auto r = http::SaveSession(ctx.db, s); !r) return http::Internal(r.error());
    return ErrorReply(403, 101, "Login request denied.");
  }
  s.state = http::kStateAuthenticated;
  if (auto r = http::SaveSession(ctx.db, s); !r) return http::Internal(r.error());
  answer["result"] = "allow";
  answer["status"] = "allow";
  answer["message"] = "Success. Logging you in...";
  return http::EncryptedReply(s, json::Write(answer));
}

// The answer is built before the session row is deleted. If the delete fails, the client gets an
// internal error instead of that answer.
HResult<Reply> Signout(Context& ctx) {
  http::Session& s = *ctx.session;
  auto reply = http::EncryptedReply(s, "{}");
  if (!reply) return reply;
  auto st = Exec(ctx.db, "DELETE FROM sessions WHERE id = ?", [&](db::Stmt& q) { q.Bind(1, s.id); });
  if (!st) return http::Internal(st.error());
  return reply;
}

}  // namespace

// Lookup is public and takes a path with or without a trailing user UUID, which it does not read.
// The other sign-in steps use Signin access and check their own state with RequireState. The push
// routes instead let the route table require the pending state, and sign-out needs any session.
void AddSigninRoutes(http::RouteTable& routes) {
  using http::Access;
  routes.Add({"GET", "/api/v2/auth/{email}/{format}/{keyUUID}/{deviceUUID}", Access::Public, {}, Lookup});
  routes.Add({"GET", "/api/v2/auth/{email}/{format}/{keyUUID}/{deviceUUID}/{userUUID}", Access::Public, {}, Lookup});
  routes.Add({"POST", "/api/v1/device", Access::Signin, {}, RegisterDevice});
  routes.Add({"PUT", "/api/v1/device/{uuid}/reauthorize", Access::Signin, {}, ReauthorizeDevice});
  routes.Add({"POST", "/api/v1/auth", Access::Signin, {}, Auth});
  routes.Add({"POST", "/api/v2/auth/verify", Access::Signin, {}, Verify});
  routes.Add({"POST", "/api/v1/auth/mfa", Access::Signin, {}, Mfa});
  routes.Add({"POST", "/api/v1/auth/duo", Access::Session, {http::kStateMfaPending}, Duo});
  routes.Add({"POST", "/api/v1/auth/duo/check", Access::Session, {http::kStateMfaPending}, DuoCheck});
  routes.Add({"PUT", "/api/v1/session/signout", Access::Session, {}, Signout});
}

}  // namespace zu::service::api
