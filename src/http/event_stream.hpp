// The server-sent events format of the HTML standard, read incrementally from a response body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tavrel::http {

struct ServerSentEvent {
    // The "event" field; "message" when the server named none.
    std::string type = "message";
    // The "data" lines joined by line feeds.
    std::string data;
    // The last event id as it stood when the event was dispatched; none until one was set.
    std::optional<std::string> id;

    friend bool operator==(const ServerSentEvent&, const ServerSentEvent&) = default;
};

// The most one line, and the data of one event, may hold. A stream has no end to bound it, so
// these are what bound a peer that starts a line (or an event) and never finishes it; the
// defaults let through as much as a whole reply may bring (k_default_max_body_bytes).
struct EventStreamLimits {
    std::size_t line_bytes = std::size_t{32} << 20;
    std::size_t event_bytes = std::size_t{32} << 20;
};

// Lines end at CR LF, LF or CR, also when the two bytes of CR LF arrive in different chunks; a
// leading byte order mark is dropped; comment lines (a leading ":") and unknown fields are
// skipped; an event is dispatched at a blank line and only when it has data. What is left at the
// end of the body without its blank line is no event, as the standard has it.
class EventStreamParser {
  public:
    EventStreamParser() = default;
    explicit EventStreamParser(EventStreamLimits limits) : m_limits(limits) {}

    // Appends every event the bytes complete to `events`. A line or an event past its limit is
    // Http "event stream line exceeds {N} bytes" (or "event stream event exceeds {N} bytes"), and
    // the parser stays failed: what follows cannot be read as the stream the server meant.
    core::Result<void> feed(std::string_view bytes, std::vector<ServerSentEvent>& events);

  private:
    core::Result<void> line(std::string_view text, std::vector<ServerSentEvent>& events);
    core::Result<void> fail(std::string what, std::size_t limit);

    EventStreamLimits m_limits;
    std::string m_line;
    std::string m_data;
    std::string m_type;
    std::optional<std::string> m_last_id;
    std::optional<std::string> m_failure;
    bool m_data_seen = false;
    bool m_after_cr = false;
    bool m_started = false;
};

} // namespace tavrel::http
