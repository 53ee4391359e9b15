// The item categories: GET /api/v1/templates/{number}. The templates live in
// the data file service/data/templates.json, built into the program; every
// user of every account gets the same list.
#include <optional>

#include "api/routes.hpp"
#include "http/session.hpp"
#include "json/json.hpp"
#include "server/model/template.hpp"
#include "service/templates_data.hpp"

namespace zu::service::api {

namespace {

// The data file's text, compact, once it has been read as the client reads
// templates; an error when it does not read.
const Result<std::string>& TemplatesAnswer() {
  static const Result<std::string> answer = []() -> Result<std::string> {
    auto v = json::Parse(kTemplatesJson);
    if (!v) return std::unexpected(Error("templates data: " + v.error().Text()));
    if (auto t = server::model::Templates::FromValue(*v); !t) {
      return std::unexpected(Error("templates data: " + t.error().Text()));
    }
    return json::Write(*v);
  }();
  return answer;
}

// {number} is the template version the client already holds; 0 asks for all.
// Every version gets the whole list.
http::HResult<http::Reply> Templates(http::Context& ctx) {
  const std::string& number = ctx.req.Param("number");
  if (number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos) {
    return http::BadRequest("The template version must be a whole number.");
  }
  const auto& answer = TemplatesAnswer();
  if (!answer) return http::Internal(answer.error());
  return http::EncryptedReply(*ctx.session, *answer);
}

}  // namespace

void AddTemplateRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/api/v1/templates/{number}", http::Access::Session, {}, Templates});
}

}  // namespace zu::service::api
