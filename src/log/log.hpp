// Structured log events: a target (the module path), a message and named fields, filtered by
// level. The subscriber that prints them is chosen at start-up; tests capture them instead.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// A field's value as it is shown: callers pass display text, or debug_quoted() for the quoted
// form of texts and paths.
struct Field {
    std::string_view name;
    std::string value;
};

struct Event {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
};

using Sink = std::function<void(const Event&)>;

// Events below this level are dropped before they are built.
void set_max_level(Level level);
[[nodiscard]] bool enabled(Level level);
// Replaces the subscriber; an empty sink restores the default one (standard error).
void set_sink(Sink sink);

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Trace))
        emit(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Debug))
        emit(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Info))
        emit(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Warn))
        emit(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Error))
        emit(Level::Error, target, message, fields);
}

// A text in quotes with \" \\ \n \r \t and other controls escaped, as a debug view shows it.
std::string debug_quoted(std::string_view text);

// What a log line quotes of a value another program sent (a tool name, a method, a request id, a
// client's name, an upstream's tool), its secrets masked (mask_shown_secrets) before it is cut:
// the value itself when it is short, else its first bytes, cut where a character begins, then
// "… ({n} bytes)" (codec::utf8::excerpt). Every such value reaches a log line through here, so
// that a peer's megabytes never become a log line's, nor the copies a line is made of.
[[nodiscard]] std::string peer_value(std::string_view value);
// peer_value in quotes, as debug_quoted writes it: for fields.
[[nodiscard]] std::string peer_quoted(std::string_view value);

[[nodiscard]] std::string_view level_name(Level level);

// While it lives, a filter at Warn (a command for people, without -v) drops warnings as well:
// around a step whose failure the command reports itself, where a warning would only say the
// same first. A lower filter (-v, the server's) is left as it is. Not nested, and for the
// command's own flow: it sets the process's filter.
class WarningsReported {
  public:
    WarningsReported();
    ~WarningsReported();
    WarningsReported(const WarningsReported&) = delete;
    WarningsReported& operator=(const WarningsReported&) = delete;

  private:
    bool m_raised = false;
};

// Collects every event while it lives (all levels), for tests.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    [[nodiscard]] std::vector<Event> events() const;
    // Only the events of one target: what a component itself logged, not the layers below it.
    [[nodiscard]] std::vector<Event> events(std::string_view target) const;
    // True when an event with this level and message was logged.
    [[nodiscard]] bool has(Level level, std::string_view message) const;

  private:
    struct State;
    State* m_state;
};

} // namespace tavrel::log
