/*
 * Covers how the JSON layer writes and reads text and times. Strings are escaped through
 * AppendQuoted and numbers through FormatNumber. Write sorts the members of generic objects but
 * keeps a Record's insertion order. Parse, ParseRecord and ParseGeneric read text under a nesting
 * bound, and the typed Get overloads pull members out of what they return. nlohmann::json's own
 * parser serves as the reference for which texts are JSON. Special bytes are swept across many
 * offsets so that every position inside a scanning block is exercised.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

namespace zu::json {
namespace {

TEST(JsonWrite, EscapesHtmlCharactersAndLineSeparators) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"h\xc3\xa9llo \xf0\x9f\x94\x91", "\"h\xc3\xa9llo \xf0\x9f\x94\x91\""},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
  // Long texts are scanned eight bytes at a time: each escape at every offset
  // of such a block, inside a long plain text.
  for (const auto& c : cases) {
    // The empty input is skipped, since padding it would test only plain text.
    if (c.in.empty()) continue;
    // Offsets 0 to 16 put the escape at every position of the first and second eight-byte block,
    // and the 19 trailing bytes keep more than two full blocks after it.
    for (size_t at = 0; at < 17; ++at) {
      std::string out;
      AppendQuoted(out, std::string(at, 'x') + c.in + std::string(19, 'y'));
      // The plain x and y bytes are copied unchanged, so the wanted text is the case's output
      // without its quotes, wrapped in the same padding.
      std::string inner = c.want.substr(1, c.want.size() - 2);
      std::string want = "\"";
      want.append(at, 'x').append(inner).append(19, 'y').append("\"");
      EXPECT_EQ(out, want) << c.in << " at " << at;
    }
  }
}

// FormatNumber writes the shortest digits that read back to the same double. It uses fixed
// notation from 1e-6 up to below 1e21 and an exponent of at least two digits outside that range,
// and negative zero prints as 0. Past 17 significant digits, fixed output pads the shortest digits
// with zeros, as 12345678901234567890 shows.
TEST(JsonWrite, NumbersInShortestRoundTripForm) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {100, "100"},
      {0, "0"},
      {-0.0, "0"},
      {-0.5, "-0.5"},
      {0.000123, "0.000123"},
      {0.000001, "0.000001"},
      {1e-7, "1e-07"},
      {1.5e-10, "1.5e-10"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345678901234.0, "1.2345678901234569e+23"},
      {12345678901234567890.0, "12345678901234567000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1e300, "-1e+300"},
      {3.14, "3.14"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want) << c.in;
  // What is written reads back and writes the same again.
  for (const char* text : {"[16,0.5,-0e-0]", "-0.0", "[-0,1e-400,-1e-400]"}) {
    auto first = Parse(text);
    ASSERT_TRUE(first) << text;
    auto again = Parse(Write(*first));
    ASSERT_TRUE(again) << Write(*first);
    EXPECT_EQ(Write(*again), Write(*first)) << text;
  }
}

// Objects from ParseGeneric are written with members sorted by byte order, so B comes before a and
// é comes after all ASCII names. Their numbers are reformatted, and the 20-digit integer comes out
// in a double's shortest form. A Record keeps insertion order and writes null and an empty array
// as they are.
TEST(JsonWrite, GenericObjectsSortMembersAndRecordsKeepTheirOrder) {
  auto generic = ParseGeneric(R"({"b":1,"a":[1.50,2e0,{"z":null,"Z":true}],"B":"x","\u00e9":12345678901234567890})");
  ASSERT_TRUE(generic) << generic.error().Text();
  EXPECT_EQ(Write(*generic), R"({"B":"x","a":[1.5,2,{"Z":true,"z":null}],"b":1,"é":12345678901234567000})");

  Record r;
  r["uuid"] = "u";
  r["title"] = "<t>";
  r["version"] = 3;
  r["tags"] = nullptr;
  r["urls"] = Record::array();
  EXPECT_EQ(Write(r), R"({"uuid":"u","title":"\u003ct\u003e","version":3,"tags":null,"urls":[]})");
}

// Get first looks for a member whose name matches exactly, and only if there is none for one
// matching without regard to case. The folding covers non-ASCII letters, so ÉTÉ answers été. A
// missing member is no error and leaves the output as it was.
TEST(JsonRead, MembersMatchExactlyThenIgnoringCase) {
  auto v = Parse(R"({"Title":"folded","title":"exact","NAME":"n","ÉTÉ":"summer","extra":{"x":1}})");
  ASSERT_TRUE(v);
  std::string title, name, ete, missing = "keep";
  ASSERT_TRUE(Get(*v, "title", title));
  ASSERT_TRUE(Get(*v, "name", name));
  ASSERT_TRUE(Get(*v, "été", ete));
  ASSERT_TRUE(Get(*v, "missing", missing));
  EXPECT_EQ(title, "exact");
  EXPECT_EQ(name, "n");
  EXPECT_EQ(ete, "summer");
  EXPECT_EQ(missing, "keep");
}

// Get refuses a value of the wrong JSON kind, a fraction for an integer, and a number outside the
// target's range. 2.0 is accepted as the integer 2, and null succeeds with the string empty
// afterwards.
TEST(JsonRead, WrongKindsAreErrorsAndNullLeavesEmpty) {
  auto v = Parse(R"({"s":1,"n":"1","b":"true","list":[1],"null":null,"i":2.0,"f":2.5,"big":1e300})");
  ASSERT_TRUE(v);
  std::string s;
  int64_t n = 0;
  bool b = false;
  std::vector<std::string> list;
  EXPECT_FALSE(Get(*v, "s", s));
  EXPECT_FALSE(Get(*v, "n", n));
  EXPECT_FALSE(Get(*v, "b", b));
  EXPECT_FALSE(Get(*v, "list", list));
  EXPECT_FALSE(Get(*v, "f", n));
  int small = 0;
  EXPECT_FALSE(Get(*v, "big", small));
  ASSERT_TRUE(Get(*v, "null", s));
  EXPECT_EQ(s, "");
  ASSERT_TRUE(Get(*v, "i", n));
  EXPECT_EQ(n, 2);
  // The message names the JSON kind found, the member and the target type.
  EXPECT_EQ(Get(*v, "s", s).error().Text(), R"(json: cannot unmarshal number into member "s" of type string)");
}

// In turn: empty input, an unclosed object, a missing value, a trailing comma, a cut-off literal,
// two values in a row, and an invalid UTF-8 byte inside a string.
TEST(JsonRead, MalformedTextIsAnError) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "nul", "{} {}", "\"\xff\""}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

// A hostile text nested 100,000 levels deep would overflow the stack when the
// value is copied or freed; it is refused, wherever its quick reading gave up.
TEST(JsonRead, NestingDeeperThanTheBoundIsRefused) {
  auto nest = [](int levels, std::string_view open, std::string_view inner, std::string_view close) {
    std::string t;
    for (int i = 0; i < levels; ++i) t += open;
    t += inner;
    for (int i = 0; i < levels; ++i) t += close;
    return t;
  };
  // 512 is the deepest accepted: 513 nested objects fail where 512 nested arrays pass.
  const std::string refused = "invalid JSON: nested more than 512 levels deep";
  // The third text has an escaped quote inside a string before the deep nesting. It also has
  // 99,999 openings against 100,000 closings and no closing brace, yet the nesting error is what
  // must be reported.
  for (const std::string& text : {nest(100000, "[", "", "]"), nest(513, "{\"a\":", "1.5", "}"),
                                  "{\"x\":\"\\\"\"," + nest(100000, "[", "", "]").substr(1)}) {
    auto v = Parse(text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), refused);
    // ParseRecord must refuse the same texts.
    EXPECT_FALSE(ParseRecord(text));
  }
  // At the bound, and with brackets inside strings (escaped quotes among them), it reads.
  EXPECT_TRUE(Parse(nest(512, "[", "\"a\\\"b\"", "]")));
  EXPECT_TRUE(Parse(nest(512, "[", "", "]")));
  // The 1,000 brackets sit inside a string and must not count toward depth, and the escaped quote
  // must not end that string early.
  EXPECT_TRUE(Parse("[\"" + std::string(1000, '[') + "\\\"\",\"x\"]"));
}

// Values equal in kind as well as in value (nlohmann's == calls 1 and 1u equal).
bool SameValue(const Value& a, const Value& b) {
  // Kinds are compared first, so equal numbers of different integer kinds do not match.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects are walked side by side, so they match only when they iterate the same names in
    // the same order.
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
      if (it.key() != jt.key() || !SameValue(*it, *jt)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!SameValue(a[i], b[i])) return false;
    }
    return true;
  }
  // After the type check, == compares two leaves of the same kind.
  return a == b;
}

TEST(JsonRead, ParseAgreesWithTheGeneralParser) {
  // 300 levels is under the nesting bound, so both parsers must accept it.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::vector<std::string> texts = {
      R"({"kid":"abc","enc":"A256GCM","data":"QUJD-_x","n":[1,-2,0,-0,123456789012345678]})",
      " \t\r\n{ \"a\" : [ true , false , null , {} , [] ] } \n",
      R"({"a":1,"a":"second","b":{"a":2,"a":3}})",  // the last of duplicate names wins
      R"(["t\u00e9st","a\"b","\/"])",               // escapes: read by the general parser
      "[\"h\xc3\xa9llo \xf0\x9f\x94\x91\"]",        // UTF-8
      R"([1.5,1e3,-0.0,12345678901234567890,-9223372036854775808])",
      deep,
      // Each of these is no JSON at all.
      "",
      " ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "[01]",
      "[-]",
      "[1]x",
      "[tru]",
      "nul",
      "{'a':1}",
      "[\"\x01\"]",
      "[\"\xff\"]",
      "[\"\xc3\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xe0\x80\xaf\"]",
      "{\"a\" 1}",
      "[1 2]",
      "\"open",
  };
  // Long strings are scanned in blocks of 32 and 8 bytes: put each kind of
  // special byte at every offset of two such blocks.
  std::vector<std::string> all = texts;
  // A bare quote ends the string early and makes the text invalid, and \n is a legal escape. A raw
  // \x01 is an illegal control byte while \x7f is allowed. é is valid two-byte UTF-8, whereas \xff
  // and a lone \xc3 are not.
  for (const char* special : {"\"", "\\n", "\x01", "\x7f", "\xc3\xa9", "\xff", "\xc3"}) {
    // Offsets up to 69 reach past the second 32-byte block, and the 40 b bytes keep a full block
    // after the special byte.
    for (size_t at = 0; at < 70; ++at) {
      all.push_back("[\"" + std::string(at, 'A') + special + std::string(40, 'b') + "\"]");
    }
  }
  for (const auto& text : all) {
    // With no callback and exceptions turned off, nlohmann returns a discarded value for bad text
    // instead of throwing.
    auto general = nlohmann::json::parse(text, nullptr, false);
    auto ours = Parse(text);
    if (general.is_discarded()) {
      EXPECT_FALSE(ours.has_value()) << text;
      continue;
    }
    ASSERT_TRUE(ours.has_value()) << text;
    EXPECT_TRUE(SameValue(*ours, general)) << text;
    auto record = ParseRecord(text);
    ASSERT_TRUE(record.has_value()) << text;
    // ParseRecord must match Record::parse, member order included, since both results are compared
    // through dump.
    EXPECT_EQ(record->dump(), Record::parse(text).dump()) << text;
  }
}

// ParseTime accepts lower-case t and z, a space as the separator, and a numeric offset written
// with a colon, and it keeps at most nine fraction digits. FormatTime drops trailing zeros from
// the fraction and writes the offset as it was given.
TEST(JsonTime, FormatAndParse) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2017-11-21T09:05:00Z", "2017-11-21T09:05:00Z"},
      {"2017-11-21T09:05:00.120000000Z", "2017-11-21T09:05:00.12Z"},
      {"2017-11-21t09:05:00.123456789z", "2017-11-21T09:05:00.123456789Z"},
      {"2017-11-21T09:05:00.1234567891Z", "2017-11-21T09:05:00.123456789Z"},
      {"2017-11-21T09:05:00+02:30", "2017-11-21T09:05:00+02:30"},
      {"2017-11-21T09:05:00-07:00", "2017-11-21T09:05:00-07:00"},
      {"2017-11-21 09:05:00Z", "2017-11-21T09:05:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().Text();
    EXPECT_EQ(FormatTime(*t), c.want);
  }
  // The default Time formats as the year-one zero time, and reading that text back gives a time
  // IsZero accepts.
  EXPECT_EQ(FormatTime(Time{}), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(ParseTime("0001-01-01T00:00:00Z")->IsZero());
  // seconds holds the instant itself, so the offset is applied on reading: 09:05 at +02:00 equals
  // 07:05 at Z.
  EXPECT_EQ(ParseTime("2017-11-21T09:05:00+02:00")->seconds, ParseTime("2017-11-21T07:05:00Z")->seconds);

  // Refused: a date alone, no zone, month 13, February 29 in 2023, hour 24, a dot with no digits,
  // an offset without a colon, trailing text, and a letter in the year.
  for (const char* bad :
       {"", "2017-11-21", "2017-11-21T09:05:00", "2017-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2017-11-21T24:00:00Z",
        "2017-11-21T09:05:00.Z", "2017-11-21T09:05:00+0200", "2017-11-21T09:05:00Zjunk", "x017-11-21T09:05:00Z"}) {
    EXPECT_FALSE(ParseTime(bad)) << bad;
  }
}

}  // namespace
}  // namespace zu::json
