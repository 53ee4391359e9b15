#pragma once
// Admin subcommands: they change the service's database directly (the
// service may be running; every command is one transaction) so tests and the
// demo can set up accounts and provoke what they need.
#include "cli/cli.hpp"

namespace zu::service::admin {

Result<int> CreateAccount(const cli::Options& o);
Result<int> AddTotp(const cli::Options& o);
Result<int> TotpCode(const cli::Options& o);
Result<int> AddDuo(const cli::Options& o);
Result<int> SetRedirect(const cli::Options& o);
Result<int> SetDeviceStatus(const cli::Options& o);
Result<int> SetUpdate(const cli::Options& o);
Result<int> SetFault(const cli::Options& o);
Result<int> ClearFaults(const cli::Options& o);
Result<int> SetFileLimit(const cli::Options& o);
Result<int> AgeSessions(const cli::Options& o);
Result<int> Stats(const cli::Options& o);
Result<int> SetupProvisionedUser(const cli::Options& o);
Result<int> SetUserState(const cli::Options& o);
Result<int> TransferKeys(const cli::Options& o);

}  // namespace zu::service::admin
