#pragma once
// One event of the account's activity log; received and printed unchanged.
#include <cstdint>
#include <string>

#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::model {

struct AuditEvent {
  int64_t ID = 0;
  json::Time Time;
  std::string ActorUUID;
  std::string Action;
  std::string ObjectType;
  std::string ObjectUUID;
  std::string AuxInfo;
  std::string AuxUUID;

  static Result<AuditEvent> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

}  // namespace zu::server::model
