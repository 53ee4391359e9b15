/*
 * Looks up users by normalized e-mail, by id or by an old redirected address, and finds a user's
 * devices. All user lookups go through one shared SELECT joined with the account, so every User
 * carries its account UUID. QueryUser appends a WHERE clause or extra join to that SELECT and
 * reads only the first row.
 */
#include "store/users.hpp"

#include <chrono>

namespace zu::service::store {

namespace {

// Ends with a space so QueryUser can append a clause directly. The column order is what ReadUser
// reads by index, so the two must change together.
constexpr const char* kUserSelect =
    "SELECT u.id, u.account_id, a.uuid, u.uuid, u.email, u.first_name, u.last_name, u.state, u.account_key_format, "
    "u.account_key_uuid, u.srp_method, u.srp_alg, u.srp_iterations, u.srp_salt, u.srp_verifier, u.home_host, "
    "u.home_domain, u.device_policy FROM users u JOIN accounts a ON a.id = u.account_id ";

User ReadUser(const db::Stmt& st) {
  User u;
  u.id = st.Int(0);
  u.account_id = st.Int(1);
  u.account_uuid = st.Text(2);
  u.uuid = st.Text(3);
  u.email = st.Text(4);
  u.first_name = st.Text(5);
  u.last_name = st.Text(6);
  u.state = st.Text(7);
  u.account_key_format = st.Text(8);
  u.account_key_uuid = st.Text(9);
  u.srp_method = st.Text(10);
  u.srp_alg = st.Text(11);
  u.srp_iterations = st.Int(12);
  u.srp_salt = st.Text(13);
  u.srp_verifier = st.Text(14);
  u.home_host = st.Text(15);
  u.home_domain = st.Text(16);
  u.device_policy = st.Text(17);
  return u;
}

template <class Binder>
Result<std::optional<User>> QueryUser(db::Db& db, const std::string& where, Binder bind) {
  auto st = db.Prepare(kUserSelect + where);
  if (!st) return std::unexpected(st.error());
  bind(*st);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<User>();
  return std::optional<User>(ReadUser(*st));
}

}  // namespace

std::string EmailKey(const std::string& email) {
  size_t b = email.find_first_not_of(" \t\r\n");
  size_t e = email.find_last_not_of(" \t\r\n");
  std::string out = b == std::string::npos ? std::string() : email.substr(b, e - b + 1);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<std::optional<User>> FindUserByEmail(db::Db& db, const std::string& email) {
  std::string key = EmailKey(email);
  // Matches the stored email_key column, so stored keys must be made by EmailKey for this lookup
  // to find them.
  return QueryUser(db, "WHERE u.email_key = ?", [&](db::Stmt& st) { st.Bind(1, key); });
}

Result<std::optional<User>> FindUserById(db::Db& db, int64_t id) {
  return QueryUser(db, "WHERE u.id = ?", [&](db::Stmt& st) { st.Bind(1, id); });
}

Result<std::optional<User>> FindUserByOldEmail(db::Db& db, const std::string& email) {
  std::string key = EmailKey(email);
  // The join reaches the user through email_redirects, whose email_key is compared after the same
  // normalization.
  return QueryUser(db, "JOIN email_redirects r ON r.user_id = u.id WHERE r.email_key = ?",
                   [&](db::Stmt& st) { st.Bind(1, key); });
}

Result<User> RequireUser(db::Db& db, const std::string& email) {
  auto user = FindUserByEmail(db, email);
  if (!user) return std::unexpected(user.error());
  if (!*user) return Fail("no user with the e-mail address " + email);
  // The address in the error is the caller's text as given, not its key.
  return std::move(**user);
}

Result<std::optional<Device>> FindDevice(db::Db& db, int64_t user_id, const std::string& device_uuid) {
  auto st = db.Prepare("SELECT id, uuid, status FROM devices WHERE user_id = ? AND uuid = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, user_id).Bind(2, device_uuid);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Device>();
  return std::optional<Device>(Device{st->Int(0), st->Text(1), st->Text(2)});
}

int64_t NowMs() {
  // This is wall-clock time, so values go backwards if the system clock is set back.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace zu::service::store
