/*
 * Asks the update service whether a newer build exists and presents the answer. Check builds the
 * address from ServiceAddress and CheckAddress, sends one plain request and hands the body to
 * ParseUpdateResponse. FormatUpdateResponse turns the result into a sentence and ToJson into a
 * JSON record.
 */
#include "server/update/update.hpp"

#include <cstdlib>

#include "common/quote.hpp"
#include "server/url/url.hpp"
#include "transport/http.hpp"
#include "zu/build_settings.hpp"

namespace zu::server::update {
namespace {

// The client version the update service knows this build by.
constexpr std::string_view kClientVersion = "041001";

// The reading error for a value of the wrong kind, worded as the JSON reader words its own.
Status WrongKind(const json::Value& v, std::string_view what) {
  // The text reads e.g. "json: cannot unmarshal <kind> into update answer", with the kind as
  // json::KindName names it.
  return Fail(std::string("json: cannot unmarshal ") + json::KindName(v) + " into " + std::string(what));
}

}  // namespace

std::string ServiceAddress() {
  const char* env = std::getenv("ZU_UPDATE_URL");
  // An empty variable counts as unset.
  std::string base = (env != nullptr && *env != '\0') ? env : zu::settings::kUpdateService;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string CheckAddress(std::string_view beta) {
  // The beta text is escaped as one segment: "Y" ends the path in "/Y", while "a/b" ends it in
  // "/a%2Fb".
  return ServiceAddress() + "/check/1/0/CLI/en/" + std::string(kClientVersion) + "/" + url::EscapePathSegment(beta);
}

Result<UpdateResponse> ParseUpdateResponse(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) return std::unexpected(doc.error());
  UpdateResponse r;
  // A JSON null body gives the empty answer: all strings empty and no sources, which
  // FormatUpdateResponse reports as up to date.
  if (doc->is_null()) return r;
  if (!doc->is_object()) return std::unexpected(WrongKind(*doc, "update answer").error());
  for (auto [name, field] : {std::pair<const char*, std::string*>{"available", &r.available},
                             {"version", &r.version},
                             {"relnotes", &r.relnotes}}) {
    // Reading any of the three strings can fail, and that error ends the parse.
    if (auto s = json::Get(*doc, name, *field); !s) return std::unexpected(s.error());
  }
  const json::Value* sources = json::Find(*doc, "sources");
  if (sources != nullptr && !sources->is_null()) {
    if (!sources->is_array()) return std::unexpected(WrongKind(*sources, "list of download sources").error());
    std::vector<UpdateSource> list;
    for (const auto& s : *sources) {
      UpdateSource src;
      // A null entry still yields an entry, with empty name and url, so the list keeps its length.
      if (!s.is_null()) {
        if (!s.is_object()) return std::unexpected(WrongKind(s, "download source").error());
        if (auto st = json::Get(s, "name", src.name); !st) return std::unexpected(st.error());
        if (auto st = json::Get(s, "url", src.url); !st) return std::unexpected(st.error());
      }
      list.push_back(std::move(src));
    }
    // Set only for an array; a missing or null "sources" leaves it absent, which ToJson writes
    // back as null.
    r.sources = std::move(list);
  }
  return r;
}

Result<UpdateResponse> Check(std::string_view beta) {
  // Deliberately none of the program's own headers: the update service is
  // not the account's service and learns nothing about the session.
  transport::Request request;
  request.url = CheckAddress(beta);
  auto response = transport::Send(request);
  if (!response) return std::unexpected(response.error());
  return ParseUpdateResponse(response->body);
}

std::string FormatUpdateResponse(const UpdateResponse& response) {
  const std::string running = zu::settings::kVersion;
  // Any value other than exactly "1", such as "0" or "", means up to date.
  if (response.available != "1") {
    return "You are running the latest version (" + running + "). Thank you for staying up-to-date!";
  }
  // The version and the address come from the update service: shown escaped.
  std::string text =
      "Version " + EscapeControls(response.version) + " is available! (You are running version " + running + ")";
  if (response.sources && !response.sources->empty()) {
    // Only the first source's address is offered.
    return text + " Please download our latest version here: " + EscapeControls(response.sources->front().url);
  }
  return text + " Please download our latest version.";
}

json::Record ToJson(const UpdateResponse& response) {
  json::Record out = json::Record::object();
  out["available"] = response.available;
  out["version"] = response.version;
  out["relnotes"] = response.relnotes;
  if (response.sources) {
    json::Record list = json::Record::array();
    for (const auto& s : *response.sources) {
      json::Record src = json::Record::object();
      src["name"] = s.name;
      src["url"] = s.url;
      list.push_back(std::move(src));
    }
    out["sources"] = std::move(list);
  } else {
    out["sources"] = nullptr;
  }
  return out;
}

}  // namespace zu::server::update
