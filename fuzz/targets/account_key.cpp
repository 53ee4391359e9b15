// The account-key parser: whatever the user typed as the secret key.
#include "crypto/account_key.hpp"

#include "fuzz_input.hpp"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto key = crypto::FindAccountKey(fuzz::AsText(data, size));
  if (!key) return 0;
  // A key that was read reads again from its printed form as the same key.
  auto again = crypto::FindAccountKey((*key)->String());
  ZU_FUZZ_CHECK(again.has_value());
  ZU_FUZZ_CHECK((*again)->Key() == (*key)->Key());
  ZU_FUZZ_CHECK((*again)->UUID() == (*key)->UUID());
  ZU_FUZZ_CHECK((*again)->Format() == (*key)->Format());
  (void)(*key)->HKDF();
  return 0;
}
