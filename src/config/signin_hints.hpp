#pragma once
// What a sign-in may know before the service tells it: the parameters of the
// MUK derivation that the user's master keyset had at the last sign-in on
// this device. They are not secret (the service hands them to every signed-in
// client of the account, like the SRP salt it gives anyone who asks), and
// knowing them lets the next sign-in derive the MUK beside the SRP exchange
// instead of after it. A wrong or missing hint only costs that head start.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace zu::config {

struct MUKParams {
  std::string alg;
  int64_t p2c = 0;
  std::string p2s;

  bool operator==(const MUKParams&) const = default;
};

// The hint for this user in the per-user directory's `.signin_hints`; nothing
// when there is none, the user UUID is empty or the file does not parse.
std::optional<MUKParams> GetMUKParams(std::string_view userUUID);
// Records the parameters for this user, keeping the other users' hints. The
// file is only rewritten when the hint changes, and not synced: losing it in
// a crash costs one slower sign-in.
Status SaveMUKParams(std::string_view userUUID, const MUKParams& params);

// The same on a given file.
std::optional<MUKParams> GetMUKParamsFromFile(const std::filesystem::path& file, std::string_view userUUID);
Status SaveMUKParamsToFile(const std::filesystem::path& file, std::string_view userUUID, const MUKParams& params);

}  // namespace zu::config
