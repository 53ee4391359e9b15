/*
 * Builds the refusals that handlers return, each pairing a fixed HTTP status with a numeric error
 * code, writes the JSON error body sent for them, and looks up a Request's headers and route
 * parameters. Header names are matched by lower-casing the asked name, since the request stores
 * them in lower case.
 */
#include "http/api.hpp"
#include "json/json.hpp"

namespace zu::service::http {

std::unexpected<Failure> BadRequest(std::string message) {
  return std::unexpected(Failure{400, 100, std::move(message)});
}
std::unexpected<Failure> Unauthorized(std::string message) {
  return std::unexpected(Failure{401, 102, std::move(message)});
}
std::unexpected<Failure> Forbidden(std::string message) {
  return std::unexpected(Failure{403, 101, std::move(message)});
}
std::unexpected<Failure> NotFound(std::string message) {
  return std::unexpected(Failure{404, 117, std::move(message)});
}
std::unexpected<Failure> Conflict(std::string message) {
  return std::unexpected(Failure{409, 104, std::move(message)});
}
std::unexpected<Failure> Internal(std::string message) {
  return std::unexpected(Failure{500, 103, std::move(message)});
}
// Any lower-layer error becomes a 500 with code 103, carrying the error's own text as the message.
std::unexpected<Failure> Internal(const Error& e) { return Internal(e.Text()); }

std::string ErrorBody(int code, const std::string& message) {
  json::Record body;
  body["errorCode"] = code;
  body["errorMessage"] = message;
  return json::Write(body);
}

std::string Request::Header(const std::string& name) const {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  auto it = headers.find(lower);
  // A missing header and a header sent with an empty value both give an empty string; HasHeader
  // tells the two apart.
  return it == headers.end() ? std::string() : it->second;
}

bool Request::HasHeader(const std::string& name) const {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return headers.contains(lower);
}

const std::string& Request::Param(const std::string& name) const {
  // A missing parameter yields a reference to this static, so the caller gets a reference that
  // stays valid after the call.
  static const std::string empty;
  auto it = params.find(name);
  return it == params.end() ? empty : it->second;
}

}  // namespace zu::service::http
