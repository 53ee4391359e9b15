/*
 * Three wrappers for one request within a session. Each builds it with transport::InitRequest and
 * sends it through encryptedRequest: requestJson returns the decrypted answer, requestNoRecord
 * drops it, and sendRecord first encrypts a record as the body. Any failure while building or
 * sending is returned as its error at once.
 */
#include "server/action/request.hpp"

namespace zu::server::action {

Result<json::Value> requestJson(log::ZULogger& log, model::ZuSession& session, transport::Method method,
                                std::string_view address, std::optional<std::string> body) {
  auto request = transport::InitRequest(session, method, address, std::move(body));
  if (!request) return std::unexpected(std::move(request.error()));
  json::Value answer;
  if (auto s = encryptedRequest(log, session, *request, &answer); !s) return std::unexpected(std::move(s.error()));
  return answer;
}

Status requestNoRecord(log::ZULogger& log, model::ZuSession& session, transport::Method method,
                       std::string_view address, std::optional<std::string> body) {
  auto request = transport::InitRequest(session, method, address, std::move(body));
  if (!request) return std::unexpected(std::move(request.error()));
  return encryptedRequest(log, session, *request);
}

Status sendRecord(log::ZULogger& log, model::ZuSession& session, transport::Method method, std::string_view address,
                  const json::Record& record) {
  // Encryption comes before the request is built, so a record that cannot be encrypted sends
  // nothing.
  auto body = encryptRequestBody(session, record);
  if (!body) return std::unexpected(std::move(body.error()));
  return requestNoRecord(log, session, method, address, std::move(*body));
}

}  // namespace zu::server::action
