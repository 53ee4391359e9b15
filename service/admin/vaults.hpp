#pragma once
// Admin subcommands for vaults, items, users and groups of an existing
// account, and the demo and benchmark seeds. Each is one transaction.
#include "cli/cli.hpp"

namespace zu::service::admin {

Result<int> CreateUser(const cli::Options& o);
Result<int> CreateGroup(const cli::Options& o);
Result<int> AddToGroup(const cli::Options& o);
Result<int> DeleteGroup(const cli::Options& o);
Result<int> ListEvents(const cli::Options& o);
Result<int> CreateVaultCommand(const cli::Options& o);
Result<int> AddItemsCommand(const cli::Options& o);
Result<int> AddDocumentCommand(const cli::Options& o);
Result<int> SeedDemo(const cli::Options& o);
Result<int> SeedBench(const cli::Options& o);

}  // namespace zu::service::admin
