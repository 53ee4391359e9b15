/*
 * Stores the MUK derivation hints of each user in one JSON object file in the private
 * configuration directory. Reads treat any damage as having no hints. A save reads the whole
 * object, replaces this user's member and rewrites the file only when the stored hint differs.
 */
#include "config/signin_hints.hpp"

#include "config/atomic_file.hpp"
#include "config/config.hpp"
#include "json/json.hpp"

namespace zu::config {
namespace {

constexpr char kHintsFile[] = ".signin_hints";

// The file: one object, a member per user UUID, each {"alg", "p2c", "p2s"}.
json::Value ReadHints(const std::filesystem::path& file) {
  auto text = ReadWholeFile(file, Follow::kNo);
  // A missing, unreadable or unparsable file, or one whose top level is not an object, counts as
  // empty. The next save then writes a fresh file.
  if (!text) return json::Value::object();
  auto hints = json::Parse(*text);
  if (!hints || !hints->is_object()) return json::Value::object();
  return std::move(*hints);
}

std::optional<MUKParams> FromValue(const json::Value* v) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  MUKParams p;
  // All three members must be present with the right types. A hint missing any of them counts as
  // no hint.
  if (!json::Get(*v, "alg", p.alg) || !json::Get(*v, "p2c", p.p2c) || !json::Get(*v, "p2s", p.p2s)) {
    return std::nullopt;
  }
  // An empty alg or a p2c of zero or less is refused as well.
  if (p.alg.empty() || p.p2c <= 0) return std::nullopt;
  return p;
}

}  // namespace

std::optional<MUKParams> GetMUKParamsFromFile(const std::filesystem::path& file, std::string_view userUUID) {
  if (userUUID.empty()) return std::nullopt;
  json::Value hints = ReadHints(file);
  auto it = hints.find(std::string(userUUID));
  return it == hints.end() ? std::nullopt : FromValue(&*it);
}

Status SaveMUKParamsToFile(const std::filesystem::path& file, std::string_view userUUID, const MUKParams& params) {
  if (userUUID.empty()) return {};
  json::Value hints = ReadHints(file);
  auto it = hints.find(std::string(userUUID));
  // A valid stored hint equal to params makes the save do nothing. An invalid one compares unequal
  // and is overwritten.
  if (it != hints.end() && FromValue(&*it) == params) return {};
  hints[std::string(userUUID)] = json::Value{{"alg", params.alg}, {"p2c", params.p2c}, {"p2s", params.p2s}};
  return WriteFileAtomic(file, json::Write(hints), Durability::kUnsynced);
}

std::optional<MUKParams> GetMUKParams(std::string_view userUUID) {
  auto dir = PrivateConfigDir();
  if (!dir) return std::nullopt;
  return GetMUKParamsFromFile(*dir / kHintsFile, userUUID);
}

Status SaveMUKParams(std::string_view userUUID, const MUKParams& params) {
  auto dir = PrivateConfigDir();
  if (!dir) return std::unexpected(dir.error());
  return SaveMUKParamsToFile(*dir / kHintsFile, userUUID, params);
}

}  // namespace zu::config
