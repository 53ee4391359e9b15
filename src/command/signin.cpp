// `zu signin`: turns the account details and the master password into a
// stored session and prints its token for the shell.
#include "command/signin.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command/factories.hpp"
#include "command/terminal_input.hpp"
#include "config/config.hpp"
#include "config/signin_hints.hpp"
#include "crypto/account_key.hpp"
#include "crypto/primitives.hpp"
#include "flag/flag.hpp"
#include "server/action/signin.hpp"
#include "server/device/device.hpp"
#include "server/session/session.hpp"
#include "server/session/signin_credentials.hpp"
#include "server/url/url.hpp"

namespace zu::command {
namespace {

// These are the only bytes sanitizedEnvVarName keeps; every other ASCII byte becomes "_".
bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
size_t Utf8Length(std::string_view s, size_t i) {
  // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. ASCII,
  // continuation bytes (10xxxxxx) and 0xF8 and above all return 0 here; callers handle ASCII
  // before calling.
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  uint32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values above U+10FFFF and
  // UTF-16 surrogates. For example, E2 82 AC builds 0x2, then 0x82, then 0x20AC, which is at least
  // 0x800, so the length is 3.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Writes the bytes as they are, with no formatting, to buffered stdout.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

class SigninCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    // Positional arguments are the address, then the e-mail, the secret key and optionally the
    // password. With a stored account, two arguments mean the address and the password (see
    // ReadPasswordEx).
    std::vector<std::string> p = flag::ArgsNoFlags(args);
    if (p.empty()) return ReturnError(MissingArgument("<signinaddress>"));
    // The directories the account and the session go to must be ours alone,
    // which is known before anything is asked, sent or written.
    if (auto dir = config::PrivateConfigDir(); !dir) return ReturnError(dir.error());
    if (auto dir = server::session::GetSessionDir(); !dir) return ReturnError(dir.error());

    config::ZuAccount account;
    std::optional<config::ZuAccount> stored = config::GetAccountFromConfig(p[0]);
    // Several users may share one account address: typed details of another
    // user are a first sign-in for that user, not the stored user's sign-in.
    if (stored && p.size() >= 3 && stored->email != p[1]) stored.reset();
    if (stored) {
      account = std::move(*stored);
    } else {
      // With no stored account and only the address given, there is nothing to sign in with.
      if (p.size() == 1) {
        return ReturnError(Error("Account " + p[0] +
                                 " has never been signed into on this device, run 'zu signin --help' to learn how "
                                 "to sign into an account for the first time"));
      }
      if (p.size() < 3) return ReturnError(MissingArgument("<secretkey>"));
      auto address = server::url::ZuURL::New(p[0]);
      if (!address) return ReturnError(address.error());
      account.url = address->String();
      account.email = p[1];
      account.accountKey = p[2];
      auto [shorthand, given] = flag::CheckFlag("shorthand");
      // The default shorthand comes from the address and is made fit for the ZU_SESSION_ variable
      // name; for example "my-team" becomes "my_team".
      account.shorthand = given ? shorthand : sanitizedEnvVarName(address->Shorthand());
    }

    auto accountKey = crypto::FindAccountKey(account.accountKey);
    if (!accountKey) return ReturnError(accountKey.error());
    auto typed = ReadPasswordEx(account.email, account.url, p);
    if (!typed) return ReturnError(typed.error());
    // The password is copied into a string that the credentials take over, and the typed bytes are
    // wiped at once.
    std::string password = ToString(*typed);
    crypto::Cleanse(*typed);
    server::session::SigninPasswordCredentials credentials(account.url, account.email, std::move(password),
                                                           account.userUUID, *accountKey);
    auto device = server::device::CurrentDevice();
    if (!device) return ReturnError(device.error());
    if (auto params = config::GetMUKParams(account.userUUID)) credentials.StartMUKDerivation(*params);

    auto signedIn =
        server::action::SigninWithCredentials(Log(), credentials, *device, ReadTOTP, ChooseDuoDeviceAndMethod);
    if (!signedIn) return ReturnError(signedIn.error());
    // The address may have moved; the e-mail address and secret key stay as typed.
    account.url = signedIn->Credentials.URL;
    account.userUUID = signedIn->Credentials.UserUUID;
    // The account is saved before the session file. If a later step fails, the account details
    // stay stored and the next sign-in can use them.
    if (auto st = config::UpdateAccountInConfig(account); !st) return ReturnError(st.error());

    // The new file key gives the key and path that the session file is encrypted and stored under,
    // and the token the shell is told to keep.
    auto fileKey = server::session::NewSessionFileEncryptionKey();
    if (!fileKey) return ReturnError(fileKey.error());
    if (auto st = signedIn->Session.SaveToFile(fileKey->key, fileKey->path); !st) return ReturnError(st.error());
    // Only a head start for the next sign-in: failing to keep it fails nothing.
    if (auto params = credentials.MasterKeySetMUKParams()) (void)config::SaveMUKParams(account.userUUID, *params);

    auto [output, given] = flag::CheckFlag("output");
    // Any output value other than "raw" fails, but only after the session file has been written.
    if (!given) {
      Print(SessionExportStatement(account.shorthand, fileKey->token));
    } else if (output == "raw") {
      Print(fileKey->token + "\n");
    } else {
      return ReturnError(Error(output + " is not a valid value for the output flag"));
    }
    return 0;
  }
};

}  // namespace

// Advances by the whole UTF-8 sequence, so each valid character becomes one "_" and each invalid
// byte becomes its own "_". For example, "café-1" (é is C3 A9) becomes "caf__1".
std::string sanitizedEnvVarName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += IsNameChar(c) ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    size_t len = Utf8Length(text, i);
    out += '_';
    i += len == 0 ? 1 : len;
  }
  return out;
}

// Puts the token in double quotes after ZU_SESSION_<shorthand>. With shorthand "my" and token
// "abc", the POSIX form begins `export ZU_SESSION_my="abc"`, and the rest are shell comment lines.
// The Windows form is one PowerShell line with its explanation after "#".
std::string SessionExportStatement(std::string_view shorthand, std::string_view token) {
  std::string sh(shorthand), tok(token);
#ifdef _WIN32
  return "$env:ZU_SESSION_" + sh + "=\"" + tok +
         "\"; # This command is meant to be used with PowerShell's Invoke-Expression cmdlet. Run "
         "'Invoke-Expression $(.\\zu signin " +
         sh +
         ")' (no quotes) to sign into your Quillon account. If you wish to use the session token itself, pass the "
         "--output=raw flag value.";
#else
  return "export ZU_SESSION_" + sh + "=\"" + tok +
         "\"\n"
         "# This command is meant to be used with your shell's eval function.\n"
         "# Run 'eval $(zu signin " +
         sh +
         ")' to sign in to your Quillon account.\n"
         "# If you wish to use the session token itself, pass the --output=raw flag value.\n";
#endif
}

// Registers SigninCommand with the command factories.
ZU_DEFINE_COMMAND_FACTORY(SigninCommand)

}  // namespace zu::command
