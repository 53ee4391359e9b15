#pragma once
// The registrable domain of a web address, by which items match a query.
#include <optional>
#include <string>
#include <string_view>

namespace zu::local {

// The registrable domain of an address: the host's public suffix (Public
// Suffix List) plus the one label before it, in lower case. A host of digits
// and dots (also an empty one) and a host of one or two labels stand for
// themselves; a host without a known suffix gives its last two labels. None
// when the host of three or more labels is itself a public suffix.
std::optional<std::string> RegistrableDomain(std::string_view address);

// The host part of an address: lower-cased, without scheme, port, path or query.
std::string HostOfAddress(std::string_view address);

}  // namespace zu::local
