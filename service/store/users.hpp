#pragma once
// Users and their devices as the service stores them.
#include <cstdint>
#include <optional>
#include <string>

#include "db/db.hpp"

namespace zu::service::store {

struct User {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string account_uuid;
  std::string uuid;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string state;
  std::string account_key_format;
  std::string account_key_uuid;
  std::string srp_method;
  std::string srp_alg;
  int64_t srp_iterations = 0;
  std::string srp_salt;
  std::string srp_verifier;
  std::string home_host;
  std::string home_domain;
  std::string device_policy;
};

// Device policies of a user (set-device-status).
inline constexpr const char* kPolicyUnregistered = "unregistered";         // lookups always say not registered
inline constexpr const char* kPolicyDeleted = "deleted";                   // lookups always say deleted
inline constexpr const char* kPolicyRegisterDeleted = "register-deleted";  // new devices start deleted

// The key an e-mail address is found by: surrounding white space removed,
// ASCII letters in lower case.
std::string EmailKey(const std::string& email);

Result<std::optional<User>> FindUserByEmail(db::Db& db, const std::string& email);
Result<std::optional<User>> FindUserById(db::Db& db, int64_t id);
// The user an old e-mail address was moved from (set-redirect --new-email).
Result<std::optional<User>> FindUserByOldEmail(db::Db& db, const std::string& email);
// Like FindUserByEmail, but an unknown address is an error naming it.
Result<User> RequireUser(db::Db& db, const std::string& email);

struct Device {
  int64_t id = 0;
  std::string uuid;
  std::string status;  // "ok" or "deleted"
};
Result<std::optional<Device>> FindDevice(db::Db& db, int64_t user_id, const std::string& device_uuid);

// Milliseconds since the epoch.
int64_t NowMs();

}  // namespace zu::service::store
