#include "server/model/zu_item.hpp"

#include "server/model/json_fields.hpp"

namespace zu::server::model {

Result<ZuField> ZuField::FromValue(const json::Value& v) {
  ZuField f;
  if (v.is_null()) return f;
  if (!v.is_object()) return std::unexpected(KindError(v, "ZuField"));
  auto s = FirstError({json::Get(v, "k", f.K), json::Get(v, "n", f.N), json::Get(v, "v", f.V), json::Get(v, "t", f.T)});
  if (!s) return std::unexpected(s.error());
  if (const json::Value* a = json::Find(v, "a"); a && !a->is_null()) {
    if (!a->is_object()) return std::unexpected(KindError(*a, "map of field attributes"));
    for (auto it = a->begin(); it != a->end(); ++it) {
      if (!it.value().is_string()) return std::unexpected(KindError(it.value(), "field attribute " + it.key()));
      f.A[it.key()] = it.value().get<std::string>();
    }
  }
  return f;
}

json::Record ZuField::ToRecord() const {
  json::Record r;
  r["k"] = K;
  r["n"] = N;
  r["v"] = V;
  r["t"] = T;
  if (!A.empty()) {
    json::Record a = json::Record::object();
    for (const auto& [name, value] : A) a[name] = value;
    r["a"] = std::move(a);
  }
  return r;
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
  r["fields"] = OptionalListToRecord(Fields);
  return r;
}

void CustomItem::AddSection(ZuSection section) {
  if (!Sections) Sections.emplace();
  Sections->push_back(std::move(section));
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

}  // namespace zu::server::model
