#pragma once
// The vocabulary of group permissions: names of the bits of a group's
// "permissions" set. Bits without a name are not listed.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zu::command {

struct PermissionBit {
  std::string_view Name;
  uint64_t Value;
};

inline constexpr std::array<PermissionBit, 23> permissionBits = {{
    {"Recover", 0x100},
    {"ViewAdminConsole", 0x200},
    {"ViewActivities", 0x400},
    {"ViewTemplates", 0x800},
    {"ViewPeople", 0x1000},
    {"AddPerson", 0x2000},
    {"ChangePersonName", 0x4000},
    {"SuspendPerson", 0x8000},
    {"DeletePerson", 0x10000},
    {"ViewVaults", 0x20000},
    {"CreateVault", 0x80000},
    {"ManageTemplates", 0x100000},
    {"ManageVaults", 0x200000},
    {"ManageGroups", 0x800000},
    {"ViewTeamSettings", 0x1000000},
    {"ChangeTeamSettings", 0x2000000},
    {"ChangeTeamAttrs", 0x4000000},
    {"ChangeTeamDomain", 0x8000000},
    {"SuspendTeam", 0x10000000},
    {"DeleteTeam", 0x20000000},
    {"ViewBilling", 0x40000000},
    {"ManageBilling", 0x80000000},
    {"ProvisionPeople", 0x10000000000},
}};

// The bit of a permission name, compared exactly; none for an unknown name.
constexpr std::optional<uint64_t> PermissionValue(std::string_view name) {
  for (const auto& p : permissionBits)
    if (p.Name == name) return p.Value;
  return std::nullopt;
}

}  // namespace zu::command
