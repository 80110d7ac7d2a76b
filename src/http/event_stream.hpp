// The server-sent events format of the HTML standard, read incrementally from a response body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Lines end at CR LF, LF or CR, also when the two bytes of CR LF arrive in different chunks; a
// leading byte order mark is dropped; comment lines (a leading ":") and unknown fields are
// skipped; an event is dispatched at a blank line and only when it has data. What is left at the
// end of the body without its blank line is no event, as the standard has it.
class EventStreamParser {
  public:
    // Appends every event the bytes complete to `events`.
    void feed(std::string_view bytes, std::vector<ServerSentEvent>& events);

  private:
    void line(std::string_view text, std::vector<ServerSentEvent>& events);

    std::string m_line;
    std::string m_data;
    std::string m_type;
    std::optional<std::string> m_last_id;
    bool m_data_seen = false;
    bool m_after_cr = false;
    bool m_started = false;
};

} // namespace tavrel::http
