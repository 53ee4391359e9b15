// The update check, GET /check/1/0/CLI/en/{version}/{beta}. The answer is what
// `zu-service set-update` stored: for the exact beta designation first, then
// for every designation; without either, "no newer version".
#include "api/routes.hpp"

namespace zu::service::api {

namespace {

constexpr const char* kNoUpdate = R"({"available":"0","version":"0.4.1","relnotes":"","sources":null})";

http::HResult<http::Reply> Check(http::Context& ctx) {
  auto st = ctx.db.Prepare("SELECT body FROM update_answers WHERE beta = ? OR beta = '*' ORDER BY beta = '*' LIMIT 1");
  if (!st) return http::Internal(st.error());
  st->Bind(1, "=" + ctx.req.Param("beta"));
  auto row = st->Step();
  if (!row) return http::Internal(row.error());
  return http::Reply::Json(*row ? st->Text(0) : std::string(kNoUpdate));
}

}  // namespace

void AddUpdateRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/check/1/0/CLI/en/{version}/{beta}", http::Access::Public, {}, Check});
}

}  // namespace zu::service::api
