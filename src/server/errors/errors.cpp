#include "server/errors/errors.hpp"

#include <array>
#include <utility>

#include "json/json.hpp"

namespace zu::server::errors {
namespace {

constexpr int kDeprecatedAPI = 125;

struct ErrorBody {
  int errorCode = 0;
  std::string errorMessage;
};

// The error body {"errorCode": n, "errorMessage": "..."}, or nothing when the
// body is not one (not JSON, not an object, members of the wrong kind).
std::optional<ErrorBody> ParseErrorBody(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) return std::nullopt;
  ErrorBody out;
  if (doc->is_null()) return out;
  if (!doc->is_object()) return std::nullopt;
  if (!json::Get(*doc, "errorCode", out.errorCode) || !json::Get(*doc, "errorMessage", out.errorMessage)) {
    return std::nullopt;
  }
  return out;
}

// Whether a JSON text could hold a member named errorCode: its name spelled
// in any letter case (member names match ignoring case; no other character
// folds to these letters) or hidden behind an escape.
bool MayNameErrorCode(std::string_view body) {
  static constexpr std::string_view kName = "errorcode";
  constexpr size_t n = kName.size();
  if (body.find('\\') != std::string_view::npos) return true;
  // Horspool's search ignoring ASCII letter case: most windows of a Base64
  // text end in a letter the name lacks and are passed over whole.
  static const auto kShift = [] {
    std::array<uint8_t, 256> t;
    t.fill(n);
    for (size_t k = 0; k + 1 < n; ++k) {
      t[static_cast<unsigned char>(kName[k])] = static_cast<uint8_t>(n - 1 - k);
      t[static_cast<unsigned char>(kName[k] - 'a' + 'A')] = static_cast<uint8_t>(n - 1 - k);
    }
    return t;
  }();
  for (size_t i = 0; i + n <= body.size(); i += kShift[static_cast<unsigned char>(body[i + n - 1])]) {
    size_t k = 0;
    while (k < n && (body[i + k] | 0x20) == kName[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

}  // namespace

const Error& ErrNotFound() {
  static const char tag = 0;
  static const Error notFound = Error::Zu(404, "Not Found").WithIdentity(&tag);
  return notFound;
}

bool IsNotFound(const Error& e) { return e.Identity() != nullptr && e.Identity() == ErrNotFound().Identity(); }

int CodeForStatus(long status) {
  static constexpr std::pair<long, int> kTable[] = {
      {400, 100}, {401, 102}, {403, 101}, {404, 117}, {409, 104}, {410, 114}, {413, 118}, {415, 105}, {429, 121},
      {432, 106}, {434, 110}, {435, 107}, {436, 109}, {437, 108}, {438, 112}, {439, 113}, {440, 115}, {441, 119},
      {442, 120}, {443, 122}, {444, 123}, {445, 125}, {446, 126}, {461, 127}, {500, 103},
  };
  for (const auto& [s, code] : kTable) {
    if (s == status) return code;
  }
  return 0;
}

std::string_view MessageForCode(int code) {
  switch (code) {
    case 100: return "Bad request. The item JSON passed is not valid.";
    case 101: return "Operation not permitted. You do not have the necessary permission to add or update the item.";
    case 102: return "Not authenticated.";
    case 103: return "Internal server error. Something unexpected happened when attempting to update the item.";
    case 104: return "Incorrect version value. The item has an incorrect itemVersion value.";
    case 125: return "Deprecated API. Update to the latest version.";
    default: return "";
  }
}

std::optional<Error> IsZuError(long status, std::string_view body) { return IsZuError(status, body, update::Check); }

std::optional<Error> IsZuError(long status, std::string_view body, const UpdateCheck& check) {
  if (status == 404) return ErrNotFound();
  // A 200 answer is an error only through its errorCode member; most carry
  // a large encrypted body that need not be parsed twice to see it has none.
  if (status == 200 && !MayNameErrorCode(body)) return std::nullopt;
  std::optional<ErrorBody> parsed = ParseErrorBody(body);
  if (status == 200) {
    if (!parsed || parsed->errorCode == 0) return std::nullopt;
    return ZuError(parsed->errorCode, parsed->errorMessage);
  }
  int code = parsed ? parsed->errorCode : CodeForStatus(status);
  std::string message = parsed ? parsed->errorMessage : "";
  if (message.empty()) message = MessageForCode(code);
  if (code == kDeprecatedAPI && check) {
    auto answer = check("N");
    if (answer && answer->sources && !answer->sources->empty()) {
      message = "Deprecated API. Download the latest version: " + answer->sources->front().url;
    }
  }
  return ZuError(static_cast<int>(status), std::move(message));
}

}  // namespace zu::server::errors
