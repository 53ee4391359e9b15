#pragma once
// The factory of every command class. registry.cpp refers to them by name; each
// is defined by ZU_DEFINE_COMMAND_FACTORY in its class's own file, so only the
// commands the table actually uses need to exist.
#include <memory>

#include "command/command.hpp"

namespace zu::command {

#define ZU_DECLARE_COMMAND_FACTORY(Class) std::unique_ptr<Command> New##Class(CommandMeta&, const CommandSpec&);

ZU_DECLARE_COMMAND_FACTORY(AccessAddCommand)
ZU_DECLARE_COMMAND_FACTORY(AccessRemoveCommand)
ZU_DECLARE_COMMAND_FACTORY(ConfirmUserCommand)
ZU_DECLARE_COMMAND_FACTORY(CreateCommand)
ZU_DECLARE_COMMAND_FACTORY(CreateDocumentCommand)
ZU_DECLARE_COMMAND_FACTORY(CreateGroupCommand)
ZU_DECLARE_COMMAND_FACTORY(CreateItemCommand)
ZU_DECLARE_COMMAND_FACTORY(CreateUserCommand)
ZU_DECLARE_COMMAND_FACTORY(CreateVaultCommand)
ZU_DECLARE_COMMAND_FACTORY(DeleteCommand)
ZU_DECLARE_COMMAND_FACTORY(DeleteGroupCommand)
ZU_DECLARE_COMMAND_FACTORY(DeleteItemCommand)
ZU_DECLARE_COMMAND_FACTORY(DeleteUserCommand)
ZU_DECLARE_COMMAND_FACTORY(DeleteVaultCommand)
ZU_DECLARE_COMMAND_FACTORY(EditCommand)
ZU_DECLARE_COMMAND_FACTORY(EditGroupCommand)
ZU_DECLARE_COMMAND_FACTORY(EditUserCommand)
ZU_DECLARE_COMMAND_FACTORY(EncodeCommand)
ZU_DECLARE_COMMAND_FACTORY(GetAccountCommand)
ZU_DECLARE_COMMAND_FACTORY(GetCommand)
ZU_DECLARE_COMMAND_FACTORY(GetDocumentCommand)
ZU_DECLARE_COMMAND_FACTORY(GetItemCommand)
ZU_DECLARE_COMMAND_FACTORY(GetTemplateCommand)
ZU_DECLARE_COMMAND_FACTORY(GetTOTPCommand)
ZU_DECLARE_COMMAND_FACTORY(GetUserCommand)
ZU_DECLARE_COMMAND_FACTORY(GetVaultCommand)
ZU_DECLARE_COMMAND_FACTORY(GroupCommand)
ZU_DECLARE_COMMAND_FACTORY(ListCommand)
ZU_DECLARE_COMMAND_FACTORY(ListDocumentsCommand)
ZU_DECLARE_COMMAND_FACTORY(ListEventsCommand)
ZU_DECLARE_COMMAND_FACTORY(ListGroupsCommand)
ZU_DECLARE_COMMAND_FACTORY(ListItemsCommand)
ZU_DECLARE_COMMAND_FACTORY(ListTemplatesCommand)
ZU_DECLARE_COMMAND_FACTORY(ListUsersCommand)
ZU_DECLARE_COMMAND_FACTORY(ListVaultsCommand)
ZU_DECLARE_COMMAND_FACTORY(ReactivateCommand)
ZU_DECLARE_COMMAND_FACTORY(SigninCommand)
ZU_DECLARE_COMMAND_FACTORY(SignoutCommand)
ZU_DECLARE_COMMAND_FACTORY(SuspendCommand)
ZU_DECLARE_COMMAND_FACTORY(UpdateCommand)
// Stands in for a command that is not built yet.
ZU_DECLARE_COMMAND_FACTORY(UnavailableCommand)

#undef ZU_DECLARE_COMMAND_FACTORY

}  // namespace zu::command
