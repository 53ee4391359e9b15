#pragma once
// What the provisioning endpoints share with the admin commands.
#include <cstdint>
#include <string>

#include "http/api.hpp"
#include "store/transfers.hpp"

namespace zu::service::api {

// The keys prepared for a user being provisioned, as the transferable-keys
// endpoint answers them: the prepared keyset, the vault keys still encrypted
// to it, and the prepared group keysets.
http::HResult<std::string> TransferableKeysText(db::Db& db, int64_t user_id, const store::Transfer& transfer);

}  // namespace zu::service::api
