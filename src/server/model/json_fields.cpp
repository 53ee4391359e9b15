/*
 * Builds the wording of reading errors and reads maps of texts, unsigned numbers and signed
 * numbers out of JSON values. ReadUint and ReadInt check one value and word their errors after the
 * member's name. GetUint and GetTextMap first find the member and treat absence or null as nothing
 * to read.
 */
#include "server/model/json_fields.hpp"

#include <cmath>

namespace zu::server::model {

Error KindError(const json::Value& v, std::string_view what) {
  return Error("json: cannot unmarshal " + std::string(json::KindName(v)) + " into " + std::string(what));
}

Status GetTextMap(const json::Value& obj, std::string_view name, std::map<std::string, std::string>& out) {
  const json::Value* m = json::Find(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_object()) return std::unexpected(KindError(*m, "map of " + std::string(name)));
  std::map<std::string, std::string> map;
  for (auto it = m->begin(); it != m->end(); ++it) {
    // A non-text value fails with the map's name and the offending key in the message.
    if (!it.value().is_string()) return std::unexpected(KindError(it.value(), std::string(name) + " " + it.key()));
    map[it.key()] = it.value().get<std::string>();
  }
  out = std::move(map);
  return {};
}

json::Record TextMapToRecord(const std::map<std::string, std::string>& map) {
  json::Record r = json::Record::object();
  for (const auto& [name, value] : map) r[name] = value;
  return r;
}

Status GetUint(const json::Value& obj, std::string_view name, uint64_t& out, uint64_t max, const char* type) {
  const json::Value* m = json::Find(obj, name);
  if (!m || m->is_null()) return {};
  return ReadUint(*m, name, out, max, type);
}

Status ReadInt(const json::Value& v, std::string_view name, int64_t& out) {
  // The value is wrapped in a one-member object so that json::Get's int64 conversion and checks
  // can be reused for a bare value.
  json::Value holder = json::Value::object();
  holder["v"] = v;
  auto s = json::Get(holder, "v", out);
  if (!s) {
    std::string shown = v.is_number() ? "number " + json::Write(v) : json::KindName(v);
    return Fail("json: cannot unmarshal " + shown + " into member \"" + std::string(name) + "\" of type int64");
  }
  return {};
}

Status ReadUint(const json::Value& v, std::string_view name, uint64_t& out, uint64_t max, const char* type) {
  const json::Value* m = &v;
  if (m->is_number_unsigned() && m->get<uint64_t>() <= max) {
    out = m->get<uint64_t>();
    return {};
  }
  if (m->is_number_integer() && m->get<int64_t>() >= 0 && static_cast<uint64_t>(m->get<int64_t>()) <= max) {
    out = static_cast<uint64_t>(m->get<int64_t>());
    return {};
  }
  if (m->is_number_float()) {
    double d = m->get<double>();
    // A whole float such as 3.0 reads as 3, while 3.5 or -1.0 fails; the bound
    // 1.8446744073709552e19 is 2^64, keeping the cast within uint64.
    if (d >= 0 && std::trunc(d) == d && d < 1.8446744073709552e19 && static_cast<uint64_t>(d) <= max) {
      out = static_cast<uint64_t>(d);
      return {};
    }
  }
  // Numbers are shown by their written value and other kinds by kind name, so 3.5 for a uint32
  // member gives "number 3.5 into member ... of type uint32".
  std::string shown = m->is_number() ? "number " + json::Write(*m) : json::KindName(*m);
  return Fail("json: cannot unmarshal " + shown + " into member \"" + std::string(name) + "\" of type " + type);
}

}  // namespace zu::server::model
