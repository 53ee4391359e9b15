#pragma once
// What the processor offers beyond the baseline the code is built for.

namespace zu {

// AVX2: 32-byte vector operations, for scanning and decoding long texts.
inline bool HasAvx2() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace zu
