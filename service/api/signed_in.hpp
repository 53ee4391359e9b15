#pragma once
// What the handlers of the signed-in user's data share: the user behind the
// session, the attribute lists of query strings, and the vault the request
// names, refused unless the user has an access entry for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/jwk/message.hpp"
#include "http/api.hpp"
#include "json/json.hpp"
#include "store/users.hpp"
#include "store/vaults.hpp"

namespace zu::service::api {

// The user the session belongs to.
http::HResult<store::User> SignedInUser(http::Context& ctx);

// The values of a query parameter split at ",", percent-decoded; empty names
// (as in "a,,b") are dropped. Refuses a malformed escape.
http::HResult<std::vector<std::string>> QueryList(const std::string& raw_query, const std::string& name);

// Identifiers chosen by clients (UUIDs, categories, key IDs) go into paths
// and logs, so only plain characters are accepted.
bool IsIdentifier(const std::string& s);
// An encrypted message with a key ID, an algorithm and data.
bool IsUsableMessage(const crypto::jwk::JwkMessage& m);

// A whole number of 32 bits from a path segment (a version, an event ID).
std::optional<int64_t> ParseUint32(const std::string& text);

// The vault of the route's {vault} segment as the user reaches it. A vault
// that does not exist and one the user has no entry for are both "not
// found", so nobody learns which vaults exist.
http::HResult<store::ReachedVault> ReachVault(http::Context& ctx, const store::User& user);

// Refuses the request unless one of the user's groups holds the permission
// (a name of the permission table).
http::HResult<void> RequirePermission(db::Db& db, const store::User& user, std::string_view permission);

// Records an accepted change in the account's activity log.
http::HResult<void> Record(db::Db& db, const store::User& actor, const std::string& action,
                           const std::string& object_type, const std::string& object_uuid,
                           const std::string& aux_uuid = "", const std::string& aux_info = "");

// An empty encrypted answer: the change was made.
http::HResult<http::Reply> Done(const http::Context& ctx);

// Refusals of item requests that the user's entries do not allow.
http::HResult<void> RequireRead(const store::ReachedVault& v);
http::HResult<void> RequireWrite(const store::ReachedVault& v);

// The route's vault as the user reaches it, refused unless they may read its items.
http::HResult<store::ReachedVault> ReachReadableVault(http::Context& ctx, const store::User& user);

}  // namespace zu::service::api
