/*
 * Writes a file by filling a uniquely named temporary file in the same directory and renaming it
 * over the target, so readers find either the old or the new full content. Durability::kSynced
 * adds an fsync of the file before the rename and of the directory after it. ReadWholeFile reads a
 * regular file in one piece, within the size limit of ReadRoom, optionally refusing symbolic
 * links. Errors read the action, the path and the system's reason.
 */
#include "config/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zu::config {
namespace {

Error FileError(std::string_view action, const std::filesystem::path& path, int err) {
  return Error(std::string(action) + " " + path.string() + ": " + std::strerror(err));
}

std::string TempName(const std::filesystem::path& path) {
  // The process-wide counter, the pid and the tick count make names unlikely to collide; O_EXCL
  // and up to 100 attempts cover the rest.
  static std::atomic<unsigned> counter{0};
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on literal + std::string.
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-";
  name += std::to_string(getpid());
  name += '-';
  name += std::to_string(counter++);
  name += '-';
  name += std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ULL);
  return name;
}

void SyncDirectory(const std::filesystem::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The directory sync is best effort: a failure to open or sync is ignored.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, Durability durability) {
  std::filesystem::path dir = path.parent_path();
  // A bare file name puts the temporary file in the current directory, next to the target, so the
  // rename stays within one directory.
  if (dir.empty()) dir = ".";
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir / TempName(path);
    // O_EXCL and O_NOFOLLOW never reuse or follow anything already at the temporary name; only
    // EEXIST leads to another attempt.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(FileError("open", temp, errno));
  }
  if (fd < 0) return std::unexpected(FileError("open", temp, EEXIST));

  auto fail = [&](std::string_view action, int err) -> Status {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    // Later failures name the target path rather than the temporary one, and remove the temporary
    // file.
    return std::unexpected(FileError(action, path, err));
  };
  // The creation mode is reduced by the umask; the file must be exactly 0600.
  if (fchmod(fd, 0600) != 0) return fail("chmod", errno);
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (durability == Durability::kSynced && fsync(fd) != 0) return fail("sync", errno);
  int closed = close(fd);
  // Reset before the check so fail does not close the descriptor a second time.
  fd = -1;
  if (closed != 0) return fail("close", errno);
  if (rename(temp.c_str(), path.c_str()) != 0) return fail("rename", errno);
  if (durability == Durability::kSynced) SyncDirectory(dir);
  return {};
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path, Follow follow, int* error_number) {
  return ReadWholeFile(path, ReadRoom{}, follow, error_number);
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path, ReadRoom room, Follow follow, int* error_number) {
  if (error_number) *error_number = 0;
  auto fail = [&](std::string_view action, int err) -> Result<std::string> {
    if (error_number) *error_number = err;
    return std::unexpected(FileError(action, path, err));
  };
  // Non-blocking open so a FIFO put in the file's place cannot hang the run.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow == Follow::kNo ? O_NOFOLLOW : 0);
  int fd = open(path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP && follow == Follow::kNo) {
      if (error_number) *error_number = err;
      return Fail("open " + path.string() + ": refusing to follow a symbolic link");
    }
    return fail("open", err);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return fail("stat", err);
  }
  // A directory reports EISDIR; any other non-regular file reports EINVAL.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail("read", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  // Checked once against the size fstat gives, and again while reading, since the file can grow
  // meanwhile.
  if (static_cast<uint64_t>(st.st_size) > room.max_size) {
    close(fd);
    return fail("read", EFBIG);
  }
  // Read straight into the text, in one allocation when the file keeps the
  // size it had; one that grows meanwhile is followed.
  std::string out;
  // Example: a 100-byte file gives capacity 101; the first read returns 100, the next returns 0
  // into the spare slot, and the loop ends without growing.
  size_t capacity = static_cast<size_t>(st.st_size) + 1;  // the extra byte sees the end without growing
  out.reserve(capacity + room.spare);
  size_t used = 0;
  for (;;) {
    if (used == capacity) {
      // Capacity doubles only when full; room.spare is added to every reservation, leaving that
      // much room after the text.
      capacity = capacity * 2;
      out.reserve(capacity + room.spare);
    }
    ssize_t n = 0;
    // The size is set to used plus the bytes read, so after each call the text holds exactly what
    // was read.
    out.resize_and_overwrite(capacity, [&](char* data, size_t) {
      n = read(fd, data + used, capacity - used);
      return used + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      // EAGAIN can come from the non-blocking open; both it and EINTR are retried.
      if (errno == EINTR || errno == EAGAIN) continue;
      int err = errno;
      close(fd);
      return fail("read", err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // Example: with max_size 10, a file that grows to 11 bytes during the read fails with EFBIG.
    if (used > room.max_size) {
      close(fd);
      return fail("read", EFBIG);
    }
  }
  close(fd);
  return out;
}

}  // namespace zu::config
