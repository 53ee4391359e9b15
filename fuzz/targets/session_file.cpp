// The session file: the stored envelope as it is on disk, and the session
// record inside it. An input whose first byte is odd is sealed with the
// session-file key first, so that the record reader behind the decryption is
// reached too.
#include "crypto/jwk/message.hpp"
#include "crypto/symmetric_key.hpp"
#include "fuzz_input.hpp"
#include "server/model/session.hpp"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz::AsText(data + 1, size - 1);
  static const crypto::SymmetricKey key = crypto::NewSymmetricKey("fuzz", Bytes(32, 7));
  std::string stored(text);
  if (data[0] & 1) {
    auto sealed = key.EncryptToJSON(text);
    if (!sealed) return 0;
    stored = *sealed;
  }
  (void)server::model::StoredSessionFile::FromJSON(stored);
  auto message = crypto::jwk::InitJwkMessage(stored);
  if (!message) return 0;
  auto plain = key.Decrypt(*message);
  if (!plain) return 0;
  auto record = server::model::SessionFile::FromJSON(ToString(*plain));
  if (!record) return 0;
  auto session = record->ToZuSession();
  if (session) (void)session->NextRequestID();
  return 0;
}
