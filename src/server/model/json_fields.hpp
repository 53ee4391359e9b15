#pragma once
// Readers for the member kinds the service's records use beyond those of the
// json component: unsigned counters and bit sets, nested records and lists of
// records. Like the json readers, an absent or null member leaves the target
// unchanged, and a member of the wrong kind is an error.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::model {

// A value (the member `name` of its object) as an unsigned number up to max,
// or as a signed 64-bit number.
Status ReadUint(const json::Value& v, std::string_view name, uint64_t& out, uint64_t max, const char* type);
Status ReadInt(const json::Value& v, std::string_view name, int64_t& out);

Status GetUint(const json::Value& obj, std::string_view name, uint64_t& out, uint64_t max, const char* type);
inline Status GetU64(const json::Value& obj, std::string_view name, uint64_t& out) {
  return GetUint(obj, name, out, UINT64_MAX, "uint64");
}
inline Status GetU32(const json::Value& obj, std::string_view name, uint32_t& out) {
  uint64_t v = out;
  auto s = GetUint(obj, name, v, UINT32_MAX, "uint32");
  if (s) out = static_cast<uint32_t>(v);
  return s;
}
inline Status GetU8(const json::Value& obj, std::string_view name, uint8_t& out) {
  uint64_t v = out;
  auto s = GetUint(obj, name, v, UINT8_MAX, "uint8");
  if (s) out = static_cast<uint8_t>(v);
  return s;
}

// The first error among the results of several readers, in order.
inline Status FirstError(std::initializer_list<Status> results) {
  for (const auto& s : results)
    if (!s) return s;
  return {};
}

// The error for a value that is not the record or list a reader expects.
Error KindError(const json::Value& v, std::string_view what);

// A record must be a JSON object; null reads as an empty record.
inline Status ExpectObject(const json::Value& v, std::string_view what) {
  if (v.is_null() || v.is_object()) return {};
  return std::unexpected(KindError(v, what));
}

// An object of texts (name to text); every value must be a text.
Status GetTextMap(const json::Value& obj, std::string_view name, std::map<std::string, std::string>& out);
// The same map written as a JSON object.
json::Record TextMapToRecord(const std::map<std::string, std::string>& map);

// A nested record: T::FromValue reads the member's object.
template <class T>
Status GetRecord(const json::Value& obj, std::string_view name, T& out) {
  const json::Value* m = json::Find(obj, name);
  if (!m || m->is_null()) return {};
  auto r = T::FromValue(*m);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// An optional nested record: absent or null gives none.
template <class T>
Status GetOptional(const json::Value& obj, std::string_view name, std::optional<T>& out) {
  const json::Value* m = json::Find(obj, name);
  if (!m || m->is_null()) return {};
  auto r = T::FromValue(*m);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// A list of records, read with T::FromValue element by element; null is an empty list.
template <class T>
Result<std::vector<T>> ReadList(const json::Value& v, std::string_view what) {
  if (v.is_null()) return std::vector<T>{};
  if (!v.is_array()) return std::unexpected(KindError(v, what));
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    auto r = T::FromValue(e);
    if (!r) return std::unexpected(std::move(r.error()));
    items.push_back(std::move(*r));
  }
  return items;
}

template <class T>
Status GetList(const json::Value& obj, std::string_view name, std::vector<T>& out) {
  const json::Value* m = json::Find(obj, name);
  if (!m || m->is_null()) return {};
  auto r = ReadList<T>(*m, name);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// Writing: a list of records as a JSON list (null for an absent one is the
// caller's choice).
template <class T>
json::Record ListToRecord(const std::vector<T>& items) {
  json::Record out = json::Record::array();
  for (const auto& e : items) out.push_back(e.ToRecord());
  return out;
}

// A list that is written even when absent (as null), so absence is kept apart
// from emptiness.
template <class T>
Status GetOptionalList(const json::Value& obj, std::string_view name, std::optional<std::vector<T>>& out) {
  const json::Value* m = json::Find(obj, name);
  if (!m || m->is_null()) return {};
  auto r = ReadList<T>(*m, name);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

template <class T>
json::Record OptionalListToRecord(const std::optional<std::vector<T>>& list) {
  return list ? ListToRecord(*list) : json::Record(nullptr);
}

}  // namespace zu::server::model
