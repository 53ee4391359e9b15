/*
 * Fetches the service's item templates with one GET within the session and reads the answer as
 * model::Templates.
 */
#include "server/action/templates.hpp"

#include "server/action/request.hpp"

namespace zu::server::action {

Result<model::Templates> GetTemplates(log::ZULogger& log, model::ZuSession& session) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestRecord<model::Templates>(log, session, transport::Method::kGet, u->Templates(0));
}

}  // namespace zu::server::action
