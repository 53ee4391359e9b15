#pragma once
// The schema of zu-service, as a list of migrations: entry i brings a file from
// schema version i to i + 1 (PRAGMA user_version). Append new steps; never edit
// a step that has shipped.
#include <string>
#include <vector>

namespace zu::service::db {

const std::vector<std::string>& Migrations();

}  // namespace zu::service::db
