// The device file: the stored device identifier, read as the program reads it.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_input.hpp"
#include "server/device/device.hpp"
#include "uuid/uuid.hpp"

using namespace zu;

namespace {

// The path is made once per process, in a directory named after the process ID, so parallel
// fuzzing processes never share one device file.
std::filesystem::path DeviceFile() {
  static const std::filesystem::path file = [] {
    auto dir = std::filesystem::temp_directory_path() / ("zu-fuzz-device-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return dir / "device";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes(data, data + size);
  auto id = uuid::NewFromBytes(bytes);
  (void)id.Short();
  {
    // The inner scope closes the stream, so the file holds all the input bytes before LoadDevice
    // reads it.
    std::ofstream out(DeviceFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto device = server::device::LoadDevice(DeviceFile());
  if (device) {
    // A device read from the file must carry the same short identifier as the input bytes turned
    // into a UUID directly.
    ZU_FUZZ_CHECK(device->uuid == id.Short());
    (void)device->String();
  }
  return 0;
}
