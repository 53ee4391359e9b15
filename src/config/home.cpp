/*
 * Finds the home directory from the environment once and keeps it for the rest of the run.
 */
#include "config/home.hpp"

#include <cstdlib>
#include <string>

namespace zu::config {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::filesystem::path lookUpHome() {
  if (auto home = env("HOME"); !home.empty()) return home;
#ifdef _WIN32
  auto drive = env("HOMEDRIVE");
  auto path = env("HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  if (auto profile = env("USERPROFILE"); !profile.empty()) return profile;
#endif
  return {};
}

}  // namespace

const std::filesystem::path& HomeDir() {
  // A function-local static is initialised only once, on the first call, even when several threads
  // make that call. Changes to HOME after that are not seen.
  static const std::filesystem::path home = lookUpHome();
  return home;
}

}  // namespace zu::config
