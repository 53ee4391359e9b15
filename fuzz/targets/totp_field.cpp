// One-time-password fields: a bare Base32 secret or an otpauth:// address,
// and the Base32 decoding underneath.
#include "command/totp.hpp"
#include "crypto/totp.hpp"
#include "fuzz_input.hpp"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  (void)crypto::DecodeBase32(text);
  std::string padded = command::padBase32String(command::base32Filter(text));
  ZU_FUZZ_CHECK(padded.size() % 8 == 0);
  auto opts = command::getTotpOpts(text);
  if (!opts) return 0;
  auto code = crypto::TotpCode(opts->Secret, opts->Options, 1'700'000'000);
  if (code) ZU_FUZZ_CHECK(code->size() == static_cast<size_t>(opts->Options.Digits));
  return 0;
}
