#include "command/dispatch.hpp"

#include <cstdio>

namespace zu::command {
int Main(int, char**) {
  std::puts("0.4.1");
  return 1;
}
}  // namespace zu::command
