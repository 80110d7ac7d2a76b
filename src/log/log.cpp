// The event filter and the default subscriber, which writes one line per event to standard
// error through spdlog.
#include "log/log.hpp"
#include "log/secrets.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "codec/utf8.hpp"

namespace tavrel::log {
namespace {

// Enough of a name, a method or an id to tell which one it was.
constexpr std::size_t k_peer_value_bytes = 200;

std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
std::mutex g_sink_mutex;
Sink g_sink;

spdlog::logger& default_logger() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        auto l = std::make_shared<spdlog::logger>(
            "tavrel", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        l->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
        l->set_level(spdlog::level::trace);
        return l;
    }();
    return *logger;
}

void write_default(const Event& e) {
    std::string line;
    line.reserve(64 + e.message.size());
    std::string_view name = level_name(e.level);
    // Right-aligned to five characters, so messages line up.
    line.append(5 - name.size(), ' ').append(name).append(" ");
    line.append(e.target).append(": ").append(e.message);
    for (const auto& [k, v] : e.fields)
        line.append(" ").append(k).append("=").append(v);
    default_logger().log(spdlog::level::info, "{}", line);
}

} // namespace

void set_max_level(Level level) {
    g_max_level.store(static_cast<int>(level));
}

bool enabled(Level level) {
    return static_cast<int>(level) >= g_max_level.load();
}

WarningsReported::WarningsReported() {
    int at_warn = static_cast<int>(Level::Warn);
    m_raised = g_max_level.compare_exchange_strong(at_warn, static_cast<int>(Level::Error));
}

WarningsReported::~WarningsReported() {
    if (m_raised)
        g_max_level.store(static_cast<int>(Level::Warn));
}

void set_sink(Sink sink) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
    // A held credential never reaches a log line, whoever wrote the text (a service's error
    // body echoing the request's token among them), nor a password written in an address.
    Event e{level, std::string(target), mask_shown_secrets(std::string(message)), {}};
    e.fields.reserve(fields.size());
    for (const auto& f : fields)
        e.fields.emplace_back(std::string(f.name), mask_shown_secrets(f.value));
    std::lock_guard lock(g_sink_mutex);
    if (g_sink)
        g_sink(e);
    else
        write_default(e);
}

std::string peer_value(std::string_view value) {
    // Masked before it is cut: a credential the cut runs through would pass the line's masking.
    // A text with nothing to mask is cut as it is, never copied whole (an answer of megabytes
    // written to the debug log).
    if (shows_no_secret(value))
        return codec::utf8::excerpt(value, k_peer_value_bytes);
    return codec::utf8::excerpt(mask_shown_secrets(std::string(value)), k_peer_value_bytes);
}

std::string peer_quoted(std::string_view value) {
    return debug_quoted(peer_value(value));
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Trace:
        return "TRACE";
    case Level::Debug:
        return "DEBUG";
    case Level::Info:
        return "INFO";
    case Level::Warn:
        return "WARN";
    case Level::Error:
        return "ERROR";
    }
    return "INFO";
}

struct Capture::State {
    mutable std::mutex mutex;
    std::vector<Event> events;
    int previous_level;
};

Capture::Capture() : m_state(new State) {
    m_state->previous_level = g_max_level.load();
    set_max_level(Level::Trace);
    set_sink([state = m_state](const Event& e) {
        std::lock_guard lock(state->mutex);
        state->events.push_back(e);
    });
}

Capture::~Capture() {
    set_sink({});
    g_max_level.store(m_state->previous_level);
    delete m_state;
}

std::vector<Event> Capture::events() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
}

std::vector<Event> Capture::events(std::string_view target) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<Event> out;
    for (const auto& e : m_state->events)
        if (e.target == target)
            out.push_back(e);
    return out;
}

bool Capture::has(Level level, std::string_view message) const {
    std::lock_guard lock(m_state->mutex);
    for (const auto& e : m_state->events) {
        if (e.level == level && e.message == message)
            return true;
    }
    return false;
}

} // namespace tavrel::log
