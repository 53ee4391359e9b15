#pragma once
// The shape every read of this component shares: a request within the
// session, its decrypted answer read as one record.
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "server/action/api.hpp"
#include "server/model/session.hpp"
#include "server/url/url.hpp"
#include "transport/http.hpp"
#include "transport/request.hpp"

namespace zu::server::action {

// The account's address of this session.
inline Result<url::ZuURL> sessionURL(const model::ZuSession& session) { return url::ZuURL::New(session.RawURL); }

// Sends the request and gives the decrypted answer.
Result<json::Value> requestJson(log::ZULogger& log, model::ZuSession& session, transport::Method method,
                                std::string_view address, std::optional<std::string> body = std::nullopt);

// Sends the request; the answer must be an encrypted message, whose content
// is not read.
Status requestNoRecord(log::ZULogger& log, model::ZuSession& session, transport::Method method,
                       std::string_view address, std::optional<std::string> body = std::nullopt);

// The record's JSON encrypted as a request body, sent; the answer is not read.
Status sendRecord(log::ZULogger& log, model::ZuSession& session, transport::Method method, std::string_view address,
                  const json::Record& record);

// Sends the request and reads the answer as T.
template <class T>
Result<T> requestRecord(log::ZULogger& log, model::ZuSession& session, transport::Method method,
                        std::string_view address, std::optional<std::string> body = std::nullopt) {
  auto v = requestJson(log, session, method, address, std::move(body));
  if (!v) return std::unexpected(std::move(v.error()));
  return T::FromValue(*v);
}

}  // namespace zu::server::action
