#include <malloc.h>

#include "command/dispatch.hpp"

int main(int argc, char** argv) {
  // Answers of several hundred kilobytes pass through a few large buffers;
  // keeping them on the heap spares a fresh mapping (and its page faults)
  // for each one.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return zu::command::Main(argc, argv);
}
