#pragma once
// The three ways the program talks to the service's API: an encrypted body
// for a request record, a request within a session (answer encrypted with the
// session key), and a request outside a session (the first steps of sign-in).
// All of them map failed answers to service errors.
#include <string>

#include "error/error.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "server/model/session.hpp"
#include "transport/http.hpp"

namespace zu::server::action {

// The compact JSON of the record, encrypted with the session's key, as the
// compact JSON of the encrypted message.
Result<std::string> encryptRequestBody(const model::ZuSession& session, const json::Record& record);

// Sends a request made with InitRequest. Every successful answer must be an
// encrypted message; when `result` is given it receives the decrypted JSON.
Status encryptedRequest(log::ZULogger& log, const model::ZuSession& session, const transport::Request& request,
                        json::Value* result = nullptr);

// The two halves of encryptedRequest, for callers that send the next request
// while the last answer is still being read: the exchange (failed answers
// mapped to service errors), then the reading of its encrypted answer.
Result<transport::Response> sendRequest(log::ZULogger& log, const transport::Request& request);
Status readEncryptedAnswer(const model::ZuSession& session, const transport::Response& response, json::Value* result);
// The decrypted text of an encrypted answer, for readers that take the text.
Result<zu::Bytes> decryptAnswer(const model::ZuSession& session, const transport::Response& response);

// Sends a request made with InitRequestWithoutMAC; when `result` is given it
// receives the answer's plain JSON.
Status unencryptedRequest(log::ZULogger& log, const transport::Request& request, json::Value* result = nullptr);

}  // namespace zu::server::action
