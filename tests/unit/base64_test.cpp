#include "base64/base64.hpp"

#include <gtest/gtest.h>

namespace zu::base64 {
namespace {

Bytes Seq(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

TEST(Base64, EncodedLengths) {
  struct Case {
    size_t bytes, raw_len, padded_len;
  } cases[] = {{0, 0, 0}, {1, 2, 4}, {2, 3, 4}, {3, 4, 4}, {4, 6, 8}, {16, 22, 24}, {32, 43, 44}, {256, 342, 344}};
  for (const auto& c : cases) {
    std::string raw = RawURLEncode(Seq(c.bytes));
    std::string padded = URLEncode(Seq(c.bytes));
    EXPECT_EQ(raw.size(), c.raw_len) << c.bytes;
    EXPECT_EQ(padded.size(), c.padded_len) << c.bytes;
    EXPECT_EQ(raw.find('='), std::string::npos);
    EXPECT_EQ(padded.substr(0, raw.size()), raw);
  }
}

TEST(Base64, UsesUrlSafeAlphabet) {
  // fb ff bf encodes to the two characters that differ from standard Base64.
  EXPECT_EQ(RawURLEncode(Bytes{0xfb, 0xff, 0xbf}), "-_-_");
  EXPECT_EQ(URLEncode(Bytes{0xff}), "_w==");
  EXPECT_EQ(RawURLEncode(std::string_view("hello")), "aGVsbG8");
  auto d = RawURLDecode("-_-_");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, (Bytes{0xfb, 0xff, 0xbf}));
  EXPECT_FALSE(RawURLDecode("+/+/").has_value());
}

TEST(Base64, TolerantDecodingAcceptsPaddedAndUnpadded) {
  for (size_t n = 0; n <= 40; ++n) {
    Bytes b = Seq(n);
    auto raw = RawURLDecode(RawURLEncode(b));
    auto padded = RawURLDecode(URLEncode(b));
    ASSERT_TRUE(raw.has_value()) << n;
    ASSERT_TRUE(padded.has_value()) << n;
    EXPECT_EQ(*raw, b);
    EXPECT_EQ(*padded, b);
    auto strict = StrictRawURLDecode(RawURLEncode(b));
    ASSERT_TRUE(strict.has_value()) << n;
    EXPECT_EQ(*strict, b);
  }
}

TEST(Base64, MalformedInputIsRejected) {
  struct Case {
    const char* text;
    bool tolerant_ok, strict_ok;
  } cases[] = {
      {"", true, true},
      {"A", false, false},      // 1 more than a multiple of 4
      {"AAAAA", false, false},  // likewise
      {"A===", false, false},
      {"====", false, false},
      {"QQ", true, true},
      {"QQ==", true, false},  // padding: tolerant yes, strict no
      {"QQ=", true, false},   // re-padded to QQ==
      {"QUI=", true, false},
      {"Q=Q=", false, false},  // padding inside
      {"QQ==QQ==", false, false},
      {"QUJD=", false, false},  // padding after a full quantum
      {"QU!D", false, false},
      {"QU D", false, false},
      {"QUJD\n", false, false},
      {"QUJ+", false, false},  // standard alphabet, not URL-safe
      {"\xc3\xa9QQ", false, false},
  };
  for (const auto& c : cases) {
    auto t = RawURLDecode(c.text);
    EXPECT_EQ(t.has_value(), c.tolerant_ok) << "tolerant: " << c.text;
    if (!t) {
      EXPECT_NE(t.error().Message().find("illegal base64 data"), std::string::npos);
    }
    EXPECT_EQ(StrictRawURLDecode(c.text).has_value(), c.strict_ok) << "strict: " << c.text;
  }
}

// Long inputs are encoded in blocks; they must give exactly what three bytes
// at a time give.
TEST(Base64, LongInputsEncodeAsThreeBytesAtATime) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto reference = [&](const Bytes& data) {
    std::string out;
    uint32_t bits = 0;
    int n = 0;
    for (uint8_t b : data) {
      bits = (bits << 8) | b;
      for (n += 8; n >= 6; n -= 6) out += alphabet[(bits >> (n - 6)) & 63];
    }
    if (n > 0) out += alphabet[(bits << (6 - n)) & 63];
    return out;
  };
  Bytes all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);  // every value: every 6-bit field
  for (size_t len = 0; len <= 200; ++len) {
    Bytes data(len);
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(i * 97 + len);
    std::string want = reference(data);
    EXPECT_EQ(RawURLEncode(data), want) << len;
    EXPECT_EQ(URLEncode(data), want + std::string((4 - want.size() % 4) % 4, '=')) << len;
  }
  EXPECT_EQ(RawURLEncode(all), reference(all));
}

// Long texts are decoded in blocks; they must give exactly what one
// character at a time gives, and name the same first illegal character,
// wherever it stands and whatever it is.
TEST(Base64, LongTextsDecodeAsCharacterByCharacter) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto reference = [&](const std::string& text) -> std::pair<Bytes, std::string> {
    uint32_t bits = 0;
    int n = 0;
    Bytes out;
    for (size_t i = 0; i < text.size(); ++i) {
      size_t v = alphabet.find(text[i]);
      if (v == std::string::npos) return {{}, "illegal base64 data at input byte " + std::to_string(i)};
      bits = (bits << 6) | static_cast<uint32_t>(v);
      if ((n += 6) >= 8) out.push_back(static_cast<uint8_t>(bits >> (n -= 8)));
    }
    return {out, ""};
  };
  std::string text;
  for (size_t i = 0; i < 300; ++i) text += alphabet[(i * 37 + i / 64) % 64];  // every character, in many places
  for (size_t len : {44, 45, 76, 96, 100, 131, 200, 300}) {
    const std::string t = text.substr(0, len / 4 * 4 + (len % 4 == 1 ? 0 : len % 4));
    auto got = StrictRawURLDecode(t);
    ASSERT_TRUE(got) << t;
    EXPECT_EQ(*got, reference(t).first) << t;
  }
  for (size_t at : {0, 1, 31, 32, 33, 63, 100, 150, 199}) {
    for (int c = 0; c < 256; ++c) {
      if (alphabet.find(static_cast<char>(c)) != std::string::npos) continue;
      std::string t = text.substr(0, 200);
      t[at] = static_cast<char>(c);
      auto got = StrictRawURLDecode(t);
      ASSERT_FALSE(got) << at << " " << c;
      EXPECT_EQ(got.error().Message(), reference(t).second) << at << " " << c;
    }
  }
}

}  // namespace
}  // namespace zu::base64
