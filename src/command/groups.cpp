// The group commands: `zu create group`, `zu delete group`, `zu edit group`,
// `zu get group` and `zu list groups`.
#include "server/action/groups.hpp"

#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "command/team.hpp"
#include "flag/flag.hpp"
#include "server/model/json_fields.hpp"

namespace zu::command {
namespace {

using server::model::AccountAttr;
using server::model::Group;

std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

// The one group FindGroups gives for the query. The messages: several,
// "<n> groups found with query <query><many>"; none, <before><query><after>.
Result<Group> OneGroup(log::ZULogger& log, server::model::ZuSession& session, const std::string& query,
                       const char* many, const char* before, const char* after = "") {
  auto groups = server::action::FindGroups(log, session, query);
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (groups->size() > 1) return Fail(std::to_string(groups->size()) + " groups found with query " + query + many);
  if (groups->empty()) return Fail(before + query + after);
  return std::move(groups->front());
}

class CreateGroupCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<name>"));
    std::string description = flag::GetFlag("description");
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto group = server::action::CreateGroup(Log(), *session, positional[0], description);
    if (!group) return ReturnError(group.error());
    WriteOut(json::Write(group->ToRecord()) + "\n");
    return 0;
  }
};

class DeleteGroupCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<group>"));
    auto info = AccountWith(Log(), *session, {AccountAttr::kGroups});
    if (!info) return ReturnError(info.error());
    // Names are compared exactly here, before UUIDs.
    const Group* group = server::model::FindGroupByName(info->Groups, positional[0]);
    if (group == nullptr) group = server::model::FindGroupByUUID(info->Groups, positional[0]);
    if (group == nullptr) return ReturnError(Error("Group '" + positional[0] + "' not found."));
    if (group->Type != "U") return ReturnError(Error("Only user created groups can be deleted."));
    if (auto st = server::action::DeleteGroup(Log(), *session, *group); !st) return ReturnError(st.error());
    return 0;
  }
};

class EditGroupCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("group query"));
    const std::string& query = positional[0];
    auto [name, hasName] = flag::CheckFlag("name");
    auto [description, hasDescription] = flag::CheckFlag("description");
    auto [permissions, hasPermissions] = flag::CheckFlag("addpermissions");
    if (!hasName && !hasDescription && !hasPermissions) {
      return ReturnError(Error("No modification specified, use --help to view possible options"));
    }
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto found =
        OneGroup(Log(), *session, query, ", please use a UUID to specify the group", "Group with query ", " not found");
    if (!found) return ReturnError(found.error());
    Group& group = *found;
    if (hasName) group.Name = name;
    if (hasDescription) group.Desc = description;
    // The permission change is checked before anything is sent.
    if (hasPermissions) {
      auto changed = addPermissions(group.Permissions, SplitAtCommas(permissions));
      if (!changed) return ReturnError(changed.error());
      group.Permissions = *changed;
    }
    if (hasName || hasDescription) {
      if (auto st = server::action::UpdateGroupAttributes(Log(), *session, group); !st) return ReturnError(st.error());
    }
    if (hasPermissions) {
      if (auto st = server::action::UpdateGroupPermissions(Log(), *session, group); !st) {
        return ReturnError(st.error());
      }
    }
    return 0;
  }
};

class GroupCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<group>"));
    const std::string& query = positional[0];
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto group = OneGroup(Log(), *session, query, ", specify the group by UUID", "No groups found with query ");
    if (!group) return ReturnError(group.error());
    WriteOut(json::Write(group->ToRecord()) + "\n");
    return 0;
  }
};

class ListGroupsCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>&) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto info = AccountWith(Log(), *session, {AccountAttr::kGroups});
    if (!info) return ReturnError(info.error());
    std::vector<Group> groups;
    groups.reserve(info->Groups.size());
    for (const auto& listed : info->Groups) {
      auto group = server::action::GetGroup(Log(), *session, listed.UUID, server::model::GroupAttrs::kPubKey);
      if (!group) return ReturnError(group.error());
      if (!*group) return ReturnError(Error("Unable to fetch group " + listed.UUID + " attributes"));
      groups.push_back(std::move(**group));
    }
    WriteOut(json::Write(server::model::ListToRecord(groups)) + "\n");
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(CreateGroupCommand)
ZU_DEFINE_COMMAND_FACTORY(DeleteGroupCommand)
ZU_DEFINE_COMMAND_FACTORY(EditGroupCommand)
ZU_DEFINE_COMMAND_FACTORY(GroupCommand)
ZU_DEFINE_COMMAND_FACTORY(ListGroupsCommand)

}  // namespace zu::command
