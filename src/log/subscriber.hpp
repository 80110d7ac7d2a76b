// The program's log subscriber: one line per event (time, level, target, message, fields) on the
// stream start-up chose, with or without ANSI colour.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "log/log.hpp"

namespace tavrel::log {

struct SubscriberOptions {
    Level max_level = Level::Info;
    std::FILE* stream = stderr;
    bool colour = true;
};

// "2025-01-31T09:15:02.123456Z  INFO tavrel_mcp::server: Calling tool: get_issues tool=x",
// ending with a newline; with colour the time and target are dimmed and the level coloured.
[[nodiscard]] std::string format_line(const Event& event, std::chrono::system_clock::time_point at,
                                      bool colour);

// Makes the subscriber the process-wide one and sets the level filter. It is installed once:
// false, and nothing changed, when one already is.
[[nodiscard]] bool install_subscriber(const SubscriberOptions& options);

} // namespace tavrel::log
