// The service's answers: the mapping of status and error body to an error
// (IsZuError), and the reading of encrypted answers. The first two bytes give
// the HTTP status; when the third is odd the rest is sealed with the session
// key first, so that the reading behind the decryption is reached too.
#include "fuzz_input.hpp"
#include "server/action/api.hpp"
#include "server/errors/errors.hpp"
#include "server/model/session.hpp"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  long status = (data[0] << 8 | data[1]) % 1000;
  std::string body(fuzz::AsText(data + 3, size - 3));
  server::errors::UpdateCheck check = [&](std::string_view) -> Result<server::update::UpdateResponse> {
    if (data[2] & 2) return Fail("no update service here");
    return server::update::UpdateResponse{};
  };
  if (auto err = server::errors::IsZuError(status, body, check)) (void)err->Text();

  static const server::model::ZuSession session =
      server::model::NewZuSession("https://fuzz.example.com", "FUZZSESSIONFUZZSESSIONFUZZ", Bytes(32, 5));
  transport::Response response{status, body};
  if (data[2] & 1) {
    auto sealed = session.EncryptionKey().EncryptToJSON(body);
    if (!sealed) return 0;
    response.body = *sealed;
  }
  json::Value result;
  (void)server::action::readEncryptedAnswer(session, response, &result);
  (void)server::action::readEncryptedAnswer(session, response, nullptr);
  return 0;
}
