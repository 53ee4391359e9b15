#pragma once
// This device as the service sees it: a permanent random identifier kept in
// the per-user directory (`.device`, 16 raw bytes) and a description of the
// computer and the client.
#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::device {

inline constexpr std::string_view kClientName = "Quillon CLI";
// Deliberately not the "0.4.1" that --version shows: the service knows clients by this form.
inline constexpr std::string_view kClientVersion = "041001";

struct Device {
  std::string uuid;  // the identifier's 26-character short form
  std::string clientName;
  std::string clientVersion;
  std::string name;   // host name, "cli" when unknown
  std::string model;  // processor architecture, e.g. "amd64"
  std::string osName;
  std::string osVersion;  // "0.0.0" when unknown
  std::string userAgent;

  // "Quillon CLI/041001".
  std::string Descriptor() const;
  // The record's members in order; userAgent left out when empty.
  json::Record ToJson() const;
  // Compact JSON of ToJson().
  std::string String() const;
};

// The record for this run, built on first use. Fails when the identifier can
// neither be read nor stored.
Result<Device> CurrentDevice();

// Builds the record from the identifier file at path: its bytes when it can be
// read (zero-filled to 16, surplus ignored), else a new random identifier
// written there (0600).
Result<Device> LoadDevice(const std::filesystem::path& device_file);

// The system's lower-case identifier ("linux", "darwin", "windows", ...) and
// the architecture's ("amd64", "arm64", ...), as the program was built.
std::string_view SystemIdentifier();
std::string_view ArchitectureIdentifier();
// "Linux", "MacOSX", "Windows", "Android" or "UNIX".
std::string OsNameFor(std::string_view system);
// The leading dotted numeric part of a kernel release ("6.1.0-18-amd64" gives
// "6.1.0"); "0.0.0" when there is none.
std::string OsVersionFromRelease(std::string_view release);

}  // namespace zu::server::device
