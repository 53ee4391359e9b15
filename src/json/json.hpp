#pragma once
// JSON as the program reads and writes it. nlohmann's document model holds the
// data; this component owns the output rules (compact, escaped < > & U+2028
// U+2029, shortest round-trip numbers, RFC 3339 times) and the reading rules
// (unknown members ignored, names matched exactly or else without regard to
// letter case, missing or null members left empty, wrong kinds are errors).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace zu::json {

// Generic objects: members kept in ascending byte order of their names.
using Value = nlohmann::json;
// Records: members kept in the order they were added (the record's declared order).
using Record = nlohmann::ordered_json;

// ---- writing ----

// Compact text of a value. Integers are written as integers, floating-point
// numbers in the shortest form that reads back exactly.
std::string Write(const Value& v);
std::string Write(const Record& v);
// Appends s as a quoted JSON string with the program's escaping rules.
// Invalid UTF-8 is replaced by U+FFFD.
void AppendQuoted(std::string& out, std::string_view s);
// Shortest round-trip form: plain decimal for 1e-6 <= |x| < 1e21, else
// exponent form with a sign and at least two digits (1e-07, 1e+21).
std::string FormatNumber(double x);

// Converts every number inside v to a 64-bit float, as generic objects hold them.
void MakeGeneric(Value& v);
void MakeGeneric(Record& v);

// ---- reading ----

// Parses a JSON text (the whole text must be one value).
Result<Value> Parse(std::string_view text);
Result<Record> ParseRecord(std::string_view text);
// Parses and converts all numbers to 64-bit floats (generic objects).
Result<Value> ParseGeneric(std::string_view text);

// The member called `name`: exact match first, then a match ignoring letter
// case (Unicode simple case folding). nullptr when obj is no object or has no such member.
const Value* Find(const Value& obj, std::string_view name);
const Record* Find(const Record& obj, std::string_view name);

// Typed readers. An absent or null member leaves `out` unchanged and succeeds;
// a member of the wrong kind is an error.
Status Get(const Value& obj, std::string_view name, std::string& out);
Status Get(const Value& obj, std::string_view name, bool& out);
Status Get(const Value& obj, std::string_view name, int64_t& out);
Status Get(const Value& obj, std::string_view name, int& out);
Status Get(const Value& obj, std::string_view name, double& out);
Status Get(const Value& obj, std::string_view name, std::vector<std::string>& out);
// Copies the member as it is (any kind); null counts as absent.
Status Get(const Value& obj, std::string_view name, Value& out);

// Name of the kind of a value as error messages say it ("string", "number", ...).
const char* KindName(const Value& v);

// ---- time ----

// A point in time with the zone offset it was written with. The default value
// is the unset time, 0001-01-01T00:00:00Z.
struct Time {
  int64_t seconds = kZeroSeconds;  // seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;               // 0 .. 999,999,999
  int32_t offset = 0;              // zone offset east of UTC, seconds
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  bool IsZero() const { return seconds == kZeroSeconds && nanos == 0; }
  static Time Now();  // UTC, nanosecond precision
  static Time FromUnix(int64_t seconds, int32_t nanos = 0, int32_t offset = 0);
  bool operator==(const Time& o) const { return seconds == o.seconds && nanos == o.nanos; }
};

// RFC 3339 with up to nine fractional digits (trailing zeros dropped), offset or Z.
std::string FormatTime(const Time& t);
// Accepts any RFC 3339 date-time (T or t or space separator, z or Z or offset).
Result<Time> ParseTime(std::string_view text);
Status Get(const Value& obj, std::string_view name, Time& out);

}  // namespace zu::json
