#pragma once
#include <filesystem>

namespace zu::config {

// The user's home directory: HOME when set and non-empty (on Windows, failing
// that, HOMEDRIVE followed by HOMEPATH, then USERPROFILE). Empty when none is
// available, so paths built on it become relative to the working directory.
// Looked up once per run.
const std::filesystem::path& HomeDir();

}  // namespace zu::config
