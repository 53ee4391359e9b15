#pragma once
// The Duo devices the service offers for the second factor, and the choice the
// user makes among them.
#include <string>
#include <vector>

namespace zu::server {

struct DuoDevice {
  std::string device;  // the device ID sent back with the push request
  std::string type;
  std::string name;
  std::string number;  // shown to the user, e.g. a masked phone number
  std::vector<std::string> capabilities;
};

struct DuoDeviceMethod {
  std::string DeviceID;
  std::string Method;  // "push" or "phone"
};

}  // namespace zu::server
