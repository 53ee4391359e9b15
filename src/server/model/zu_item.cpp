/*
 * Reads and writes item bodies made of sections of fields with one-letter keys, builds the empty
 * bodies of new custom, login and password items, and finds the one-time-password secret of an
 * item. Login and password items hold a CustomItem and pass section and TOTP calls to it; their
 * ToRecord starts from its record and adds their own keys, so notes, sections and the extra keys
 * sit side by side in one flat object.
 */
#include "server/model/zu_item.hpp"

#include "common/ascii.hpp"
#include "server/model/json_fields.hpp"

namespace zu::server::model {

Result<ZuField> ZuField::FromValue(const json::Value& v) {
  ZuField f;
  if (v.is_null()) return f;
  if (!v.is_object()) return std::unexpected(KindError(v, "ZuField"));
  auto s = FirstError({json::Get(v, "k", f.K), json::Get(v, "n", f.N), json::Get(v, "v", f.V), json::Get(v, "t", f.T),
                       GetTextMap(v, "a", f.A)});
  if (!s) return std::unexpected(s.error());
  return f;
}

json::Record ZuField::ToRecord() const {
  json::Record r;
  r["k"] = K;
  r["n"] = N;
  r["v"] = V;
  r["t"] = T;
  // The attribute map is left out when empty.
  if (!A.empty()) r["a"] = TextMapToRecord(A);
  return r;
}

bool ZuField::IsTOTP() const {
  // Only ASCII letters upper-case to the letters of the prefix, so an ASCII
  // comparison is the Unicode one.
  return HasPrefixIgnoringASCIICase(N, "TOTP_");
}

Result<ZuSection> ZuSection::FromValue(const json::Value& v) {
  ZuSection s;
  if (v.is_null()) return s;
  if (!v.is_object()) return std::unexpected(KindError(v, "ZuSection"));
  auto st = FirstError(
      {json::Get(v, "title", s.Title), json::Get(v, "name", s.Name), GetOptionalList(v, "fields", s.Fields)});
  if (!st) return std::unexpected(st.error());
  return s;
}

json::Record ZuSection::ToRecord() const {
  json::Record r;
  r["title"] = Title;
  r["name"] = Name;
  // An absent list is written as null, an empty one as [].
  r["fields"] = OptionalListToRecord(Fields);
  return r;
}

void CustomItem::AddSection(ZuSection section) {
  // A body read with null sections gets a list on its first section, so adding never needs the
  // list to exist already.
  if (!Sections) Sections.emplace();
  Sections->push_back(std::move(section));
}

std::string CustomItem::GetTOTP() const {
  if (!Sections) return "";
  for (const auto& section : *Sections) {
    // Sections whose field list is absent are skipped, not treated as empty errors.
    if (!section.Fields) continue;
    for (const auto& field : *section.Fields) {
      // The search stops at the first match, so a later TOTP field is never reached even when this
      // one's value is empty.
      if (field.IsTOTP()) return field.V;
    }
  }
  return "";
}

json::Record CustomItem::ToRecord() const {
  json::Record r;
  r["notesPlain"] = NotesPlain;
  r["sections"] = OptionalListToRecord(Sections);
  return r;
}

Result<CustomItem> CustomItem::FromValue(const json::Value& v) {
  CustomItem c;
  if (v.is_null()) return c;
  if (!v.is_object()) return std::unexpected(KindError(v, "CustomItem"));
  auto s = FirstError({json::Get(v, "notesPlain", c.NotesPlain), GetOptionalList(v, "sections", c.Sections)});
  if (!s) return std::unexpected(s.error());
  return c;
}

json::Record PasswordHistoryEntry::ToRecord() const {
  json::Record r;
  r["value"] = Value;
  r["time"] = Time;
  return r;
}

json::Record LoginField::ToRecord() const {
  json::Record r;
  r["value"] = Value;
  r["name"] = Name;
  r["type"] = Type;
  r["designation"] = Designation;
  return r;
}

CustomItem CustomItem::New() {
  CustomItem item;
  // The list is created empty so a new item writes "sections": [] rather than null.
  item.Sections.emplace();
  return item;
}

LoginItem LoginItem::New() {
  LoginItem item;
  item.Custom = CustomItem::New();
  // Members are in the order Value, Name, Type, Designation: both values are empty, the username
  // field has type "T" and the password field type "P".
  item.Fields = {{"", "username", "T", "username"}, {"", "password", "P", "password"}};
  return item;
}

json::Record LoginItem::ToRecord() const {
  // Starting from the custom record puts "notesPlain" and "sections" at the top level next to the
  // login's own keys.
  json::Record r = Custom.ToRecord();
  // The history is written even when empty.
  r["passwordHistory"] = ListToRecord(PasswordHistory);
  r["fields"] = ListToRecord(Fields);
  return r;
}

PasswordItem PasswordItem::New() {
  PasswordItem item;
  item.Custom = CustomItem::New();
  return item;
}

json::Record PasswordItem::ToRecord() const {
  json::Record r = Custom.ToRecord();
  r["passwordHistory"] = ListToRecord(PasswordHistory);
  r["password"] = Password;
  return r;
}

}  // namespace zu::server::model
