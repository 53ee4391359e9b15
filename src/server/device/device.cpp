/*
 * Describes the machine and the client to the service as a Device record. LoadDevice reads or
 * creates the stored identifier, then fills the record from the host name, the build's
 * architecture and system identifiers and the kernel release. CurrentDevice keeps the first
 * successful result for the rest of the run. The identifier and system helpers are plain functions
 * that can also be used on their own.
 */
#include "server/device/device.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <optional>

#include "config/atomic_file.hpp"
#include "config/config.hpp"
#include "uuid/uuid.hpp"

namespace zu::server::device {
namespace {

std::string HostName() {
  char buf[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating zero even when the name fills
  // it. A failure or an empty name gives "cli".
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "cli";
  return buf;
}

std::string OsVersion() {
  struct utsname u;
  // Only the release string is used, cut down to its leading numbers by OsVersionFromRelease.
  if (uname(&u) != 0) return "0.0.0";
  return OsVersionFromRelease(u.release);
}

}  // namespace

std::string_view SystemIdentifier() {
#if defined(__ANDROID__)
  return "android";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unknown";
#endif
}

std::string_view ArchitectureIdentifier() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__powerpc64__)
  return "ppc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loong64";
#elif defined(__mips64)
  return "mips64";
#elif defined(__mips__)
  return "mips";
#else
  return "unknown";
#endif
}

std::string OsNameFor(std::string_view system) {
  if (system == "android") return "Android";
  if (system == "darwin") return "MacOSX";
  if (system == "linux") return "Linux";
  if (system == "windows") return "Windows";
  return "UNIX";
}

std::string OsVersionFromRelease(std::string_view release) {
  // One or more groups of digits separated by single dots.
  size_t end = 0, i = 0;
  // Each pass takes a run of digits and moves on only across a dot followed by a digit; end marks
  // the close of the last run taken. So "5.15" gives "5.15", "10." gives "10" and "3..4" gives
  // "3".
  while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) ++i;
    end = i;
    if (i + 1 < release.size() && release[i] == '.' && std::isdigit(static_cast<unsigned char>(release[i + 1]))) {
      ++i;
    } else {
      break;
    }
  }
  // end stays 0 only when the text does not start with a digit, as with "abc" or an empty release.
  return end == 0 ? "0.0.0" : std::string(release.substr(0, end));
}

std::string Device::Descriptor() const { return clientName + "/" + clientVersion; }

json::Record Device::ToJson() const {
  json::Record r;
  r["uuid"] = uuid;
  r["clientName"] = clientName;
  r["clientVersion"] = clientVersion;
  r["name"] = name;
  r["model"] = model;
  r["osName"] = osName;
  r["osVersion"] = osVersion;
  if (!userAgent.empty()) r["userAgent"] = userAgent;
  return r;
}

std::string Device::String() const { return json::Write(ToJson()); }

Result<Device> LoadDevice(const std::filesystem::path& device_file) {
  uuid::UUID id;
  // Any failure to read, not only a missing file, makes a new identifier that is then written to
  // the path.
  if (auto stored = config::ReadWholeFile(device_file, config::Follow::kNo)) {
    id = uuid::NewFromBytes(ToBytes(*stored));
  } else {
    auto fresh = uuid::New();
    if (!fresh) return std::unexpected(fresh.error());
    auto bytes = fresh->Bytes();
    if (auto st = config::WriteFileAtomic(device_file, ToString(bytes)); !st) {
      return Fail("Unable to store the device identifier: " + st.error().Text());
    }
    id = *fresh;
  }
  Device d;
  d.uuid = id.Short();
  d.clientName = kClientName;
  d.clientVersion = kClientVersion;
  d.name = HostName();
  d.model = ArchitectureIdentifier();
  d.osName = OsNameFor(SystemIdentifier());
  d.osVersion = OsVersion();
  // Reads as Descriptor() followed by the system identifier in brackets, e.g.
  // "<clientName>/<clientVersion> (linux)".
  d.userAgent = d.Descriptor() + " (" + std::string(SystemIdentifier()) + ")";
  return d;
}

Result<Device> CurrentDevice() {
  // Only a success is cached. A failed load leaves current empty, so the next call tries again to
  // read or create the file.
  static std::optional<Device> current;
  if (!current) {
    auto dir = config::PrivateConfigDir();
    if (!dir) return std::unexpected(dir.error());
    auto d = LoadDevice(*dir / ".device");
    if (!d) return d;
    current = std::move(*d);
  }
  return *current;
}

}  // namespace zu::server::device
