#pragma once
// The item format of the command line: item details as sections of fields.
// CustomItem is the body of most categories; login and password items extend it.
#include <cstdint>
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

  // Whether the field holds a one-time-password secret: its name, in upper
  // case, begins with "TOTP_".
  bool IsTOTP() const;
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
  // The value of the first one-time-password field, sections and fields in
  // order (even when that value is empty); empty when there is none.
  virtual std::string GetTOTP() const = 0;
  virtual json::Record ToRecord() const = 0;
};

struct CustomItem : ZuItem {
  std::string NotesPlain;
  std::optional<std::vector<ZuSection>> Sections;  // none is written as null

  // An empty item: no notes, an empty (not absent) list of sections.
  static CustomItem New();

  void AddSection(ZuSection section) override;
  std::string GetTOTP() const override;
  json::Record ToRecord() const override;
  static Result<CustomItem> FromValue(const json::Value& v);
};

struct PasswordHistoryEntry {
  std::string Value;
  int64_t Time = 0;

  json::Record ToRecord() const;
};

// One of a login's own fields (not part of any section).
struct LoginField {
  std::string Value;
  std::string Name;
  std::string Type;
  std::string Designation;

  json::Record ToRecord() const;
};

// A login: the custom item's members, then the password history and the
// login's own fields.
struct LoginItem : ZuItem {
  CustomItem Custom;
  std::vector<PasswordHistoryEntry> PasswordHistory;
  std::vector<LoginField> Fields;

  // An empty login: no sections, no history, an empty username and password.
  static LoginItem New();

  void AddSection(ZuSection section) override { Custom.AddSection(std::move(section)); }
  std::string GetTOTP() const override { return Custom.GetTOTP(); }
  json::Record ToRecord() const override;
};

// A password: the custom item's members, then the password history and the password.
struct PasswordItem : ZuItem {
  CustomItem Custom;
  std::vector<PasswordHistoryEntry> PasswordHistory;
  std::string Password;

  // An empty password item: no sections, no history, no password.
  static PasswordItem New();

  void AddSection(ZuSection section) override { Custom.AddSection(std::move(section)); }
  std::string GetTOTP() const override { return Custom.GetTOTP(); }
  json::Record ToRecord() const override;
};

}  // namespace zu::server::model
