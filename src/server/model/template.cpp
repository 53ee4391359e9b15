/*
 * Reads and writes item templates and turns a named template into an empty item. Field, Content,
 * TemplateAttrs, Template and Templates each parse from a JSON object and write back a record.
 * Nested objects such as inputTraits, attributes, icons and localization are flattened into plain
 * members on the way in and rebuilt on the way out. Templates keeps a lazily built map from each
 * template's lower-cased display name to its UUID. Name lookups go through that map, and
 * ZuItemFromTemplateUUID uses the same map to choose the item class before sections and fields are
 * filled from the template's contents and English labels.
 */
#include "server/model/template.hpp"

#include "crypto/text.hpp"
#include "server/model/json_fields.hpp"

namespace zu::server::model {

namespace {

// Lower case as the item-type map keys names; a name that ICU cannot map
// (it maps valid runs and keeps invalid bytes) stays as it is.
std::string LowerName(std::string_view name) {
  auto lower = crypto::toLower(name);
  return lower ? std::move(*lower) : std::string(name);
}

// Members with an empty string value are left out, so only the traits and attributes that were set
// get written.
void PutIfNotEmpty(json::Record& r, const char* name, const std::string& value) {
  if (!value.empty()) r[name] = value;
}

}  // namespace

Result<Field> Field::FromValue(const json::Value& v) {
  Field f;
  if (auto s = ExpectObject(v, "Field"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "name", f.Name), json::Get(v, "type", f.Type), json::Get(v, "width", f.Width),
                       json::Get(v, "isUsername", f.IsUsername), json::Get(v, "menuitems", f.MenuItems)});
  if (!s) return std::unexpected(s.error());
  // inputTraits is optional. When it is absent or null, Traits stays empty; when it is not an
  // object, parsing fails; otherwise its three members are copied into Traits.
  if (const json::Value* t = json::Find(v, "inputTraits"); t && !t->is_null()) {
    if (!t->is_object()) return std::unexpected(KindError(*t, "inputTraits"));
    s = FirstError({json::Get(*t, "keyboard", f.Traits.Keyboard),
                    json::Get(*t, "autocapitalization", f.Traits.Autocapitalization),
                    json::Get(*t, "autocorrection", f.Traits.Autocorrection)});
    if (!s) return std::unexpected(s.error());
  }
  // attributes follows the same rule, and its four members land in Attrs.
  if (const json::Value* a = json::Find(v, "attributes"); a && !a->is_null()) {
    if (!a->is_object()) return std::unexpected(KindError(*a, "attributes"));
    s = FirstError({json::Get(*a, "guarded", f.Attrs.Guarded),
                    json::Get(*a, "clipboardFilter", f.Attrs.ClipboardFilter),
                    json::Get(*a, "generate", f.Attrs.Generate), json::Get(*a, "multiline", f.Attrs.Multiline)});
    if (!s) return std::unexpected(s.error());
  }
  return f;
}

json::Record Field::ToRecord() const {
  json::Record r;
  r["name"] = Name;
  r["type"] = Type;
  // width and isUsername are strings and are left out when empty, and menuitems is written only
  // when the list has entries.
  PutIfNotEmpty(r, "width", Width);
  PutIfNotEmpty(r, "isUsername", IsUsername);
  if (!MenuItems.empty()) r["menuitems"] = MenuItems;
  // inputTraits and attributes are always written, as {} when every member is empty, because each
  // starts as an explicit object.
  json::Record traits = json::Record::object();
  PutIfNotEmpty(traits, "keyboard", Traits.Keyboard);
  PutIfNotEmpty(traits, "autocapitalization", Traits.Autocapitalization);
  PutIfNotEmpty(traits, "autocorrection", Traits.Autocorrection);
  r["inputTraits"] = std::move(traits);
  json::Record attrs = json::Record::object();
  PutIfNotEmpty(attrs, "guarded", Attrs.Guarded);
  PutIfNotEmpty(attrs, "clipboardFilter", Attrs.ClipboardFilter);
  PutIfNotEmpty(attrs, "generate", Attrs.Generate);
  PutIfNotEmpty(attrs, "multiline", Attrs.Multiline);
  r["attributes"] = std::move(attrs);
  return r;
}

Result<Content> Content::FromValue(const json::Value& v) {
  Content c;
  if (auto s = ExpectObject(v, "Content"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "set", c.Set), json::Get(v, "title", c.Title),
                       json::Get(v, "disclosed", c.Disclosed), GetList(v, "fields", c.Fields)});
  if (!s) return std::unexpected(s.error());
  return c;
}

json::Record Content::ToRecord() const {
  json::Record r;
  r["set"] = Set;
  r["title"] = Title;
  r["disclosed"] = Disclosed;
  r["fields"] = ListToRecord(Fields);
  return r;
}

Result<TemplateAttrs> TemplateAttrs::FromValue(const json::Value& v) {
  TemplateAttrs a;
  if (auto s = ExpectObject(v, "TemplateAttrs"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "uuid", a.UUID), json::Get(v, "localized", a.Localized),
                       json::Get(v, "subtitle", a.Subtitle), json::Get(v, "hidden", a.Hidden),
                       json::Get(v, "availability", a.Availability), GetList(v, "contents", a.Contents)});
  if (!s) return std::unexpected(s.error());
  if (const json::Value* icons = json::Find(v, "icons"); icons && !icons->is_null()) {
    if (!icons->is_object()) return std::unexpected(KindError(*icons, "icons"));
    s = FirstError({json::Get(*icons, "source", a.IconSource), json::Get(*icons, "detail", a.IconDetail)});
    if (!s) return std::unexpected(s.error());
  }
  // Only the English map under localization.en is kept, and any other language in the object is
  // not read.
  if (const json::Value* l = json::Find(v, "localization"); l && !l->is_null()) {
    if (!l->is_object()) return std::unexpected(KindError(*l, "localization"));
    if (s = GetTextMap(*l, "en", a.English); !s) return std::unexpected(s.error());
  }
  return a;
}

json::Record TemplateAttrs::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["localized"] = Localized;
  r["subtitle"] = Subtitle;
  r["hidden"] = Hidden;
  r["availability"] = Availability;
  // icons, contents and localization are always written, and localization holds only the en map.
  r["icons"] = json::Record{{"source", IconSource}, {"detail", IconDetail}};
  r["contents"] = ListToRecord(Contents);
  json::Record localization;
  localization["en"] = TextMapToRecord(English);
  r["localization"] = std::move(localization);
  return r;
}

// The English label __title__ takes precedence over SingularName. For example, a __title__ of
// "Secure Note" with singularName "Note" gives the name "Secure Note".
std::string Template::Name() const {
  std::string title = Label("__title__");
  return title.empty() ? SingularName : title;
}

// A missing key yields an empty string, which Name treats as having no title.
std::string Template::Label(std::string_view key) const {
  auto it = Attrs.English.find(std::string(key));
  return it == Attrs.English.end() ? "" : it->second;
}

Result<Template> Template::FromValue(const json::Value& v) {
  Template t;
  if (auto s = ExpectObject(v, "Template"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "uuid", t.UUID), json::Get(v, "createdAt", t.CreatedAt),
                       json::Get(v, "updatedAt", t.UpdatedAt), json::Get(v, "state", t.State),
                       json::Get(v, "singularName", t.SingularName), json::Get(v, "pluralName", t.PluralName),
                       json::Get(v, "icon", t.Icon), json::Get(v, "sourceIcon", t.SourceIcon),
                       json::Get(v, "activeItemCount", t.ActiveItemCount), json::Get(v, "version", t.Version),
                       GetRecord(v, "attrs", t.Attrs)});
  if (!s) return std::unexpected(s.error());
  return t;
}

json::Record Template::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["createdAt"] = json::FormatTime(CreatedAt);
  r["updatedAt"] = json::FormatTime(UpdatedAt);
  r["state"] = State;
  r["singularName"] = SingularName;
  r["pluralName"] = PluralName;
  r["icon"] = Icon;
  r["sourceIcon"] = SourceIcon;
  r["activeItemCount"] = ActiveItemCount;
  r["version"] = Version;
  r["attrs"] = Attrs.ToRecord();
  return r;
}

// The map is built on the first call and kept in item_types_, so List must be complete before the
// first lookup. A later template whose lower-cased name matches an earlier one replaces that UUID
// in the map.
const ItemTypeMap& Templates::itemTypes() const {
  if (!item_types_) {
    ItemTypeMap map;
    for (const auto& t : List) map[LowerName(t.Name())] = t.UUID;
    item_types_ = std::move(map);
  }
  return *item_types_;
}

// Example: "LOGIN" lowers to "login", which finds that entry's UUID, and the first template in
// List with that UUID is returned. The result points into List and is nullptr when either the name
// or the UUID is not found.
const Template* Templates::TemplateWithName(std::string_view name) const {
  const auto& types = itemTypes();
  auto it = types.find(LowerName(name));
  if (it == types.end()) return nullptr;
  for (const auto& t : List) {
    if (t.UUID == it->second) return &t;
  }
  return nullptr;
}

std::unique_ptr<ZuItem> Templates::ZuItemFromTemplateName(std::string_view name) const {
  const Template* t = TemplateWithName(name);
  if (t == nullptr) return nullptr;
  // The item class comes from the same name map, so a template whose name lowers to login gives a
  // LoginItem.
  auto item = ZuItemFromTemplateUUID(t->UUID, itemTypes());
  for (const auto& content : t->Attrs.Contents) {
    ZuSection section;
    // Section titles come from the label keyed set.<Set>, and field labels from the label keyed by
    // the field's name. A missing label leaves the title empty.
    section.Title = t->Label("set." + content.Set);
    section.Name = content.Set;
    // Fields is engaged before filling, so a content with no fields still gives a section with a
    // present, empty list.
    section.Fields.emplace();
    for (const auto& field : content.Fields) {
      section.Fields->push_back(ZuField{field.Type, field.Name, "", t->Label(field.Name), {}});
    }
    item->AddSection(std::move(section));
  }
  return item;
}

Result<Templates> Templates::FromValue(const json::Value& v) {
  Templates t;
  if (auto s = ExpectObject(v, "Templates"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "version", t.Version), GetList(v, "templates", t.List)});
  if (!s) return std::unexpected(s.error());
  return t;
}

json::Record Templates::ToRecord() const {
  json::Record r;
  r["version"] = Version;
  r["templates"] = ListToRecord(List);
  return r;
}

std::unique_ptr<ZuItem> ZuItemFromTemplateUUID(std::string_view templateUUID, const ItemTypeMap& itemTypes) {
  // This is true only when the map has an entry for the name and that entry holds this UUID. The
  // keys are lower-cased template names, as Templates::itemTypes builds them.
  auto is = [&](const char* name) {
    auto it = itemTypes.find(name);
    return it != itemTypes.end() && it->second == templateUUID;
  };
  if (is("login")) return std::make_unique<LoginItem>(LoginItem::New());
  if (is("password")) return std::make_unique<PasswordItem>(PasswordItem::New());
  // Any UUID matching neither entry, including a UUID absent from the map, gives a CustomItem.
  return std::make_unique<CustomItem>(CustomItem::New());
}

json::Record TemplateResult::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["name"] = Name;
  return r;
}

}  // namespace zu::server::model
