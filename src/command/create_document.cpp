// `zu create document`: encrypts a file with a key of its own, uploads it and
// stores the document item that describes it.
#include <sys/stat.h>

#include <optional>
#include <utility>

#include "base64/base64.hpp"
#include "command/factories.hpp"
#include "command/item_write.hpp"
#include "command/output.hpp"
#include "command/progress.hpp"
#include "command/signed_in.hpp"
#include "common/quote.hpp"
#include "config/atomic_file.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/sha/sha.hpp"
#include "crypto/symmetric_key.hpp"
#include "flag/flag.hpp"
#include "local/vault.hpp"
#include "server/action/documents.hpp"
#include "server/action/items.hpp"
#include "server/action/vaults.hpp"
#include "server/model/codes.hpp"

namespace zu::command {
namespace {

// The largest file whose encrypted form (the tag longer) the 32-bit sizes of
// a document can describe.
constexpr uint64_t kMaxDocumentSize = UINT32_MAX - crypto::kGcmTagSize;

// The vault a new document goes to, with the keysets that open it: the one
// vault the query names, or without a query the first personal vault.
Result<std::pair<local::DecryptedVault, crypto::KeySets>> getVaultAndPrivKeys(
    log::ZULogger& log, server::model::ZuSession& session, const std::optional<std::string>& vaultQuery) {
  auto keysets = UserKeySets(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  auto vaults = server::action::GetAllVaults(log, session, *keysets);
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  std::vector<local::DecryptedVault> chosen;
  if (vaultQuery) {
    chosen = local::VaultsMatchingQuery(*vaults, *vaultQuery);
    if (chosen.size() > 1) {
      return Fail(std::to_string(chosen.size()) + " vaults found with query " + *vaultQuery +
                  ", specify the vault by UUID");
    }
    if (chosen.empty()) return Fail("vault " + Quote(*vaultQuery) + " not found");
  } else {
    chosen = local::VaultsOfType(*vaults, server::model::kVaultTypePersonal);
    if (chosen.empty()) return Fail("No Personal vault found");
  }
  return std::pair{std::move(chosen.front()), std::move(*keysets)};
}

// Stores the item that describes the uploaded file; answers the service's
// answer to the write.
Result<server::model::UpdateVaultItemsResponse> createAndUploadDocItem(
    log::ZULogger& log, server::model::ZuSession& session, const local::DecryptedVault& vault, const crypto::KeySets&,
    const server::model::DocumentItem& document, std::string_view title, std::string_view tags) {
  auto overview = constructItemOverview("document", title.empty() ? document.Attributes.FileName : title, "", tags);
  if (!overview) return std::unexpected(std::move(overview.error()));
  return server::action::CreateVaultItem(log, session, vault, server::model::kDocumentTemplateUUID, *overview,
                                         ToBytes(json::Write(document.ToRecord())));
}

// The file whole, with room to encrypt it in place; one too large for a
// document is refused before it is read.
Result<std::string> ReadDocumentFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxDocumentSize) {
    return Fail(path + " is too large for a document: " + std::to_string(st.st_size) +
                " bytes, where a document holds at most " + std::to_string(kMaxDocumentSize));
  }
  return config::ReadWholeFile(path, config::ReadRoom{crypto::kGcmTagSize, kMaxDocumentSize});
}

class CreateDocumentCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<filename>"));
    const std::string& path = positional[0];
    auto [vaultQuery, vaultGiven] = flag::CheckFlag("vault");
    auto chosen = getVaultAndPrivKeys(Log(), *session, vaultGiven ? std::optional(vaultQuery) : std::nullopt);
    if (!chosen) return ReturnError(chosen.error());
    const auto& [vault, keysets] = *chosen;
    std::string fileName = path.substr(path.rfind('/') + 1);

    auto file = ReadDocumentFile(path);
    if (!file) return ReturnError(file.error());
    server::model::DocumentAttributes attrs;
    attrs.FileName = fileName;
    attrs.UnencryptedSize = static_cast<uint32_t>(file->size());
    auto key = crypto::NewRandomSymmetricKey();
    if (!key) return ReturnError(key.error());
    // Encrypted where it was read, the tag in the room left for it.
    file->resize(file->size() + crypto::kGcmTagSize);
    auto nonce = key->SealInPlace(std::span(reinterpret_cast<uint8_t*>(file->data()), file->size()));
    if (!nonce) return ReturnError(nonce.error());
    attrs.Nonce = base64::RawURLEncode(*nonce);
    attrs.IntegrityHash = base64::RawURLEncode(crypto::sha::Sha256(*file));
    attrs.EncryptedSize = static_cast<uint32_t>(file->size());
    attrs.EncryptionKey = std::move(*key);

    ProgressLine progress("Uploading", file->size());
    auto uploaded = server::action::Upload(Log(), *session, std::move(*file), progress.Callback());
    progress.Clear();
    if (!uploaded) return ReturnError(uploaded.error());
    attrs.DocumentID = uploaded->FileID;
    attrs.SigningKey = std::move(uploaded->SigningKey);

    server::model::DocumentItem document{std::move(attrs)};
    auto answer = createAndUploadDocItem(Log(), *session, vault, keysets, document, flag::GetFlag("title"),
                                         flag::GetFlag("tags"));
    if (!answer) return ReturnError(answer.error());
    auto out = CreatedItemOutput(*answer, vault.UUID);
    if (!out) return ReturnError(out.error());
    if (!*out) return 1;
    WriteOut(**out);
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(CreateDocumentCommand)

}  // namespace zu::command
