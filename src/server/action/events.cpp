/*
 * Converts paging directions and typed event IDs, and fetches one page of audit events as JSON
 * through a session request to the events address.
 */
#include "server/action/events.hpp"

#include <charconv>

#include "server/action/request.hpp"
#include "server/model/json_fields.hpp"

namespace zu::server::action {

std::string_view String(Direction d) { return d == Direction::Newer ? "newer" : "older"; }

Direction InitDirection(std::string_view text) { return text == "newer" ? Direction::Newer : Direction::Older; }

uint32_t EventIDFromText(std::string_view text) {
  bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // std::from_chars does not accept a leading '+', hence the strip above; after it "+-5" would
  // parse as -5, so a sign following '+' is refused here.
  if (text.empty() || (plus && text.front() == '-')) return 0;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  // Negative values wrap through the casts: "-1" gives 4294967295, and "4294967296" gives 0.
  return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

Result<std::optional<std::vector<model::AuditEvent>>> GetEvents(log::ZULogger& log, model::ZuSession& session,
                                                                uint32_t eventID, Direction direction) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto answer = requestJson(log, session, transport::Method::kGet, u->Events(eventID, String(direction)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // A null answer becomes an empty optional before the "events" field is read.
  if (answer->is_null()) return std::optional<std::vector<model::AuditEvent>>();
  auto events = model::ReadList<model::AuditEvent>(*answer, "events");
  if (!events) return std::unexpected(std::move(events.error()));
  return std::optional<std::vector<model::AuditEvent>>(std::move(*events));
}

}  // namespace zu::server::action
