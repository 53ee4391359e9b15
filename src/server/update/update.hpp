#pragma once
// The maker's update service: whether a newer version exists and where to get it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::update {

struct UpdateSource {
  std::string name;
  std::string url;
};

struct UpdateResponse {
  std::string available;  // exactly "1" when a newer version exists
  std::string version;
  std::string relnotes;
  std::optional<std::vector<UpdateSource>> sources;  // absent: written as null
};

// Scheme and host of the update service: $ZU_UPDATE_URL when set and non-empty,
// otherwise the built-in address.
std::string ServiceAddress();

// The full check address for a beta designation ("Y", "N" or as typed).
std::string CheckAddress(std::string_view beta);

// Asks the update service. A transport or JSON error is returned; the HTTP
// status is not examined.
Result<UpdateResponse> Check(std::string_view beta);

// Reads an answer body.
Result<UpdateResponse> ParseUpdateResponse(std::string_view body);

// The sentence shown to the user.
std::string FormatUpdateResponse(const UpdateResponse& response);

// The four members in order; "sources" is null when absent.
json::Record ToJson(const UpdateResponse& response);

}  // namespace zu::server::update
