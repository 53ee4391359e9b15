// `zu list documents`: the document items of one vault or of every readable vault.
#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "flag/flag.hpp"
#include "server/action/documents.hpp"

namespace zu::command {
namespace {

class ListDocumentsCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>&) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    std::string vaultQuery = flag::GetFlag("vault");
    auto documents = server::action::GetDocuments(Log(), *session, vaultQuery);
    if (!documents) return ReturnError(documents.error());
    std::string out = "[";
    for (size_t i = 0; i < documents->size(); ++i) {
      if (i > 0) out += ',';
      (*documents)[i].AppendJson(out);
    }
    out += "]\n";
    WriteOut(out);
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(ListDocumentsCommand)

}  // namespace zu::command
