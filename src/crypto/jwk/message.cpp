#include "crypto/jwk/message.hpp"

namespace zu::crypto::jwk {

json::Record JwkMessage::ToRecord() const {
  json::Record r = json::Record::object();
  r["kid"] = kid;
  r["enc"] = enc;
  r["cty"] = cty;
  if (!iv.empty()) r["iv"] = iv;
  r["data"] = data;
  return r;
}

std::string JwkMessage::ToJSON() const { return json::Write(ToRecord()); }

zu::Bytes JwkMessage::Bytes() const { return ToBytes(ToJSON()); }

Result<json::Value> JwkMessage::ToMapStringInterface() const { return json::ParseGeneric(ToJSON()); }

Result<JwkMessage> JwkMessage::FromValue(const json::Value& v) {
  JwkMessage m;
  if (v.is_null()) return m;
  if (!v.is_object()) return Fail(std::string("cannot read a JSON ") + json::KindName(v) + " as an encrypted message");
  for (auto [name, field] :
       {std::pair{"kid", &m.kid}, {"enc", &m.enc}, {"cty", &m.cty}, {"iv", &m.iv}, {"data", &m.data}}) {
    if (auto st = json::Get(v, name, *field); !st) return std::unexpected(st.error());
  }
  return m;
}

Result<JwkMessage> InitJwkMessage(std::string_view json_text) {
  auto v = json::Parse(json_text);
  if (!v) return std::unexpected(v.error());
  return JwkMessage::FromValue(*v);
}

Result<JwkMessage> InitJwkMessage(const zu::Bytes& json_bytes) {
  return InitJwkMessage(std::string_view(reinterpret_cast<const char*>(json_bytes.data()), json_bytes.size()));
}

}  // namespace zu::crypto::jwk
