#pragma once
// The item format of the command line: item details as sections of fields.
// CustomItem is the body of most categories; login and password items extend it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::model {

struct ZuField {
  std::string K;                         // the field's kind (the template field's "type")
  std::string N;                         // name
  std::string V;                         // value
  std::string T;                         // label
  std::map<std::string, std::string> A;  // attributes

  static Result<ZuField> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct ZuSection {
  std::string Title;
  std::string Name;
  std::optional<std::vector<ZuField>> Fields;  // none is written as null

  static Result<ZuSection> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The abstract item body.
class ZuItem {
 public:
  virtual ~ZuItem() = default;
  virtual void AddSection(ZuSection section) = 0;
  virtual json::Record ToRecord() const = 0;
};

struct CustomItem : ZuItem {
  std::string NotesPlain;
  std::optional<std::vector<ZuSection>> Sections;  // none is written as null

  void AddSection(ZuSection section) override;
  json::Record ToRecord() const override;
  static Result<CustomItem> FromValue(const json::Value& v);
};

}  // namespace zu::server::model
