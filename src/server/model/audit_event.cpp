/*
 * Converts one activity-log event between a parsed JSON value and an output record. FromValue
 * reads each member with json::Get and returns the error FirstError picks from the results.
 * ToRecord always writes the four leading members and writes the four descriptive ones only when
 * they are non-empty.
 */
#include "server/model/audit_event.hpp"

#include "server/model/json_fields.hpp"

namespace zu::server::model {

Result<AuditEvent> AuditEvent::FromValue(const json::Value& v) {
  AuditEvent e;
  // A null value yields an event with default members instead of an error.
  if (v.is_null()) return e;
  if (!v.is_object()) return std::unexpected(KindError(v, "AuditEvent"));
  auto s = FirstError({json::Get(v, "eid", e.ID), json::Get(v, "time", e.Time), json::Get(v, "actorUuid", e.ActorUUID),
                       json::Get(v, "action", e.Action), json::Get(v, "objectType", e.ObjectType),
                       json::Get(v, "objectUuid", e.ObjectUUID), json::Get(v, "auxInfo", e.AuxInfo),
                       json::Get(v, "auxUUID", e.AuxUUID)});
  if (!s) return std::unexpected(s.error());
  return e;
}

json::Record AuditEvent::ToRecord() const {
  json::Record r;
  r["eid"] = ID;
  r["time"] = json::FormatTime(Time);
  r["actorUuid"] = ActorUUID;
  r["action"] = Action;
  if (!ObjectType.empty()) r["objectType"] = ObjectType;
  if (!ObjectUUID.empty()) r["objectUuid"] = ObjectUUID;
  if (!AuxInfo.empty()) r["auxInfo"] = AuxInfo;
  if (!AuxUUID.empty()) r["auxUUID"] = AuxUUID;
  return r;
}

}  // namespace zu::server::model
