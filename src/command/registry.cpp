// The registration table: every command's name, class, synopsis and help text.
// Dispatch, the usage list and the help layout are all derived from it.
//
// Adding a command (get item as the example):
//   1. Write src/command/get_item.cpp:
//        #include "command/factories.hpp"
//        namespace zu::command {
//        class GetItemCommand final : public CommandBase {
//         public:
//          using CommandBase::CommandBase;
//          int Run(const std::vector<std::string>& args) override;  // failures: return ReturnError(err);
//        };
//        ...
//        ZU_DEFINE_COMMAND_FACTORY(GetItemCommand)
//        }  // namespace zu::command
//   2. In its row below, change ZU_NOT_BUILT(GetItemCommand) to ZU_COMMAND(GetItemCommand).
// A command that is still ZU_NOT_BUILT runs UnavailableCommand, which reports
// "`get item` is not available in this build yet". Names, synopses and help
// texts live only here; help texts are written without leading or trailing
// white space.
#include "command/registry.hpp"

#include <cstdlib>
#include <string_view>

#include "command/factories.hpp"

namespace zu::command {
namespace {

#define ZU_COMMAND(Class) New##Class
#define ZU_NOT_BUILT(Class) NewUnavailableCommand

constexpr bool kBeta = true;

constexpr CommandSpec kCommands[] = {
    {"add", ZU_COMMAND(AccessAddCommand), "Grant a user access to a vault or group.",
     "usage: zu add <user> [<vault> | <group>]\n"
     "\n"
     "Grants a user access to a vault or group.\n"
     "\n"
     "Specify <user>, <vault>, and <group> by UUID or name. You can also specify\n"
     "<user> by email address."},
    {"create", ZU_COMMAND(CreateCommand), "Create an object.",
     "To create an object, use one of the `create` subcommands."},
    {"create document", ZU_COMMAND(CreateDocumentCommand), "Create a document.",
     "usage: zu create document <filename> [--title=<title>] [--vault=<vault>]\n"
     "                          [--tags=<tags>]\n"
     "\n"
     "Creates a document. When you create a document, its UUID is returned.\n"
     "\n"
     "Specify <vault> by UUID or name."},
    {"create group", ZU_COMMAND(CreateGroupCommand), "Create a group.",
     "usage: zu create group <name>\n"
     "\n"
     "Creates a group. When you create a group, its UUID is returned."},
    {"create item", ZU_COMMAND(CreateItemCommand), "Create a new item.",
     "usage: zu create item <category> <encodeditem> [--title=<title>] [--url=<url>]\n"
     "                      [--vault=<vault>] [--tags=<tags>]\n"
     "\t\n"
     "Creates an item. When you create an item, its UUID is returned.\n"
     "\n"
     "Specify <vault> by UUID or name.\n"
     "\n"
     "Categories are:\n"
     "\n"
     "   Login          Bank Account      Membership         Server\n"
     "   Secure Note    Database          Outdoor License    Social Security Number\n"
     "   Credit Card    Driver License    Passport           Software License\n"
     "   Identity       Email Account     Reward Program     Wireless Router\n"
     "\n"
     "See also:\n"
     "\n"
     "   zu get template\n"
     "   zu encode"},
    {"create vault", ZU_COMMAND(CreateVaultCommand), "Create a new vault.",
     "usage: zu create vault <name>\n"
     "\n"
     "Creates a new vault."},
    {"delete", ZU_COMMAND(DeleteCommand), "Remove an object.",
     "To remove an object, use one of the `delete` subcommands."},
    {"delete group", ZU_COMMAND(DeleteGroupCommand), "Remove a group.",
     "usage: zu delete group <group>\n"
     "\n"
     "Removes a group.\n"
     "\n"
     "Specifiy <group> by UUID or name."},
    {"delete item", ZU_COMMAND(DeleteItemCommand), "Move an item to the Trash.",
     "usage: zu delete item <item> [--vault=<vault>]\n"
     "\n"
     "Moves an item to the Trash.\n"
     "\n"
     "Specify <item> by UUID, name, or email address. Optionally, specify <vault> by\n"
     "UUID or name."},
    {"delete user", ZU_COMMAND(DeleteUserCommand), "Completely remove a user.",
     "usage: zu delete user <user>\n"
     "\n"
     "Completely removes a user.\n"
     "\n"
     "Specify <user> by UUID, name, or email address."},
    {"delete vault", ZU_COMMAND(DeleteVaultCommand), "Remove a vault.",
     "usage: zu delete vault <vault>\n"
     "\n"
     "Removes a vault.\n"
     "\n"
     "Specify <vault> by UUID or name."},
    {"edit", ZU_COMMAND(EditCommand), "Edit an object.", "To edit objects, use one of the `edit` subcommands."},
    {"edit group", ZU_COMMAND(EditGroupCommand), "Edit a group in your Quillon account.",
     "Usage: zu edit group <group>\n"
     "\n"
     "The zu edit group command edits a group in your Quillon account.\n"
     "\n"
     "Specify <group> by name or UUID.\n"
     "\n"
     "Optional flags:\n"
     "\n"
     "  --name=the name of the new group, for example: \"developers\"\n"
     "  --description=the description of the new group, for example: \"development keys\""},
    {"edit user", ZU_COMMAND(EditUserCommand), "Edit the name of a user",
     "usage: zu edit <user> [--firstname=<firstname>] [--lastname=<lastname>]\n"
     "\n"
     "Edits the name of a user.\n"
     "\n"
     "Specify <user> by UUID, name, or email address. At least one of <firstname> or <lastname> must be included."},
    {"encode", ZU_COMMAND(EncodeCommand), "Encode the JSON needed to create an item.",
     "usage: zu encode\n"
     "\n"
     "Encodes the JSON required to create an item. Returns base64url encoded bytes\n"
     "from standard input.\n"
     "\n"
     "See also:\n"
     "\n"
     "   zu get template\n"
     "   zu create item"},
    {"get", ZU_COMMAND(GetCommand), "Get details about an object.",
     "To get details about an object, use one of the `get` subcommands."},
    {"get account", ZU_COMMAND(GetAccountCommand), "Get details about your account.",
     "usage: zu get account\n"
     "\t\n"
     "Returns details about your account."},
    {"get document", ZU_COMMAND(GetDocumentCommand), "Download a document.",
     "usage: zu get document <document> [--vault=<vault>] > <filename>\n"
     "\t\n"
     "Downloads a document and saves it to a file.\n"
     "\n"
     "Specify <document> and <vault> by UUID or name."},
    {"get group", ZU_COMMAND(GroupCommand), "Get details about a group.",
     "usage: zu get group <group>\n"
     "\n"
     "Returns details about a group.\n"
     "\n"
     "Specify <group> by UUID or name."},
    {"get item", ZU_COMMAND(GetItemCommand), "Get item details.",
     "usage: zu get item <item> [--vault=<vault>] [--include-trash]\n"
     "\n"
     "Returns details about an item.\n"
     "\n"
     "Specifiy <item> by UUID, name, or domain. Optionally, specifiy <vault> by UUID\n"
     "or name.\n"
     "\n"
     "Optional Flags:\n"
     "\n"
     "   --include-trash :   include items in the Trash"},
    {"get template", ZU_COMMAND(GetTemplateCommand), "Get an item template.",
     "usage: zu get template <category>\n"
     "\n"
     "Returns the template for an item category.\n"
     "\n"
     "Categories are:\n"
     "\n"
     "   Login          Bank Account      Membership         Server\n"
     "   Secure Note    Database          Outdoor License    Social Security Number\n"
     "   Credit Card    Driver License    Passport           Software License\n"
     "   Identity       Email Account     Reward Program     Wireless Router\n"
     "\n"
     "See also:\n"
     "\t\n"
     "   zu encode\n"
     "   zu create item"},
    {"get totp", ZU_COMMAND(GetTOTPCommand), "Get the one-time password for an item.",
     "usage: zu get totp <item> \n"
     "\n"
     "Returns the current one-time password for an item using Time-based One-Time\n"
     "Passwords (TOTP).\n"
     "\n"
     "Specifiy <item> by UUID, name, or domain."},
    {"get user", ZU_COMMAND(GetUserCommand), "Get details about a user.",
     "usage: zu get user <user> [--publickey] [--fingerprint]\n"
     "\n"
     "Returns details about a user.\n"
     "\n"
     "Specify <user> by UUID, name, or email address.\n"
     "\n"
     "Optional Flags:\n"
     "\n"
     "   --publickey     returns the user's public key\n"
     "   --fingerprint   returns the user's public key fingerprint"},
    {"get vault", ZU_COMMAND(GetVaultCommand), "Get details about a vault.",
     "usage: zu get vault <vault>\n"
     "\n"
     "Returns details about a vault.\n"
     "\n"
     "Specify <vault> by UUID or name."},
    {"list", ZU_COMMAND(ListCommand), "List objects and events.",
     "To list objects and events, use one of the `list` subcommands."},
    {"list documents", ZU_COMMAND(ListDocumentsCommand), "Get a list of documents.",
     "usage: zu list documents [--vault=<vault>]\n"
     "\n"
     "Returns a list of documents.\n"
     "\n"
     "Specifiy <vault> by UUID or name. If no vault is specified, the documents in all vaults are listed."},
    {"list events", ZU_COMMAND(ListEventsCommand), "Get a list of events from the Activity Log.",
     "usage: zu list events <eventID> (older | newer)\n"
     "\n"
     "Returns 100 events from the Activity Log.\n"
     "\n"
     "You can choose to get the older or newer events starting from the event ID given. If the event ID is 0, the 100 "
     "most recent events are listed."},
    {"list groups", ZU_COMMAND(ListGroupsCommand), "Get the list of groups.",
     "usage: zu list groups\n"
     "\n"
     "Returns the list of groups."},
    {"list items", ZU_COMMAND(ListItemsCommand), "Get a list of items.",
     "usage: zu list items [--vault=<vault>] [--include-trash]\n"
     "\n"
     "Returns a list of items.\n"
     "\n"
     "Specifiy <vault> by UUID or name. If no vault is specified, the items in all vaults are listed.\n"
     "\n"
     "Optional Flags:\n"
     "\n"
     "   --include-trash :   include items in the Trash"},
    {"list templates", ZU_COMMAND(ListTemplatesCommand), "Get the list of templates.",
     "usage: zu list templates\n"
     "\n"
     "Returns the list of templates."},
    {"list users", ZU_COMMAND(ListUsersCommand), "Get the list of users.",
     "usage: zu list users\n"
     "\n"
     "Returns the list of users."},
    {"list vaults", ZU_COMMAND(ListVaultsCommand), "Get the list of vaults.",
     "usage: zu list vaults\n"
     "\n"
     "Returns the list of vaults."},
    {"reactivate", ZU_COMMAND(ReactivateCommand), "Reactivate a suspended user.",
     "usage: zu reactivate <user>\n"
     "\n"
     "Reactivates a suspended user.\n"
     "\n"
     "Specify <user> by UUID, name, or email address."},
    {"remove", ZU_COMMAND(AccessRemoveCommand), "Revoke a user's access to a vault or group.",
     "usage: zu remove <user> [<vault> | <group>]\n"
     "\n"
     "Revokes a user's access to a vault or group.\n"
     "\n"
     "Specify <user>, <vault>, and <group> by UUID or name. You can also specify\n"
     "<user> by email address."},
    {"signin", ZU_COMMAND(SigninCommand), "Sign in to your Quillon account.",
     "usage: zu signin <signinaddress> <emailaddress> <secretkey> [<masterpassword>]\n"
     "                 [--output=raw]\n"
     "\n"
     "\n"
     "SIGN IN\n"
     "\n"
     "After you sign in the first time, you can sign in again using only the\n"
     "subdomain for your account:\n"
     "\n"
     "   zu signin <subdomain> \n"
     "\n"
     "Sessions automatically expire after 30 minutes of inactivity. To manually sign\n"
     "out:\n"
     "\n"
     "   zu signout\n"
     "\n"
     "Example account details:\n"
     "\n"
     "   <signinaddress>   https://example.quillon.com\n"
     "   <emailaddress>    alex.morgan@example.com\n"
     "   <secretkey>       A3-XXXXXX-XXXXXX-XXXXX-XXXXX-XXXXX-XXXXX\n"
     "\n"
     "\n"
     "SESSION MANAGEMENT\n"
     "\n"
     "'zu signin' will prompt you for your Master Password and output a command that\n"
     "can save your session token to an environment variable:\n"
     "\n"
     "   $ zu signin <subdomain>\n"
     "\n"
     "   export ZU_SESSION_<subdomain>=\"vFuIi8CbNysE4URTlKFcGlxQc4cSrVw-FcuUKH9luUo\"\n"
     "\n"
     "To set the environment variable, run the 'export' command manually, or use\n"
     "'eval' to set it automatically:\n"
     "\n"
     "   eval $(zu signin <subdomain>) \n"
     "\n"
     "You can sign in to multiple accounts this way. Commands that you run will use\n"
     "the account you signed in to most recently. To run a command using a specific\n"
     "account, use '--account=<subdomain>':\n"
     "\n"
     "   zu list items --account=<subdomain> \n"
     "\n"
     "You can also pass the session token using standard input ('stdin'). Use\n"
     "'--output=raw' to output only the session token, which can be piped into any\n"
     "other command:\n"
     "\n"
     "   $ zu signin <subdomain> --output=raw\n"
     "\n"
     "   lMGSj1GCcnVfQOAHAg0rGkqfU7NEbx1JYgh9PYecKGQ\n"
     "\n"
     "   $ zu signin <subdomain> --output=raw | zu list items\n"
     "\n"
     "To pass a session token as a command-line flag, use '--session=<sessiontoken>'\n"
     "with any command:\n"
     "\n"
     "   zu list items --session=<sessiontoken>"},
    {"signout", ZU_COMMAND(SignoutCommand), "Sign out of your Quillon account.",
     "usage: zu signout\n"
     "\n"
     "Signs out of your Quillon account."},
    {"suspend", ZU_COMMAND(SuspendCommand), "Suspend a user.",
     "usage: zu suspend <user>\n"
     "\n"
     "Suspends a user.\n"
     "\n"
     "Specify <user> by UUID, name, or email address."},
    {"update", ZU_COMMAND(UpdateCommand), "Check for updates.",
     "usage: zu update\n"
     "\n"
     "Checks for updates. If a newer version is available, a link to download the latest version is returned."},
    {"create user", ZU_COMMAND(CreateUserCommand), "Create a new user.",
     "usage: zu create user <emailaddress> <firstname> <lastname>\n"
     "\t\n"
     "Creates a new user.",
     kBeta},
    {"confirm user", ZU_COMMAND(ConfirmUserCommand), "Confirm a user.",
     "usage: zu confirm user <user>\n"
     "\t\n"
     "Confirms a user.\n"
     "\n"
     "Specify <user> by UUID, name, or email address.",
     kBeta},
};

#undef ZU_COMMAND
#undef ZU_NOT_BUILT

}  // namespace

std::span<const CommandSpec> Registrations() { return kCommands; }

CommandTable BuildTable(CommandMeta& meta, bool beta) {
  CommandTable table;
  for (const auto& spec : kCommands) {
    if (spec.beta && !beta) continue;
    table.emplace(std::string(spec.name), spec.make(meta, spec));
  }
  return table;
}

bool BetaEnabled() {
  const char* value = std::getenv("ZU_ENABLE_BETA");
  return value && std::string_view(value) == "true";
}

}  // namespace zu::command
