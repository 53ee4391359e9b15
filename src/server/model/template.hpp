#pragma once
// Item categories as the service defines them: each template names a category
// and lists the sections and fields an item of that category has. Read only:
// the client never writes templates back.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"
#include "server/model/zu_item.hpp"

namespace zu::server::model {

// One field of a template.
struct Field {
  struct InputTraits {
    std::string Keyboard;
    std::string Autocapitalization;
    std::string Autocorrection;
  };
  struct Attributes {
    std::string Guarded;
    std::string ClipboardFilter;
    std::string Generate;
    std::string Multiline;
  };

  std::string Name;  // the field's identifier
  std::string Type;  // its kind
  std::string Width;
  std::string IsUsername;
  std::vector<std::string> MenuItems;
  InputTraits Traits;
  Attributes Attrs;

  static Result<Field> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// One section of a template.
struct Content {
  std::string Set;  // the section's identifier
  std::string Title;
  std::string Disclosed;
  std::vector<Field> Fields;

  static Result<Content> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct TemplateAttrs {
  std::string UUID;
  std::string Localized;
  std::string Subtitle;
  std::string Hidden;
  std::string Availability;
  std::string IconSource;
  std::string IconDetail;
  std::vector<Content> Contents;
  std::map<std::string, std::string> English;  // "localization" → "en": label of "__title__", "set.<set>", field names

  static Result<TemplateAttrs> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct Template {
  std::string UUID;  // the category's identifier, an item's "templateUuid"
  json::Time CreatedAt;
  json::Time UpdatedAt;
  std::string State;
  std::string SingularName;
  std::string PluralName;
  std::string Icon;
  std::string SourceIcon;
  int64_t ActiveItemCount = 0;
  int64_t Version = 0;
  TemplateAttrs Attrs;

  // The English "__title__" label, or else the singular name.
  std::string Name() const;
  // The English label of a key ("set.<set>", a field's name); empty when there is none.
  std::string Label(std::string_view key) const;

  static Result<Template> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// Lower-cased template name to template UUID.
using ItemTypeMap = std::map<std::string, std::string>;

struct Templates {
  int64_t Version = 0;
  std::vector<Template> List;  // "templates"

  // Built from the list on first use; of two templates with the same
  // lower-cased name, the later one wins.
  const ItemTypeMap& itemTypes() const;
  // The first template whose UUID the item-type map gives for the name
  // (compared in lower case); nullptr when there is none.
  const Template* TemplateWithName(std::string_view name) const;
  // An empty item of the named category, its sections laid out as the
  // template's; nullptr when there is no such category.
  std::unique_ptr<ZuItem> ZuItemFromTemplateName(std::string_view name) const;

  static Result<Templates> FromValue(const json::Value& v);
  json::Record ToRecord() const;

 private:
  mutable std::optional<ItemTypeMap> item_types_;
};

// A new, empty item body of the kind the category needs: a login, a password
// or a plain custom item.
std::unique_ptr<ZuItem> ZuItemFromTemplateUUID(std::string_view templateUUID, const ItemTypeMap& itemTypes);

// One line of `list templates`.
struct TemplateResult {
  std::string UUID;
  std::string Name;

  json::Record ToRecord() const;
};

}  // namespace zu::server::model
