// Reading the server-sent events format piece by piece.
#include "http/event_stream.hpp"

#include <cstring>

#include "http/client.hpp"
#include "http/growth.hpp"

namespace tavrel::http {

static_assert(EventStreamLimits{}.event_bytes == k_default_max_body_bytes,
              "an event may be as large as a whole reply");

namespace {

// Where the line that starts at `from` ends: its first CR or LF, or npos. Only the bytes not yet
// searched are searched, so a long line costs its length once, not once per piece.
std::size_t line_end(std::string_view bytes, std::size_t from) {
    const char* start = bytes.data() + from;
    const std::size_t left = bytes.size() - from;
    const void* feed = std::memchr(start, '\n', left);
    const std::size_t until = feed ? static_cast<const char*>(feed) - start : left;
    const void* cr = std::memchr(start, '\r', until);
    if (cr)
        return from + (static_cast<const char*>(cr) - start);
    return feed ? from + until : std::string_view::npos;
}

} // namespace

core::Result<void> EventStreamParser::fail(std::string what, std::size_t limit) {
    m_failure = "event stream " + std::move(what) + " exceeds " + std::to_string(limit) + " bytes";
    // Nothing of the broken stream is of use any more.
    std::string().swap(m_line);
    std::string().swap(m_data);
    return core::fail(core::CoreError::http(*m_failure));
}

core::Result<void> EventStreamParser::feed(std::string_view bytes,
                                           std::vector<ServerSentEvent>& events) {
    if (m_failure)
        return core::fail(core::CoreError::http(*m_failure));
    std::size_t pos = 0;
    if (m_after_cr && !bytes.empty()) {
        m_after_cr = false;
        if (bytes.front() == '\n')
            pos = 1;
    }
    while (pos < bytes.size()) {
        const std::size_t end = line_end(bytes, pos);
        const std::string_view piece =
            bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (m_line.size() + piece.size() > m_limits.line_bytes)
            return fail("line", m_limits.line_bytes);
        if (end == std::string_view::npos) {
            append_within(m_line, piece, m_limits.line_bytes);
            break;
        }
        core::Result<void> taken;
        if (m_line.empty()) {
            taken = line(piece, events);
        } else {
            append_within(m_line, piece, m_limits.line_bytes);
            taken = line(m_line, events);
            m_line.clear();
        }
        if (!taken)
            return taken;
        pos = end + 1;
        if (bytes[end] == '\r') {
            if (pos == bytes.size())
                m_after_cr = true;
            else if (bytes[pos] == '\n')
                ++pos;
        }
    }
    return {};
}

core::Result<void> EventStreamParser::line(std::string_view text,
                                           std::vector<ServerSentEvent>& events) {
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
        return {};
    }
    if (text.front() == ':')
        return {};
    std::string_view field = text;
    std::string_view value;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        field = text.substr(0, colon);
        value = text.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
    }
    if (field == "data") {
        if (m_data.size() + value.size() + 1 > m_limits.event_bytes)
            return fail("event", m_limits.event_bytes);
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
    return {};
}

} // namespace tavrel::http
