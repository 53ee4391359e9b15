/*
 * Low-level standard-input helpers: pipe detection through fstat, unbuffered line reads with a
 * byte cap, trimming of Unicode white space, and a write loop that completes partial writes.
 * TrimSpace decodes forward with DecodeRune and backward with LastRuneLength, then re-decodes so
 * both directions agree on where a character starts.
 */
#include "common/stdin.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zu {
namespace {

// Length of the UTF-8 sequence ending at s[end-1], or 0 when it is not a valid one.
size_t LastRuneLength(std::string_view s, size_t end) {
  size_t start = end;
  // Steps back over at most four bytes; the first byte that is not a continuation byte is taken as
  // the lead. For "é" (C3 A9) ending at end this gives 2.
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) return end - start;
  }
  return 0;
}

int32_t DecodeRune(std::string_view s, size_t pos, size_t& len) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  int32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07;
  } else {
    len = 1;
    return -1;
  }
  // A sequence cut off at the end of the text counts as one invalid byte.
  if (pos + len > s.size()) {
    len = 1;
    return -1;
  }
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      len = 1;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

bool IsSpaceRune(int32_t cp) { return cp >= 0 && u_isUWhiteSpace(cp); }

}  // namespace

bool IsPipe(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool StdinIsPipe() { return IsPipe(STDIN_FILENO); }

Result<std::optional<std::string>> ReadLine(int fd, size_t max_bytes) {
  std::string line;
  bool any = false, newline = false;
  for (;;) {
    char c;
    // One byte per read, so nothing after the line break is taken from the descriptor.
    ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("read standard input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    any = true;
    if (c == '\n') {
      newline = true;
      break;
    }
    // Bytes past max_bytes are still read up to the line break, so the next call starts on the
    // next line.
    if (line.size() < max_bytes) line += c;
  }
  if (!any) return std::optional<std::string>();
  // A "\r" is dropped only when a "\n" followed it; a final "\r" at the end of input stays.
  if (newline && !line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!IsSpaceRune(DecodeRune(s, begin, len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t len = LastRuneLength(s, end);
    if (len == 0 || end - len < begin) break;
    size_t dlen;
    int32_t cp = DecodeRune(s, end - len, dlen);
    // The forward decode must give the same length: in "xA9", LastRuneLength reports 2 from 'x',
    // but 'x' decodes as one byte, so trimming stops there.
    if (dlen != len || !IsSpaceRune(cp)) break;
    end -= len;
  }
  return std::string(s.substr(begin, end - begin));
}

Status WriteAll(int fd, std::string_view data, std::string_view what) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string(what) + ": " + std::strerror(errno));
    }
    // write may take only part of the data; the loop goes on with the remainder.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace zu
