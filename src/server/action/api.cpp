/*
 * Sends requests and reads their answers. sendRequest logs each request at developer level, sends
 * it and turns answers that IsZuError recognises into errors. encryptedRequest then decrypts the
 * body with the session key through readEncryptedAnswer and decryptAnswer. unencryptedRequest
 * parses the body as plain JSON. A null `result` means the caller wants no value back.
 */
#include "server/action/api.hpp"

#include "crypto/jwk/message.hpp"
#include "crypto/symmetric_key.hpp"
#include "server/errors/errors.hpp"

namespace zu::server::action {

Result<transport::Response> sendRequest(log::ZULogger& log, const transport::Request& request) {
  // The address is written only at the developer level, since it reaches the log as it is.
  log.LogDevUnsafe(std::string(transport::MethodName(request.method)) + " " + request.url);
  auto response = transport::Send(request);
  if (!response) return std::unexpected(response.error());
  // An answer that arrived can still be a service error. This check runs before any decryption or
  // parsing.
  if (auto err = errors::IsZuError(response->status, response->body)) return std::unexpected(std::move(*err));
  return response;
}

Result<std::string> encryptRequestBody(const model::ZuSession& session, const json::Record& record) {
  // The record is written as JSON text and then encrypted into a message's JSON text.
  return session.EncryptionKey().EncryptToJSON(json::Write(record));
}

Status encryptedRequest(log::ZULogger& log, const model::ZuSession& session, const transport::Request& request,
                        json::Value* result) {
  auto response = sendRequest(log, request);
  if (!response) return std::unexpected(response.error());
  return readEncryptedAnswer(session, *response, result);
}

Result<zu::Bytes> decryptAnswer(const model::ZuSession& session, const transport::Response& response) {
  // The usual envelope is decrypted from the answer's text in place of a copy
  // of its hundreds of kilobytes; any other shape is read the general way.
  json::Scanner in(response.body);
  // AtEnd requires the envelope to be the whole body. Anything after it sends the body down the
  // general path.
  if (crypto::jwk::JwkMessageView view; crypto::jwk::ScanJwkMessage(in, view) && in.AtEnd()) {
    return session.EncryptionKey().Decrypt(view);
  }
  auto message = crypto::jwk::InitJwkMessage(response.body);
  if (!message) return std::unexpected(message.error());
  return session.EncryptionKey().Decrypt(*message);
}

Status readEncryptedAnswer(const model::ZuSession& session, const transport::Response& response, json::Value* result) {
  // Without a result, the body is not decrypted; it is only required to parse as a message.
  if (result == nullptr) {
    // Still checked to be a message.
    auto message = crypto::jwk::InitJwkMessage(response.body);
    if (!message) return std::unexpected(message.error());
    return {};
  }
  auto plain = decryptAnswer(session, response);
  if (!plain) return std::unexpected(plain.error());
  // The plaintext must itself be JSON, or the call fails after a successful decryption.
  auto value = json::Parse(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!value) return std::unexpected(value.error());
  *result = std::move(*value);
  return {};
}

Status unencryptedRequest(log::ZULogger& log, const transport::Request& request, json::Value* result) {
  auto response = sendRequest(log, request);
  if (!response) return std::unexpected(response.error());
  // Without a result, the body is not parsed at all, so a body that is not JSON still succeeds.
  if (result == nullptr) return {};
  auto value = json::Parse(response->body);
  if (!value) return std::unexpected(value.error());
  *result = std::move(*value);
  return {};
}

}  // namespace zu::server::action
