#pragma once
// Whole-file reads and writes of the program's own files (configuration,
// device identifier, session files). A write never leaves a half-written file:
// the new contents go to a fresh file beside the old one, which is synced and
// then renamed over it, so a failure keeps the old file intact.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace zu::config {

// Whether a write waits until the new file is on disk. A file that may be
// lost in a crash (it is only refreshed, and the program copes with its
// absence) is not worth the wait, which is paid on every command.
enum class Durability { kSynced, kUnsynced };

// Replaces the file at path with data, permissions 0600. The directory must
// exist. On failure the temporary file is removed and the old file survives.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                       Durability durability = Durability::kSynced);

enum class Follow { kYes, kNo };

// Reads a regular file whole. With Follow::kNo a symbolic link in the last
// component is refused. When error_number is given it receives the errno of a
// failure (ENOENT for a missing file), or 0.
Result<std::string> ReadWholeFile(const std::filesystem::path& path, Follow follow = Follow::kYes,
                                  int* error_number = nullptr);

// The same for a large file that the caller works on in place: the text has
// `spare` bytes of capacity beyond the contents, and a file of more than
// max_size bytes fails with EFBIG ("File too large") before it is read whole.
struct ReadRoom {
  size_t spare = 0;
  uint64_t max_size = UINT64_MAX;
};
Result<std::string> ReadWholeFile(const std::filesystem::path& path, ReadRoom room, Follow follow = Follow::kYes,
                                  int* error_number = nullptr);

}  // namespace zu::config
