#include "server/errors/errors.hpp"

#include <cstring>
#include <utility>

#include "common/quote.hpp"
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
  // The service's own text: its line breaks and other controls are shown
  // escaped wherever the error goes.
  out.errorMessage = EscapeControls(out.errorMessage);
  return out;
}

// Whether a member name is errorCode in some letter case. Member names match
// under simple case folding, and no character beyond ASCII folds to one of
// these letters.
bool NamesErrorCode(std::string_view name) {
  static constexpr std::string_view kName = "errorcode";
  if (name.size() != kName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

// Whether a JSON text could be an error body with a code: false when it is an
// object none of whose own member names is errorCode. Answers carry hundreds
// of kilobytes of Base64 text, so strings are passed over with memchr, and
// only the top level's names are looked at. A text this reading would take
// wrongly is one the parser refuses, which means no error all the same; a
// string with an escape, or a text that is no object, is left to the parser.
bool MayHaveErrorCode(std::string_view body) {
  const char* p = body.data();
  const char* const end = p + body.size();
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  if (p == end || *p != '{') return true;
  int depth = 0;
  bool name_next = false;  // a string here is a member name of the top level
  for (; p < end; ++p) {
    switch (*p) {
      case '"': {
        const char* close = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
        if (close == nullptr) return true;
        const auto len = static_cast<size_t>(close - p - 1);
        if (std::memchr(p + 1, '\\', len) != nullptr) return true;
        if (name_next && NamesErrorCode(std::string_view(p + 1, len))) return true;
        name_next = false;
        p = close;
        break;
      }
      case '{':
      case '[':
        ++depth;
        name_next = *p == '{' && depth == 1;
        break;
      case '}':
      case ']': --depth; break;
      case ',': name_next = depth == 1; break;
      default: break;
    }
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
  if (status == 200 && !MayHaveErrorCode(body)) return std::nullopt;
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
      message = "Deprecated API. Download the latest version: " + EscapeControls(answer->sources->front().url);
    }
  }
  return ZuError(static_cast<int>(status), std::move(message));
}

}  // namespace zu::server::errors
