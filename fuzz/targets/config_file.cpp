// The configuration file: the accounts signed in to on this device.
#include "config/config.hpp"
#include "fuzz_input.hpp"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = config::ParseConfig(fuzz::AsText(data, size));
  if (!config) return 0;
  for (const auto& a : config->accounts) (void)config->IndexOfAccountWithShorthand(a.shorthand);
  // A configuration that was read is written so that it reads back the same.
  std::string written = config::FormatConfig(*config);
  auto again = config::ParseConfig(written);
  ZU_FUZZ_CHECK(again.has_value());
  ZU_FUZZ_CHECK(again->latest_signin == config->latest_signin);
  ZU_FUZZ_CHECK(again->accounts == config->accounts);
  return 0;
}
