// Admin commands that set what sign-in and the service answer: second
// factors, redirects, device status, the update answer, faults, session age.
#include <cstdio>

#include "admin/admin.hpp"
#include "http/faults.hpp"
#include "http/router.hpp"
#include "json/json.hpp"
#include "keys/keys.hpp"
#include "store/users.hpp"

namespace zu::service::admin {

namespace {

// Opens the database named by --db; each command opens its own connection.
Result<db::Db> OpenDb(const cli::Options& o) { return db::Db::Open(o.Get("db")); }

void PrintLine(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
}

// Prepares sql, lets bind set the parameters and runs the statement once; if preparing fails, bind
// is never called.
Status Run(db::Db& db, std::string_view sql, const std::function<void(db::Stmt&)>& bind) {
  auto st = db.Prepare(sql);
  if (!st) return std::unexpected(st.error());
  bind(*st);
  return st->Run();
}

// A Duo device list as the service stores it, checked for the member kinds
// the client reads.
Result<json::Value> ParseDuoDevices(const std::string& text) {
  auto parsed = json::Parse(text);
  if (!parsed) return Fail("--devices: " + parsed.error().Text());
  if (!parsed->is_array()) return Fail("--devices must be a JSON list");
  // Each entry must be an object whose device, type, name and number read as strings and whose
  // capabilities read as a list of strings; the first failure ends the check with its message.
  for (const auto& d : *parsed) {
    if (!d.is_object()) return Fail("--devices: every device must be a JSON object");
    for (const char* name : {"device", "type", "name", "number"}) {
      std::string s;
      if (auto st = json::Get(d, name, s); !st) return Fail("--devices: " + st.error().Text());
    }
    std::vector<std::string> caps;
    if (auto st = json::Get(d, "capabilities", caps); !st) return Fail("--devices: " + st.error().Text());
    std::string id;
    (void)json::Get(d, "device", id);
    if (id.empty()) return Fail("--devices: every device needs a \"device\" identifier");
  }
  // The parsed list is returned whole, so members beyond the five checked stay in it; AddDuo reads
  // only those five.
  return std::move(*parsed);
}

// Accepts letters, digits and the characters '.', '-', ':', '[' and ']'. So "host.example:8443"
// and "[::1]:80" pass, "host/path" and text with a blank fail, and empty text passes.
bool ValidHostText(const std::string& host) {
  if (host.empty()) return true;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Sets or replaces the user's TOTP secret and digit count, resets last_step, and prints the Base32
// secret together with the digits.
Result<int> AddTotp(const cli::Options& o) {
  auto digits = o.GetInt("digits", 6, 6, 8);
  if (!digits) return std::unexpected(digits.error());
  // GetInt only bounds the value to the range 6 to 8, so 7 has to be rejected here.
  if (*digits == 7) return Fail("--digits must be 6 or 8");
  Bytes secret;
  if (o.Has("secret")) {
    auto decoded = keys::Base32Decode(o.Get("secret"));
    if (!decoded) return Fail("--secret: " + decoded.error().Text());
    // 10 bytes are 80 bits, which at 5 bits per Base32 character is 16 characters.
    if (decoded->size() < 10) return Fail("--secret must hold at least 10 bytes (16 Base32 characters)");
    secret = std::move(*decoded);
  } else {
    // A generated secret is 20 bytes long, which is 32 Base32 characters.
    auto random = keys::Random(20);
    if (!random) return std::unexpected(random.error());
    secret = std::move(*random);
  }
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  // The secret stored and printed is the encoder's form of the decoded bytes, not the text given
  // to --secret.
  std::string encoded = keys::Base32Encode(secret);
  auto done = db::InTransaction(*db, [&]() -> Result<int> {
    auto user = store::RequireUser(*db, o.Get("email"));
    if (!user) return std::unexpected(user.error());
    // The upsert keeps one row per user, and last_step returns to 0 on a replace as well as on an
    // insert.
    auto st =
        Run(*db,
            "INSERT INTO totp(user_id, secret, digits, last_step) VALUES(?, ?, ?, 0) "
            "ON CONFLICT(user_id) DO UPDATE SET secret = excluded.secret, digits = excluded.digits, last_step = 0",
            [&](db::Stmt& s) { s.Bind(1, user->id).Bind(2, encoded).Bind(3, *digits); });
    if (!st) return std::unexpected(st.error());
    return 0;
  });
  if (!done) return done;
  json::Record out;
  out["secret"] = encoded;
  out["digits"] = *digits;
  PrintLine(json::Write(out));
  return 0;
}

// Prints the code for the user's stored secret at --time (default now, in seconds), shifted by
// --offset steps of 30 seconds.
Result<int> TotpCode(const cli::Options& o) {
  auto offset = o.GetInt("offset", 0, -1000000, 1000000);
  if (!offset) return std::unexpected(offset.error());
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  auto user = store::RequireUser(*db, o.Get("email"));
  if (!user) return std::unexpected(user.error());
  auto st = db->Prepare("SELECT secret, digits FROM totp WHERE user_id = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, user->id);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return Fail("the user " + o.Get("email") + " has no one-time password");
  auto secret = keys::Base32Decode(st->Text(0));
  if (!secret) return std::unexpected(secret.error());
  auto time = o.GetInt("time", store::NowMs() / 1000, 0, 1LL << 40);
  if (!time) return std::unexpected(time.error());
  // --time 1000000 gives step 33333, and --offset -1 turns it into 33332, the previous window.
  int64_t step = *time / 30 + *offset;
  // The digit count comes from the stored row, not from any option.
  auto code = keys::TotpCode(*secret, step, static_cast<int>(st->Int(1)));
  if (!code) return std::unexpected(code.error());
  PrintLine(*code);
  return 0;
}

// Sets what the Duo check answers for this user and replaces the user's whole device list, both in
// one transaction.
Result<int> AddDuo(const cli::Options& o) {
  std::string result = o.Get("result", "auth");
  if (result != "auth" && result != "deny" && result != "enroll") return Fail("--result must be auth, deny or enroll");
  std::string push = o.Get("push", "allow");
  if (push != "allow" && push != "deny") return Fail("--push must be allow or deny");
  auto checks = o.GetInt("checks", 0, 0, 1000);
  if (!checks) return std::unexpected(checks.error());
  std::string devices_text =
      o.Get("devices",
            R"([{"device":"DPHONE1","type":"phone","name":"Phone","number":"XXX-XXX-0001","capabilities":["push"]}])");
  auto devices = ParseDuoDevices(devices_text);
  if (!devices) return std::unexpected(devices.error());
  // The default message is "Account is active" for auth and empty for deny and enroll;
  // --status-message overrides either default.
  std::string message = o.Get("status-message", result == "auth" ? "Account is active" : "");
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  return db::InTransaction(*db, [&]() -> Result<int> {
    auto user = store::RequireUser(*db, o.Get("email"));
    if (!user) return std::unexpected(user.error());
    auto st = Run(*db,
                  "INSERT INTO duo(user_id, result, status_message, enroll_url, checks, push_result) "
                  "VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET result = excluded.result, "
                  "status_message = excluded.status_message, enroll_url = excluded.enroll_url, "
                  "checks = excluded.checks, push_result = excluded.push_result",
                  [&](db::Stmt& s) {
                    s.Bind(1, user->id).Bind(2, result).Bind(3, message).Bind(4, o.Get("enroll-url"));
                    s.Bind(5, *checks).Bind(6, push);
                  });
    if (!st) return std::unexpected(st.error());
    // All old devices are deleted before the new ones are inserted, so the stored list is exactly
    // --devices, or the single default phone when --devices is not given.
    st = Run(*db, "DELETE FROM duo_devices WHERE user_id = ?", [&](db::Stmt& s) { s.Bind(1, user->id); });
    if (!st) return std::unexpected(st.error());
    for (const auto& d : *devices) {
      std::string id, type, name, number;
      std::vector<std::string> caps;
      (void)json::Get(d, "device", id);
      (void)json::Get(d, "type", type);
      (void)json::Get(d, "name", name);
      (void)json::Get(d, "number", number);
      (void)json::Get(d, "capabilities", caps);
      // The capabilities are stored as the text of a JSON list.
      json::Value caps_json = caps;
      st = Run(*db,
               "INSERT INTO duo_devices(user_id, device, type, name, number, capabilities) VALUES(?, ?, ?, ?, ?, ?)",
               [&](db::Stmt& s) {
                 s.Bind(1, user->id).Bind(2, id).Bind(3, type).Bind(4, name).Bind(5, number);
                 s.Bind(6, json::Write(caps_json));
               });
      if (!st) return std::unexpected(st.error());
    }
    return 0;
  });
}

// Changes any of the user's address, home host and home domain in one transaction; each change is
// applied only when its option is present.
Result<int> SetRedirect(const cli::Options& o) {
  if (!o.Has("new-email") && !o.Has("new-host") && !o.Has("new-domain")) {
    return Fail("give at least one of --new-email, --new-host, --new-domain");
  }
  std::string new_host = o.Get("new-host");
  if (!ValidHostText(new_host)) return Fail("--new-host is not a host name: " + new_host);
  std::string new_domain = o.Get("new-domain");
  // An empty value passes this check; "eu" passes, while "eu.example" fails.
  if (new_domain.find_first_of(".:/ ") != std::string::npos) return Fail("--new-domain must be one host label");
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  return db::InTransaction(*db, [&]() -> Result<int> {
    auto user = store::RequireUser(*db, o.Get("email"));
    if (!user) return std::unexpected(user.error());
    int64_t now = store::NowMs();
    if (o.Has("new-email")) {
      std::string new_email = o.Get("new-email");
      std::string new_key = store::EmailKey(new_email);
      if (new_key.empty()) return Fail("--new-email is empty");
      // Nothing changes when the new address has the same EmailKey as the current one.
      if (new_key != store::EmailKey(user->email)) {
        auto taken = store::FindUserByEmail(*db, new_email);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) return Fail("another user has the e-mail address " + new_email);
        // Any redirect keyed by the new address is removed, because that address now names this
        // user directly.
        auto st = Run(*db, "DELETE FROM email_redirects WHERE email_key = ?", [&](db::Stmt& s) { s.Bind(1, new_key); });
        if (!st) return std::unexpected(st.error());
        // The old address's key now redirects to this user, replacing any earlier target for that
        // key.
        st = Run(*db,
                 "INSERT INTO email_redirects(email_key, user_id) VALUES(?, ?) "
                 "ON CONFLICT(email_key) DO UPDATE SET user_id = excluded.user_id",
                 [&](db::Stmt& s) { s.Bind(1, store::EmailKey(user->email)).Bind(2, user->id); });
        if (!st) return std::unexpected(st.error());
        st = Run(*db, "UPDATE users SET email = ?, email_key = ?, updated_at = ? WHERE id = ?",
                 [&](db::Stmt& s) { s.Bind(1, new_email).Bind(2, new_key).Bind(3, now).Bind(4, user->id); });
        if (!st) return std::unexpected(st.error());
      }
    }
    if (o.Has("new-host")) {
      auto st = Run(*db, "UPDATE users SET home_host = ?, updated_at = ? WHERE id = ?",
                    [&](db::Stmt& s) { s.Bind(1, store::EmailKey(new_host)).Bind(2, now).Bind(3, user->id); });
      if (!st) return std::unexpected(st.error());
    }
    if (o.Has("new-domain")) {
      auto st = Run(*db, "UPDATE users SET home_domain = ?, updated_at = ? WHERE id = ?",
                    [&](db::Stmt& s) { s.Bind(1, store::EmailKey(new_domain)).Bind(2, now).Bind(3, user->id); });
      if (!st) return std::unexpected(st.error());
    }
    return 0;
  });
}

// Sets the user's device policy. Unless --new-devices is given, it then deletes or re-marks the
// user's devices: all of them, or only the one named by --device.
Result<int> SetDeviceStatus(const cli::Options& o) {
  std::string status = o.Get("status");
  if (status != "ok" && status != "device-not-registered" && status != "device-deleted") {
    return Fail("--status must be ok, device-not-registered or device-deleted");
  }
  bool sticky = o.Has("sticky");
  bool new_devices = o.Has("new-devices");
  // Valid combinations: ok alone; device-not-registered with or without --sticky; device-deleted
  // with --sticky, with --new-devices, or with neither.
  if (sticky && new_devices) return Fail("--sticky and --new-devices exclude each other");
  if (new_devices && status != "device-deleted") return Fail("--new-devices applies to device-deleted only");
  if (sticky && status == "ok") return Fail("--sticky applies to device-not-registered and device-deleted only");
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  return db::InTransaction(*db, [&]() -> Result<int> {
    auto user = store::RequireUser(*db, o.Get("email"));
    if (!user) return std::unexpected(user.error());
    // With neither flag the policy stays empty, so the update clears any earlier policy.
    std::string policy;
    if (sticky) policy = status == "device-deleted" ? store::kPolicyDeleted : store::kPolicyUnregistered;
    if (new_devices) policy = store::kPolicyRegisterDeleted;
    auto st = Run(*db, "UPDATE users SET device_policy = ? WHERE id = ?",
                  [&](db::Stmt& s) { s.Bind(1, policy).Bind(2, user->id); });
    if (!st) return std::unexpected(st.error());
    // --new-devices sets only the policy and leaves the existing device rows untouched.
    if (new_devices) return 0;
    std::string device = o.Get("device");
    // Numbered placeholders let the same bind code serve both clauses; ?2 is bound only when a
    // device was given.
    std::string where = device.empty() ? " WHERE user_id = ?1" : " WHERE user_id = ?1 AND uuid = ?2";
    std::string sql;
    // "Not registered" is expressed by removing the device rows; the other two statuses set the
    // status column to 'ok' or 'deleted'.
    if (status == "device-not-registered") {
      sql = "DELETE FROM devices" + where;
    } else {
      sql = std::string("UPDATE devices SET status = '") + (status == "ok" ? "ok" : "deleted") + "'" + where;
    }
    st = Run(*db, sql, [&](db::Stmt& s) {
      s.Bind(1, user->id);
      if (!device.empty()) s.Bind(2, device);
    });
    if (!st) return std::unexpected(st.error());
    return 0;
  });
}

// Stores --json as the update answer for one beta designation, or for the "*" fallback, replacing
// any earlier answer under the same key.
Result<int> SetUpdate(const cli::Options& o) {
  auto parsed = json::Parse(o.Get("json"));
  if (!parsed) return Fail("--json: " + parsed.error().Text());
  if (!parsed->is_object()) return Fail("--json must be a JSON object");
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  // "*" stands for every beta designation; a given designation (even empty)
  // is kept apart from it.
  std::string beta = o.Has("beta") ? "=" + o.Get("beta") : "*";
  return db::InTransaction(*db, [&]() -> Result<int> {
    auto st = Run(*db,
                  "INSERT INTO update_answers(beta, body) VALUES(?, ?) "
                  "ON CONFLICT(beta) DO UPDATE SET body = excluded.body",
                  [&](db::Stmt& s) { s.Bind(1, beta).Bind(2, o.Get("json")); });
    if (!st) return std::unexpected(st.error());
    return 0;
  });
}

// Adds one fault row for a method and path, holding status, body, remaining count, encrypt flag
// and damage. Repeated calls add more rows and do not replace earlier ones.
Result<int> SetFault(const cli::Options& o) {
  std::string method = o.Get("method", "*");
  // Upper-cased so that "get" and "GET" are stored alike; the default "*" is left unchanged.
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string damage = o.Get("damage");
  if (!damage.empty() && damage != http::kFlipByte && damage != http::kTruncate) {
    return Fail("--damage must be flip-byte or truncate");
  }
  if (damage.empty() && !o.Has("status")) return Fail("--status is required (unless --damage)");
  // When --damage is given without --status, the stored status is 200.
  auto status = o.GetInt("status", 200, 100, 599);
  if (!status) return std::unexpected(status.error());
  auto count = o.GetInt("count", 0, 1, 1000000);
  if (!count) return std::unexpected(count.error());
  std::string path = o.Get("path");
  if (path.empty() || path.front() != '/') return Fail("--path must begin with /");
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  return db::InTransaction(*db, [&]() -> Result<int> {
    auto st = Run(*db,
                  "INSERT INTO faults(method, path, status, body, remaining, encrypted, damage) "
                  "VALUES(?, ?, ?, ?, ?, ?, ?)",
                  [&](db::Stmt& s) {
                    s.Bind(1, method).Bind(2, path).Bind(3, *status).Bind(4, o.Get("body")).Bind(7, damage);
                    s.Bind(6, static_cast<int64_t>(o.Has("encrypt") ? 1 : 0));
                    // Without --count, the remaining column is left NULL.
                    if (o.Has("count")) {
                      s.Bind(5, *count);
                    } else {
                      s.BindNull(5);
                    }
                  });
    if (!st) return std::unexpected(st.error());
    return 0;
  });
}

// Removes every fault row with one statement, outside InTransaction.
Result<int> ClearFaults(const cli::Options& o) {
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  if (auto st = db->Exec("DELETE FROM faults"); !st) return std::unexpected(st.error());
  return 0;
}

Result<int> SetFileLimit(const cli::Options& o) {
  // Stored as decimal text under the meta key file_limit; 0 is accepted.
  auto bytes = o.GetInt("bytes", 0, 0, INT64_MAX);
  if (!bytes) return std::unexpected(bytes.error());
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  if (auto st = db->SetMeta("file_limit", std::to_string(*bytes)); !st) return std::unexpected(st.error());
  return 0;
}

// Moves every session's last_seen back by --minutes, converted to milliseconds: 90 minutes
// subtracts 5,400,000.
Result<int> AgeSessions(const cli::Options& o) {
  // The upper bound is ten years of minutes, 5,256,000, which as milliseconds is about 3.2e11 and
  // still fits in int64.
  auto minutes = o.GetInt("minutes", 0, 0, 10LL * 365 * 24 * 60);
  if (!minutes) return std::unexpected(minutes.error());
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  return db::InTransaction(*db, [&]() -> Result<int> {
    auto st = Run(*db, "UPDATE sessions SET last_seen = last_seen - ?",
                  [&](db::Stmt& s) { s.Bind(1, *minutes * 60 * 1000); });
    if (!st) return std::unexpected(st.error());
    return 0;
  });
}

// Prints the connections and requests counters, with 0 for any that is missing; counter rows with
// other names are skipped.
Result<int> Stats(const cli::Options& o) {
  auto db = OpenDb(o);
  if (!db) return std::unexpected(db.error());
  json::Record out;
  out["connections"] = 0;
  out["requests"] = 0;
  auto st = db->Prepare("SELECT name, value FROM counters");
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string name = st->Text(0);
    if (out.contains(name)) out[name] = st->Int(1);
  }
  PrintLine(json::Write(out));
  return 0;
}

}  // namespace zu::service::admin
