#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "command/dispatch.hpp"

int main(int argc, char** argv) {
  // The process holds the master password and keys: it never leaves a core
  // dump, and other processes of the same user cannot attach to read its
  // memory. (The sanitizers' leak check attaches to the process, so their
  // builds stay dumpable.)
  const rlimit no_core{0, 0};
  (void)setrlimit(RLIMIT_CORE, &no_core);
#if !defined(__SANITIZE_ADDRESS__)
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  // Answers of several hundred kilobytes pass through a few large buffers;
  // keeping them on the heap spares a fresh mapping (and its page faults)
  // for each one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  int status = zu::command::Main(argc, argv);
  // Everything the run wrote is written and closed by now. The libraries'
  // own clean-up at exit (OpenSSL) only frees memory the system
  // takes back anyway, and takes a millisecond or two.
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  return status;  // the leak check runs at a normal exit
#else
  _exit(status);
#endif
}
