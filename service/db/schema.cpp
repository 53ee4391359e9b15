/*
 * Holds the ordered SQL scripts that build the service's SQLite schema, one script per schema
 * version. Db::Migrate reads the file's user_version, runs each script from that index to the end
 * inside one BEGIN EXCLUSIVE transaction, then stores the list's length as the new user_version;
 * SchemaVersion reports that same length. A file at version 0 runs all eight scripts, and a file
 * whose user_version exceeds the count is refused on open. Most tables hang off accounts, users,
 * sessions or vaults through ON DELETE CASCADE, so deleting an account also removes its users,
 * groups, vaults, items, events and files.
 */
#include "db/schema.hpp"

namespace zu::service::db {

// Index v of the returned list moves a file from user_version v to v + 1, so a script's position,
// not the numbered comment beside it, decides which version it produces; those comments count from
// 1, the indexes from 0. Example: a file at version 5 runs indexes 5, 6 and 7 (the scripts marked
// 6, 7 and 8) and ends at version 8. A failing script rolls back the whole run and is reported as
// the migration to version v + 1. Each entry goes whole to Db::Exec, so one script may hold
// several statements.
const std::vector<std::string>& Migrations() {
  // Built once on first call; the language runs this initialization a single time even when
  // several threads, each with its own Db, get here together. New scripts go only at the end: a
  // file past a given version never runs that script again, so editing or reordering an entry
  // would leave files of the same version with different schemas. Columns added by ALTER TABLE
  // with NOT NULL carry a DEFAULT, which SQLite requires so existing rows get a value. The ON
  // DELETE clauses act only because Db::Open turns foreign_keys on before migrating. In
  // vault_access, the CHECK allows exactly one of user_id and group_id per row.
  static const std::vector<std::string> steps = {
      // 1: accounts, users and everything sign-in needs.
      R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE counters (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'A',
  url TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  uuid TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  first_name TEXT NOT NULL DEFAULT '',
  last_name TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL DEFAULT 'A',
  type TEXT NOT NULL DEFAULT 'R',
  account_key_format TEXT NOT NULL,
  account_key_uuid TEXT NOT NULL,
  srp_method TEXT NOT NULL,
  srp_alg TEXT NOT NULL,
  srp_iterations INTEGER NOT NULL,
  srp_salt TEXT NOT NULL,
  srp_verifier TEXT NOT NULL,
  pub_key TEXT NOT NULL DEFAULT '',
  home_host TEXT NOT NULL DEFAULT '',
  home_domain TEXT NOT NULL DEFAULT '',
  device_policy TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE email_redirects (
  email_key TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE
);
CREATE TABLE user_groups (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'A',
  permissions INTEGER NOT NULL DEFAULT 0,
  pub_key TEXT NOT NULL,
  keyset_uuid TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE group_members (
  group_id INTEGER NOT NULL REFERENCES user_groups(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL DEFAULT 'M',
  PRIMARY KEY (group_id, user_id)
);
CREATE TABLE keysets (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  group_id INTEGER REFERENCES user_groups(id) ON DELETE CASCADE,
  uuid TEXT NOT NULL,
  encrypted_by TEXT NOT NULL,
  body TEXT NOT NULL
);
CREATE INDEX keysets_user ON keysets(user_id);
CREATE TABLE devices (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  uuid TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'ok',
  record TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  last_auth_at INTEGER NOT NULL DEFAULT 0,
  UNIQUE (user_id, uuid)
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
  device_uuid TEXT NOT NULL,
  state TEXT NOT NULL,
  session_key BLOB,
  last_request_id INTEGER NOT NULL DEFAULT 0,
  mfa_failures INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE TABLE totp (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  secret TEXT NOT NULL,
  digits INTEGER NOT NULL,
  last_step INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE duo (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  result TEXT NOT NULL,
  status_message TEXT NOT NULL DEFAULT '',
  enroll_url TEXT NOT NULL DEFAULT '',
  checks INTEGER NOT NULL DEFAULT 0,
  push_result TEXT NOT NULL DEFAULT 'allow'
);
CREATE TABLE duo_devices (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'phone',
  name TEXT NOT NULL DEFAULT '',
  number TEXT NOT NULL DEFAULT '',
  capabilities TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE duo_transactions (
  txid TEXT PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  checks_left INTEGER NOT NULL,
  result TEXT NOT NULL
);
CREATE TABLE update_answers (
  beta TEXT PRIMARY KEY,
  body TEXT NOT NULL
);
CREATE TABLE faults (
  id INTEGER PRIMARY KEY,
  method TEXT NOT NULL,
  path TEXT NOT NULL,
  status INTEGER NOT NULL,
  body TEXT NOT NULL DEFAULT '',
  remaining INTEGER
);
)sql",
      // 2: vaults, their access entries, items and the activity log.
      R"sql(
CREATE TABLE vaults (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  uuid TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL,
  attr_version INTEGER NOT NULL DEFAULT 1,
  content_version INTEGER NOT NULL DEFAULT 1,
  enc_attrs TEXT NOT NULL,
  client_access INTEGER NOT NULL DEFAULT 4294967295,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE vault_access (
  id INTEGER PRIMARY KEY,
  vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
  group_id INTEGER REFERENCES user_groups(id) ON DELETE CASCADE,
  access_version INTEGER NOT NULL DEFAULT 0,
  acl INTEGER NOT NULL,
  lease_timeout INTEGER NOT NULL DEFAULT 0,
  vault_key_sn INTEGER NOT NULL DEFAULT 1,
  encrypted_by TEXT NOT NULL,
  enc_vault_key TEXT NOT NULL,
  CHECK ((user_id IS NULL) <> (group_id IS NULL))
);
CREATE UNIQUE INDEX vault_access_user ON vault_access(user_id, vault_id) WHERE user_id IS NOT NULL;
CREATE UNIQUE INDEX vault_access_group ON vault_access(group_id, vault_id) WHERE group_id IS NOT NULL;
CREATE INDEX vault_access_vault ON vault_access(vault_id);
CREATE INDEX group_members_user ON group_members(user_id);
CREATE TABLE items (
  id INTEGER PRIMARY KEY,
  vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
  uuid TEXT NOT NULL,
  template_uuid TEXT NOT NULL,
  fave_index INTEGER NOT NULL DEFAULT 0,
  scope TEXT NOT NULL DEFAULT '',
  trashed TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  changer_uuid TEXT NOT NULL DEFAULT '',
  item_version INTEGER NOT NULL,
  encrypted_by TEXT NOT NULL,
  file_references TEXT NOT NULL DEFAULT '',
  enc_overview TEXT NOT NULL,
  enc_details TEXT,
  UNIQUE (vault_id, uuid)
);
CREATE TABLE events (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  time TEXT NOT NULL,
  actor_uuid TEXT NOT NULL,
  action TEXT NOT NULL,
  object_type TEXT NOT NULL DEFAULT '',
  object_uuid TEXT NOT NULL DEFAULT '',
  aux_info TEXT NOT NULL DEFAULT '',
  aux_uuid TEXT NOT NULL DEFAULT ''
);
CREATE INDEX events_account ON events(account_id, id);
)sql",
      // 3: faults whose body is sent encrypted with the caller's session key.
      R"sql(
ALTER TABLE faults ADD COLUMN encrypted INTEGER NOT NULL DEFAULT 0;
)sql",
      // 4: a vault's items in the order they are listed, and counted by their
      // Trash marker, without reading the rows themselves.
      R"sql(
CREATE INDEX items_vault_order ON items(vault_id, id);
CREATE INDEX items_vault_trashed ON items(vault_id, trashed);
)sql",
      // 5: the request IDs each session has seen lately, so that runs sharing a
      // session may number their requests independently.
      R"sql(
CREATE TABLE session_request_ids (
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  request_id INTEGER NOT NULL,
  PRIMARY KEY (session_id, request_id)
) WITHOUT ROWID;
)sql",
      // 6: a group's keyset as wrapped for the Recovery group; the Owners
      // group holds every permission.
      R"sql(
ALTER TABLE user_groups ADD COLUMN recoverable_keyset TEXT NOT NULL DEFAULT '';
UPDATE user_groups SET permissions = 1103802138368 WHERE type = 'O';
)sql",
      // 7: users being provisioned: the keyset their administrator prepared,
      // their personal vault and the memberships handed over at completion.
      R"sql(
CREATE TABLE transfers (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  admin_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  keyset_uuid TEXT NOT NULL,
  keyset TEXT NOT NULL,
  vault_id INTEGER REFERENCES vaults(id) ON DELETE SET NULL,
  groups TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
)sql",
      // 8: uploaded files (their bytes live in a folder beside the database),
      // and faults that damage a real answer instead of replacing it.
      R"sql(
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
  size INTEGER NOT NULL,
  signing_key TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
ALTER TABLE faults ADD COLUMN damage TEXT NOT NULL DEFAULT '';
)sql",
  };
  // The reference stays valid for the rest of the program, so Migrate and SchemaVersion read it
  // without copying, and its size is the schema version this build writes.
  return steps;
}

}  // namespace zu::service::db
