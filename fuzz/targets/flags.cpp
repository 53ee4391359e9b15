// The flag helpers over a whole command line. The input is the argument list,
// elements separated by NUL; the first element doubles as a flag name to look up.
#include "flag/flag.hpp"
#include "fuzz_input.hpp"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto args = fuzz::Fields(fuzz::AsText(data, size), '\0');
  std::string name = args.front();
  flag::SetProcessArgs(args);
  auto [value, present] = flag::CheckFlag(name);
  ZU_FUZZ_CHECK(present || value.empty());
  ZU_FUZZ_CHECK(flag::GetFlag(name) == value);
  auto positional = flag::ArgsNoFlags(args);
  ZU_FUZZ_CHECK(positional.size() <= args.size());
  for (const auto& a : positional) ZU_FUZZ_CHECK(a.empty() || a[0] != '-');
  for (const auto& a : args) (void)flag::flagValueIfMatchesName(a, name);
  return 0;
}
