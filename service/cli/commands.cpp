// The table of zu-service's subcommands.
#include "admin/admin.hpp"
#include "admin/vaults.hpp"
#include "cli/cli.hpp"
#include "http/server.hpp"

namespace zu::service::cli {

namespace {

// OptionSpec's fields are, in order, name, placeholder, help, required and repeatable, so kDb is a
// required, single-valued option shown as "--db FILE". Every entry in the table lists kDb, which
// makes --db required for every command.
const OptionSpec kDb{"db", "FILE", "the service's SQLite database (created when missing)", true, false};
// kEmail is required and single-valued. It is shared by the commands that act on one user named by
// e-mail, while commands that act on an account name a user through --account-of instead.
const OptionSpec kEmail{"email", "EMAIL", "the user's e-mail address", true, false};

// Parse has already ensured that --listen and --db are present, since serve's entry marks both as
// required. Get gives "" for --cert and --key when they are absent, so ServeOptions then receives
// empty strings for them.
Result<int> RunServe(const Options& o) {
  http::ServeOptions options;
  // All keeps every --listen value in the order given, since that option is repeatable.
  options.listen = o.All("listen");
  options.db_path = o.Get("db");
  options.cert_file = o.Get("cert");
  options.key_file = o.Get("key");
  // Whatever Serve returns becomes RunServe's Result<int>. On an error Main prints it and exits 1;
  // otherwise Main exits with the number.
  return http::Serve(options);
}

}  // namespace

// The table is built on the first call as a function-local static and lives until the program
// exits. The Command references Main and Parse hold, and the OptionSpec pointer Parse keeps,
// therefore stay valid.
const std::vector<Command>& Commands() {
  // Each entry holds, in order, the name, synopsis, description, options and run function. This
  // order is the order Usage lists and Main searches, and Main takes the first matching name, so
  // names must differ. An empty description makes CommandHelp leave that block out, and embedded
  // "\n" splits a description into printed lines. An empty placeholder, as for no-team-groups,
  // sticky or trashed, marks a flag, and Parse refuses a value for it. Placeholders such as
  // auth|deny|enroll are help text only, because Parse checks no value against them.
  static const std::vector<Command> commands = {
      {"serve",
       "Serve the API and the update check over HTTP (HTTPS with --cert and --key).",
       "Prints one line \"listening on HOST:PORT\" per address once it accepts\n"
       "connections (port 0 picks a free port). Stops on SIGTERM or SIGINT.",
       {{"listen", "HOST:PORT", "address to listen on (repeatable)", true, true},
        kDb,
        {"cert", "FILE", "serve HTTPS with this certificate (PEM)", false, false},
        {"key", "FILE", "the certificate's private key (PEM)", false, false}},
       RunServe},
      {"create-account",
       "Create an account and its owner; prints the sign-in details as JSON.",
       "Reads the owner's master password from standard input (one line) and does\n"
       "the client-side key generation itself: an A3 secret key, the SRP verifier,\n"
       "the master keyset wrapped by the master unlock key, and the Owners, Recovery\n"
       "and member groups with their keysets wrapped for the owner. Prints\n"
       "{\"url\",\"email\",\"secretKey\",\"userUuid\",\"accountUuid\"}.",
       {kDb,
        kEmail,
        {"first-name", "NAME", "the owner's first name", false, false},
        {"last-name", "NAME", "the owner's last name", false, false},
        {"account-name", "NAME", "the account's name (default: the owner's name)", false, false},
        {"account-type", "LETTER", "B (business, default), F (family), I (individual) or U", false, false},
        {"url", "URL", "the account's sign-in address, e.g. http://127.0.0.1:8787", false, false},
        {"host", "HOST", "the account's host; the address becomes https://HOST", false, false},
        {"iterations", "N", "PBKDF2 iterations of the SRP secret (default 100000)", false, false},
        {"muk-iterations", "N", "PBKDF2 iterations of the master unlock key (default: --iterations)", false, false}},
       admin::CreateAccount},
      {"create-user",
       "Add a user to the account of another user; prints the sign-in details as JSON.",
       "Reads the new user's master password from standard input (one line) and\n"
       "keys the user as create-account does. Prints\n"
       "{\"url\",\"email\",\"secretKey\",\"userUuid\",\"accountUuid\"}.",
       {kDb,
        kEmail,
        {"account-of", "EMAIL", "a user of the account to join", true, false},
        {"first-name", "NAME", "the user's first name", false, false},
        {"last-name", "NAME", "the user's last name", false, false},
        {"iterations", "N", "PBKDF2 iterations of the SRP secret and the MUK (default 100000)", false, false}},
       admin::CreateUser},
      {"create-group",
       "Create a group with a new keyset, wrapped for each member.",
       "The first member is the group's administrator. Prints {\"uuid\",\"name\"}.",
       {kDb,
        {"account-of", "EMAIL", "a user of the account", true, false},
        {"name", "NAME", "the group's name", true, false},
        {"desc", "TEXT", "the group's description", false, false},
        {"member", "EMAIL", "a member (repeatable)", false, true},
        {"permissions", "N", "the group's permission bits (default 0)", false, false}},
       admin::CreateGroup},
      {"add-to-group",
       "Add a user to a group, with the group keyset unwrapped by a member.",
       "Reads the member's (--as) master password and secret key from standard\n"
       "input, one line each. --group is a group's UUID, name or type letter.",
       {kDb,
        {"group", "GROUP", "the group", true, false},
        {"member", "EMAIL", "the user to add", true, false},
        {"as", "EMAIL", "a member of the group", true, false}},
       admin::AddToGroup},
      {"delete-group",
       "Remove a group of an account, whatever its type.",
       "Its memberships, keyset copies and vault access entries go with it. --group is\n"
       "a group's UUID, name or type letter (O, R, M): removing Owners or Recovery\n"
       "gives an account without that group.",
       {kDb,
        {"account-of", "EMAIL", "a user of the account", true, false},
        {"group", "GROUP", "the group", true, false}},
       admin::DeleteGroup},
      {"list-events",
       "Print an account's activity log as JSON, oldest first.",
       "Prints [{\"eid\",\"time\",\"actorUuid\",\"action\",\"objectType\",\"objectUuid\",\"auxInfo\",\"auxUUID\"}].",
       {kDb, {"account-of", "EMAIL", "a user of the account", true, false}},
       admin::ListEvents},
      {"create-vault",
       "Create a vault shared with users and groups, optionally with items.",
       "The vault key is wrapped to each accessor's public key. Like `zu create vault`\n"
       "the creator gets every access bit, Owners 2 and Recovery 1 (unless\n"
       "--no-team-groups). ACL is a number (0x hex allowed) or one of full, no-read,\n"
       "read, read-write, none; the read bit is 0x20, item writes also need 0x40.\n"
       "GROUP is a UUID, a name or a type letter (O, R, M). Items are a JSON list of\n"
       "{\"title\",\"category\":\"login|password|note\",\"username\",\"password\",\"notes\",\n"
       "\"urls\":[..],\"tags\":[..],\"trashed\":true|false,\"uuid\",\"templateUuid\",\n"
       "\"totp\":\"SECRET|otpauth://..\",\"overview\":{..},\"details\":{..}}. Prints\n"
       "{\"uuid\",\"name\",\"contentVersion\",\"items\"}.",
       {kDb,
        {"email", "EMAIL", "the vault's creator", true, false},
        {"name", "NAME", "the vault's name", true, false},
        {"type", "LETTER", "the vault type (default U; P for a personal vault)", false, false},
        {"desc", "TEXT", "the vault's description", false, false},
        {"creator-acl", "ACL", "the creator's access bits (default full)", false, false},
        {"user", "EMAIL[:ACL]", "another user with access (repeatable; default full)", false, true},
        {"group", "GROUP[:ACL]", "a group with access (repeatable; default full)", false, true},
        {"no-team-groups", "", "no entries for the Owners and Recovery groups", false, false},
        {"items", "JSON", "items to add", false, false},
        {"items-file", "FILE", "items to add, from a file (- for standard input)", false, false}},
       admin::CreateVaultCommand},
      {"add-items",
       "Add items to a vault, encrypted with the vault key as the user's client would.",
       "Reads the user's master password and secret key from standard input, one\n"
       "line each, to unwrap the vault key. Items as for create-vault. Prints\n"
       "{\"uuid\",\"name\",\"contentVersion\",\"items\"}.",
       {kDb,
        kEmail,
        {"vault", "VAULT", "the vault's UUID or name", true, false},
        {"items", "JSON", "the items", false, false},
        {"items-file", "FILE", "the items, from a file", false, false}},
       admin::AddItemsCommand},
      {"add-document",
       "Add a document to a vault: the file encrypted with a key of its own and stored.",
       "Reads the user's master password and secret key from standard input, one\n"
       "line each, to unwrap the vault key. Prints {\"uuid\",\"name\",\"contentVersion\",\"items\"}.",
       {kDb,
        kEmail,
        {"vault", "VAULT", "the vault's UUID or name", true, false},
        {"file", "FILE", "the file to store", true, false},
        {"name", "NAME", "the document's file name (default: the file's own name)", false, false},
        {"title", "TITLE", "the item's title (default: the file name)", false, false},
        {"tag", "TAG", "a tag (repeatable)", false, true},
        {"trashed", "", "put the item in the Trash", false, false},
        {"unsigned", "", "no signing key: the file is fetched by its identifier alone", false, false},
        {"standard-hash", "", "write the integrity hash in standard Base64 with padding", false, false}},
       admin::AddDocumentCommand},
      {"seed-demo",
       "Give a user a personal and a shared vault with a useful set of items.",
       "Logins with addresses, one with a one-time password (an otpauth:// address)\n"
       "and one with a bare Base32 secret, a password, secure notes, one login in\n"
       "the Trash and a document (welcome.txt unless --document names a file).\n"
       "Prints {\"vaults\":[{\"uuid\",\"name\",\"items\"}]}.",
       {kDb, kEmail, {"document", "FILE", "the file to add to Private as a document", false, false}},
       admin::SeedDemo},
      {"seed-bench",
       "Give a user N vaults of M login items each, in one transaction.",
       "Vaults are named \"Bench 01\"..., items \"Item 01-0001\"... Prints\n"
       "{\"vaults\":[...],\"seconds\":S}.",
       {kDb,
        kEmail,
        {"vaults", "N", "number of vaults (default 20)", false, false},
        {"items", "M", "items per vault (default 500)", false, false}},
       admin::SeedBench},
      {"add-totp",
       "Require a one-time password (RFC 6238, SHA-1, 30 s) from a user.",
       "Prints {\"secret\":BASE32,\"digits\":N}.",
       {kDb,
        kEmail,
        {"digits", "N", "6 (default) or 8", false, false},
        {"secret", "BASE32", "the shared secret (default: 20 random bytes)", false, false}},
       admin::AddTotp},
      {"totp-code",
       "Print a user's current one-time password.",
       "",
       {kDb,
        kEmail,
        {"time", "SECONDS", "the Unix time to compute the code for (default: now)", false, false},
        {"offset", "STEPS", "time steps of 30 s to add (may be negative)", false, false}},
       admin::TotpCode},
      {"add-duo",
       "Require a Duo push from a user.",
       "--result auth offers the devices and answers the push; deny and enroll\n"
       "refuse the sign-in with --status-message (and --enroll-url). After\n"
       "--checks unanswered checks the push is answered with --push.\n"
       "--devices is a JSON list of {\"device\",\"type\",\"name\",\"number\",\"capabilities\"}.",
       {kDb,
        kEmail,
        {"result", "auth|deny|enroll", "the pre-authorisation result (default auth)", false, false},
        {"status-message", "TEXT", "the pre-authorisation status message", false, false},
        {"enroll-url", "URL", "the enrolment address (for enroll)", false, false},
        {"checks", "N", "checks answered \"waiting\" before the push is answered (default 0)", false, false},
        {"push", "allow|deny", "the answer to the push (default allow)", false, false},
        {"devices", "JSON", "the user's Duo devices (default: one phone with push)", false, false}},
       admin::AddDuo},
      {"set-redirect",
       "Move a user to a new e-mail address, host or domain.",
       "Lookups of the old e-mail address answer newEmail. Lookups on any host\n"
       "other than --new-host answer newHost (and newDomain when set); without\n"
       "--new-host, lookups on a host whose first label is not --new-domain answer\n"
       "newDomain. An empty value removes that redirect.",
       {kDb,
        kEmail,
        {"new-email", "EMAIL", "the user's new e-mail address", false, false},
        {"new-host", "HOST[:PORT]", "the account's new host", false, false},
        {"new-domain", "LABEL", "the account's new first host label", false, false}},
       admin::SetRedirect},
      {"set-device-status",
       "Set the status that lookups report for a user's devices.",
       "device-not-registered forgets the devices (so they register again);\n"
       "device-deleted marks them deleted (so they reauthorize); ok restores them.\n"
       "--sticky makes lookups answer the status even after registering or\n"
       "reauthorizing; --new-devices gives the status to devices registered later.",
       {kDb,
        kEmail,
        {"status", "STATUS", "ok, device-not-registered or device-deleted", true, false},
        {"device", "UUID", "only this device (default: all of the user's devices)", false, false},
        {"sticky", "", "keep answering the status", false, false},
        {"new-devices", "", "apply the status to devices registered from now on", false, false}},
       admin::SetDeviceStatus},
      {"set-update",
       "Set the answer of the update check.",
       "The answer is any JSON object, e.g.\n"
       "{\"available\":\"1\",\"version\":\"0.5.0\",\"sources\":[{\"name\":\"x\",\"url\":\"https://...\"}]}",
       {kDb,
        {"json", "JSON", "the answer", true, false},
        {"beta", "TEXT", "answer only requests with this beta designation", false, false}},
       admin::SetUpdate},
      {"set-fault",
       "Answer matching requests with a fixed status and body.",
       "--path is a shell pattern over the raw request path (e.g. /api/v1/account/*).",
       {kDb,
        {"method", "METHOD", "GET, POST, PUT, PATCH, DELETE or * (default *)", false, false},
        {"path", "PATTERN", "the request path pattern", true, false},
        {"status", "N", "the HTTP status (required unless --damage)", false, false},
        {"body", "TEXT", "the answer body (default empty)", false, false},
        {"damage", "KIND", "damage the real answer instead: flip-byte or truncate (closes halfway)", false, false},
        {"count", "N", "answer only this many requests (default: all)", false, false},
        {"encrypt", "", "send the body encrypted with the caller's session key (needs a valid session)", false, false}},
       admin::SetFault},
      {"clear-faults", "Remove every fault.", "", {kDb}, admin::ClearFaults},
      {"set-file-limit",
       "Set the largest file an upload may carry.",
       "Larger uploads are refused with status 413. The default is 1 GiB.",
       {kDb, {"bytes", "N", "the limit in bytes", true, false}},
       admin::SetFileLimit},
      {"age-sessions",
       "Make every session look idle for longer (to test the expiry).",
       "",
       {kDb, {"minutes", "N", "minutes to move the last use back", true, false}},
       admin::AgeSessions},
      {"stats",
       "Print the counts of accepted connections and requests as JSON.",
       "Prints {\"connections\":N,\"requests\":N}; a connection counts when its first\n"
       "request arrives.",
       {kDb},
       admin::Stats},
      {"setup-provisioned-user",
       "Play a provisioned user setting up their own account; prints the sign-in details as JSON.",
       "For a user created with `zu create user` whose transfer has started. Reads\n"
       "the user's new master password from standard input (one line), chooses a\n"
       "new secret key, makes the user's own keyset and public key, registers the\n"
       "SRP verifier again and puts the user in state \"4\", ready for `zu confirm\n"
       "user`. Prints {\"url\",\"email\",\"secretKey\",\"userUuid\",\"accountUuid\"}.",
       {kDb,
        kEmail,
        {"iterations", "N", "PBKDF2 iterations of the SRP secret and the MUK (default 100000)", false, false}},
       admin::SetupProvisionedUser},
      {"set-user-state",
       "Set the state letter the account lists for a user.",
       "A active, S suspended, P pending, 2 in recovery, 4 ready for the transfer to be\n"
       "completed; any other short text is stored as given.",
       {kDb, kEmail, {"state", "TEXT", "the new state", true, false}},
       admin::SetUserState},
      {"transfer-keys",
       "Print the keys prepared for a user being provisioned, as the service answers them.",
       "Prints {\"keyset\",\"vaultKeys\",\"groupKeysets\"}; every key in it is encrypted.",
       {kDb, kEmail},
       admin::TransferKeys},
  };
  // A reference to the one static vector is returned, so every call yields the same table without
  // building it again.
  return commands;
}

}  // namespace zu::service::cli
