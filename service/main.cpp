#include <malloc.h>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  // Each answer of several hundred kilobytes goes through a few large
  // buffers; keeping them on the heap spares a fresh mapping (and its page
  // faults) for each one.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return zu::service::cli::Main(argc, argv);
}
