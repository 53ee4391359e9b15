/*
 * Converts the encrypted message between struct, record and JSON text. ToJSON writes the text
 * directly, and Bytes and ToMapStringInterface both start from that text. Reading has three paths:
 * FromValue copies from a parsed value, its rvalue overload moves the strings out instead, and
 * ScanJwkMessage takes views into the text, falling back to FromValue when it returns false.
 */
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

// Written directly rather than through a record: answers carry hundreds of
// kilobytes in "data", which a record would copy twice. Same text as
// json::Write(ToRecord()).
std::string JwkMessage::ToJSON() const {
  std::string out;
  // The 48 spare bytes cover the fixed text when nothing is escaped: the names with their colons,
  // commas and braces take 36 characters, and the value quotes take 10 more, 46 in all.
  out.reserve(data.size() + iv.size() + kid.size() + enc.size() + cty.size() + 48);
  out += "{\"kid\":";
  json::AppendQuoted(out, kid);
  out += ",\"enc\":";
  json::AppendQuoted(out, enc);
  out += ",\"cty\":";
  json::AppendQuoted(out, cty);
  if (!iv.empty()) {
    out += ",\"iv\":";
    json::AppendQuoted(out, iv);
  }
  out += ",\"data\":";
  json::AppendQuoted(out, data);
  out += '}';
  return out;
}

zu::Bytes JwkMessage::Bytes() const { return ToBytes(ToJSON()); }

Result<json::Value> JwkMessage::ToMapStringInterface() const { return json::ParseGeneric(ToJSON()); }

Result<JwkMessage> JwkMessage::FromValue(const json::Value& v) {
  JwkMessage m;
  // A JSON null reads as a message with all five members empty, not as an error.
  if (v.is_null()) return m;
  if (!v.is_object()) return Fail(std::string("cannot read a JSON ") + json::KindName(v) + " as an encrypted message");
  for (auto [name, field] :
       {std::pair{"kid", &m.kid}, {"enc", &m.enc}, {"cty", &m.cty}, {"iv", &m.iv}, {"data", &m.data}}) {
    if (auto st = json::Get(v, name, *field); !st) return std::unexpected(st.error());
  }
  return m;
}

Result<JwkMessage> JwkMessage::FromValue(json::Value&& v) {
  // Null and every other non-object take the copying overload, which returns the empty message or
  // the error.
  if (!v.is_object()) return FromValue(static_cast<const json::Value&>(v));
  JwkMessage m;
  for (auto [name, field] :
       {std::pair{"kid", &m.kid}, {"enc", &m.enc}, {"cty", &m.cty}, {"iv", &m.iv}, {"data", &m.data}}) {
    // The member Get would read; a text is moved out, anything else is
    // left to Get and its checks.
    auto* member = const_cast<json::Value*>(json::Find(v, name));
    if (member != nullptr && member->is_string()) {
      *field = std::move(member->get_ref<std::string&>());
      continue;
    }
    if (auto st = json::Get(v, name, *field); !st) return std::unexpected(st.error());
  }
  return m;
}

bool ScanJwkMessage(json::Scanner& in, JwkMessageView& out) {
  // One bit per member in the order kid, enc, cty, iv, data; after kid and iv have been read, seen
  // is 0b01001.
  uint32_t seen = 0;
  return in.Object([&](std::string_view name) {
    int i = 0;
    for (auto [member, field] :
         {std::pair{"kid", &out.kid}, {"enc", &out.enc}, {"cty", &out.cty}, {"iv", &out.iv}, {"data", &out.data}}) {
      if (name == member) {
        if (seen & (1u << i)) return false;  // a repeated member: the general reading decides
        seen |= 1u << i;
        // A null value leaves the view empty, just as a missing member does.
        return in.Null() || in.String(*field);
      }
      ++i;
    }
    return in.SkipUnknown(name, {"kid", "enc", "cty", "iv", "data"});
  });
}

Result<JwkMessage> InitJwkMessage(std::string_view json_text) {
  auto v = json::Parse(json_text);
  if (!v) return std::unexpected(v.error());
  // Moved, so that FromValue takes the member texts instead of copying them.
  return JwkMessage::FromValue(std::move(*v));
}

Result<JwkMessage> InitJwkMessage(const zu::Bytes& json_bytes) {
  return InitJwkMessage(std::string_view(reinterpret_cast<const char*>(json_bytes.data()), json_bytes.size()));
}

}  // namespace zu::crypto::jwk
