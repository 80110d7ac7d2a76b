// Reading the server-sent events format piece by piece.
#include "http/event_stream.hpp"

namespace tavrel::http {

void EventStreamParser::feed(std::string_view bytes, std::vector<ServerSentEvent>& events) {
    for (char c : bytes) {
        if (m_after_cr) {
            m_after_cr = false;
            if (c == '\n')
                continue;
        }
        if (c == '\r' || c == '\n') {
            m_after_cr = c == '\r';
            line(m_line, events);
            m_line.clear();
            continue;
        }
        m_line.push_back(c);
    }
}

void EventStreamParser::line(std::string_view text, std::vector<ServerSentEvent>& events) {
    // A byte order mark can only begin the first line, whichever chunks brought it.
    if (!m_started) {
        m_started = true;
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
    }
    if (text.empty()) {
        if (m_data_seen) {
            ServerSentEvent event;
            if (!m_type.empty())
                event.type = m_type;
            // The data buffer ends with the line feed of its last line.
            if (!m_data.empty() && m_data.back() == '\n')
                m_data.pop_back();
            event.data = std::move(m_data);
            event.id = m_last_id;
            events.push_back(std::move(event));
        }
        m_data.clear();
        m_type.clear();
        m_data_seen = false;
        return;
    }
    if (text.front() == ':')
        return;
    std::string_view field = text;
    std::string_view value;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        field = text.substr(0, colon);
        value = text.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
    }
    if (field == "data") {
        m_data.append(value);
        m_data.push_back('\n');
        m_data_seen = true;
    } else if (field == "event") {
        m_type = std::string(value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos)
            m_last_id = std::string(value);
    }
    // "retry" and every other field change nothing a reader here uses.
}

} // namespace tavrel::http
