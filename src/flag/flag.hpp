#pragma once
// The program's flag syntax. Commands do not declare flags: they look them up by
// name in the whole process argument list and strip them from their own
// arguments to leave the positional ones.
//
//   --name=value, -name=value, ---name=value   the same flag; names ignore letter case
//   --name                                     present, empty value
//   --name value                               present, empty value; "value" is positional
//   --vault=a=b                                value "a=b"
// The first occurrence of a repeated flag wins. "--" is no separator: it is
// dropped like any other element that begins with "-".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zu::flag {

// Records the process argument list (element 0, the program path, included).
// Called once by the entry point; tests call it to set up a command line.
void SetProcessArgs(std::vector<std::string> args);

// The value of the first flag called `name`; empty when there is none.
std::string GetFlag(std::string_view name);

// The value of the first flag called `name` and true; empty and false when there is none.
std::pair<std::string, bool> CheckFlag(std::string_view name);

// `args` without the elements that begin with "-"; order kept, empty elements kept.
std::vector<std::string> ArgsNoFlags(const std::vector<std::string>& args);

// The value and true when `element` is a flag called `name` (the rule behind
// GetFlag and CheckFlag); empty and false otherwise.
std::pair<std::string, bool> flagValueIfMatchesName(std::string_view element, std::string_view name);

}  // namespace zu::flag
