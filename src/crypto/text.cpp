/*
 * Applies ICU Unicode mappings (NFKD normalisation, lower-casing) and white-space trimming to
 * UTF-8 text without ever rejecting malformed input. mapValidRuns splits the text into maximal
 * well-formed runs, converts each run to UTF-16, maps it through an ICU call wrapped in withBuffer
 * and appends the result back as UTF-8, while malformed bytes are copied unchanged between runs.
 */
#include "crypto/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <functional>

namespace zu::crypto {
namespace {

using Transform = std::function<Result<std::u16string>(const std::u16string&)>;

// The text joins `what` and ICU's symbolic name for the error code.
Error icuError(const char* what, UErrorCode code) { return Error(std::string(what) + ": " + u_errorName(code)); }

// Calls an ICU function that writes UTF-16 into a caller buffer, growing the
// buffer once when ICU reports the size it needs.
template <class F>
Result<std::u16string> withBuffer(const char* what, size_t guess, F&& f) {
  std::u16string out(guess, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = f(out.data(), static_cast<int32_t>(out.size()), &err);
  // On overflow ICU still answers the full length it needs, so one retry at that size suffices.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), u'\0');
    err = U_ZERO_ERROR;
    n = f(out.data(), static_cast<int32_t>(out.size()), &err);
  }
  if (U_FAILURE(err)) return std::unexpected(icuError(what, err));
  out.resize(static_cast<size_t>(n));
  return out;
}

void appendUtf8(std::string& out, const std::u16string& s) {
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t len = 0;
    // ICU's output of valid input is valid UTF-16, so every c is a scalar value.
    U8_APPEND_UNSAFE(buf, len, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
}

// Applies f to every maximal run of valid UTF-8; invalid bytes are copied as they are.
Result<std::string> mapValidRuns(std::string_view text, const Transform& f) {
  std::string out;
  out.reserve(text.size());
  std::u16string run;
  auto flush = [&]() -> Status {
    if (run.empty()) return {};
    auto mapped = f(run);
    if (!mapped) return std::unexpected(mapped.error());
    appendUtf8(out, *mapped);
    run.clear();
    return {};
  };
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // A malformed sequence ends the current run, and the run is mapped before the bad bytes are
    // copied so the output keeps the input's order. Example: "A\xFFb" maps "A", copies the 0xFF
    // byte, then maps "b".
    if (c < 0) {
      if (auto st = flush(); !st) return std::unexpected(st.error());
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    if (c <= 0xFFFF) {
      run.push_back(static_cast<char16_t>(c));
    } else {
      // Code points above U+FFFF become a surrogate pair in the UTF-16 run.
      run.push_back(static_cast<char16_t>(U16_LEAD(c)));
      run.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  if (auto st = flush(); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

Result<std::string> nfkd(std::string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* norm = unorm2_getNFKDInstance(&err);
  if (U_FAILURE(err)) return std::unexpected(icuError("NFKD normaliser unavailable", err));
  return mapValidRuns(text, [norm](const std::u16string& s) {
    // NFKD can lengthen text, so the first buffer allows twice the input plus eight units; a
    // longer result takes the retry in withBuffer.
    return withBuffer("NFKD normalisation failed", s.size() * 2 + 8, [&](char16_t* dst, int32_t cap, UErrorCode* e) {
      return unorm2_normalize(norm, s.data(), static_cast<int32_t>(s.size()), dst, cap, e);
    });
  });
}

std::string trimWhiteSpace(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t first = -1, end = 0;
  for (int32_t i = 0; i < len;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // Malformed bytes count as non-space, so they are never trimmed; first and end bound the span
    // from the first to the last non-space character.
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (first < 0) first = start;
    end = i;
  }
  // Text that is empty or all white space yields an empty string.
  if (first < 0) return {};
  return std::string(text.substr(static_cast<size_t>(first), static_cast<size_t>(end - first)));
}

Result<std::string> toLower(std::string_view text) {
  return mapValidRuns(text, [](const std::u16string& s) {
    return withBuffer("lower-case mapping failed", s.size() + 8, [&](char16_t* dst, int32_t cap, UErrorCode* e) {
      // The empty locale name selects ICU's root rules, so the result does not depend on the
      // process locale.
      return u_strToLower(dst, cap, s.data(), static_cast<int32_t>(s.size()), "", e);
    });
  });
}

}  // namespace zu::crypto
