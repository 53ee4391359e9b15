#pragma once
// The account's activity log, read one page at a time.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/audit_event.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// The paging direction, from the given event towards older or newer ones.
enum class Direction : int { Older = 0, Newer = 1 };

// "older" or "newer".
std::string_view String(Direction d);
// The direction whose name equals the text exactly; anything else is Older.
Direction InitDirection(std::string_view text);

// The event ID as typed: a signed 64-bit decimal number with an optional
// sign, of which the low 32 bits are sent; anything else, a number out of
// range included, is 0.
uint32_t EventIDFromText(std::string_view text);

// One page of events from the event ID in the direction. The service may
// answer null, which is kept apart from an empty page (nullopt).
Result<std::optional<std::vector<model::AuditEvent>>> GetEvents(log::ZULogger& log, model::ZuSession& session,
                                                                uint32_t eventID, Direction direction);

}  // namespace zu::server::action
