#pragma once
// JSON as the program reads and writes it. nlohmann's document model holds the
// data; this component owns the output rules (compact, escaped < > & U+2028
// U+2029, shortest round-trip numbers, RFC 3339 times) and the reading rules
// (unknown members ignored, names matched exactly or else without regard to
// letter case, missing or null members left empty, wrong kinds are errors).
#include <cstdint>
#include <initializer_list>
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

// The deepest nesting of arrays and objects that Parse accepts.
inline constexpr int kMaxParseDepth = 512;

// Parses a JSON text (the whole text must be one value). A text nested
// deeper than kMaxParseDepth is refused.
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
  int64_t seconds = kZeroSeconds;                        // seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;                                     // 0 .. 999,999,999
  int32_t offset = 0;                                    // zone offset east of UTC, seconds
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

// ---- reading straight into records ----

// Reads a JSON text token by token, for readers that fill records from the
// text without building a value first. Each call skips the white space before
// its token and answers false when the token is not there or is not of the
// plain kind it reads (a string with escapes, a number with a fraction). Such
// a reader then gives up, and the text goes to Parse and the FromValue
// readers, which also word the errors.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Consume(char c);                           // the punctuation c
  bool Null();                                    // the word null
  bool Bool(bool& out);                           // true or false
  bool String(std::string_view& out);             // no escapes, well-formed UTF-8
  bool Uint(uint64_t& out);                       // digits alone, at most 18
  bool Int(uint64_t& magnitude, bool& negative);  // the same after an optional minus sign
  char Peek();                                    // the next character after white space, or '\0' at the end
  bool Skip();                                    // one value of any kind (its strings without escapes)
  bool AtEnd();                                   // nothing but white space left
  // Skips the value of a member this reader does not know; false when its
  // name matches one of `known` when letter case is ignored (Find would take
  // it for that one).
  bool SkipUnknown(std::string_view name, std::initializer_list<std::string_view> known);

  // An object: member(name) is called for each member name and reads its value.
  template <class F>
  bool Object(F&& member) {
    if (!Consume('{')) return false;
    if (Consume('}')) return true;
    do {
      std::string_view name;
      if (!String(name) || !Consume(':') || !member(name)) return false;
    } while (Consume(','));
    return Consume('}');
  }
  // An array: element() is called for each element and reads it.
  template <class F>
  bool Array(F&& element) {
    if (!Consume('[')) return false;
    if (Consume(']')) return true;
    do {
      if (!element()) return false;
    } while (Consume(','));
    return Consume(']');
  }

 private:
  void SkipSpace();
  bool SkipValue(int depth);

  const char* p_;
  const char* end_;
};

}  // namespace zu::json
