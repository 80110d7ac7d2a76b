// Formatting and writing the program's log lines.
#include "log/subscriber.hpp"

#include <atomic>
#include <ctime>

namespace tavrel::log {
namespace {

// Turns log events into single text lines and writes them to one stream for the whole process.
// install_subscriber() sets the level filter and registers a sink; for each event the sink takes
// the current time, has format_line() build the complete line, and hands it to write_line(). Two
// atomic flags hold the shared state: whether a subscriber is installed, and whether a failed
// write has been reported.
constexpr std::string_view k_dim = "\x1b[2m";
constexpr std::string_view k_reset = "\x1b[0m";

std::string_view level_colour(Level level) {
    switch (level) {
    case Level::Trace:
        return "\x1b[35m";
    case Level::Debug:
        return "\x1b[34m";
    case Level::Info:
        return "\x1b[32m";
    case Level::Warn:
        return "\x1b[33m";
    case Level::Error:
        return "\x1b[31m";
    }
    // A level with no case above gets no escape, so its name is printed uncoloured.
    return "";
}

std::string utc_time(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(at.time_since_epoch()).count();
    auto seconds = micros / 1'000'000;
    auto fraction = micros % 1'000'000;
    // Division truncates toward zero, so a time before 1970 leaves a negative fraction. One second
    // is borrowed: -1 microsecond becomes second -1 and fraction 999999, printed as
    // 1969-12-31T23:59:59.999999Z.
    if (fraction < 0) {
        fraction += 1'000'000;
        seconds -= 1;
    }
    // The calendar by arithmetic: the C library's gmtime reads the local time zone's file at its
    // first call, though it never uses it.
    const sys_seconds at_second{std::chrono::seconds(seconds)};
    // floor, not a truncating cast, keeps the time of day non-negative before 1970 too.
    const sys_days day = floor<days>(at_second);
    const year_month_day date{day};
    const hh_mm_ss clock{at_second - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                  static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()),
                  static_cast<long long>(fraction));
    return buf;
}

std::atomic<bool> g_installed{false};
// Set at the first reported failure and not reset, so a full disk gives one notice rather than one
// per line.
std::atomic<bool> g_write_failure_reported{false};

void write_line(std::FILE* stream, const std::string& line) {
    // One fwrite per line: the sink runs under the facade's lock, so lines from different
    // threads never mix within a line.
    bool ok = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
    // The flush stands left of && so that it runs even after a short write.
    ok = std::fflush(stream) == 0 && ok;
    if (!ok && stream != stderr && !g_write_failure_reported.exchange(true))
        std::fputs("tavrel: a log line could not be written and was dropped\n", stderr);
}

} // namespace

std::string format_line(const Event& event, std::chrono::system_clock::time_point at, bool colour) {
    std::string line;
    line.reserve(64 + event.target.size() + event.message.size());
    std::string_view level = level_name(event.level);
    if (colour)
        line.append(k_dim);
    line.append(utc_time(at));
    if (colour)
        line.append(k_reset);
    line.push_back(' ');
    // Pads the level to five columns, "INFO" by one space and "ERROR" by none. The subtraction is
    // unsigned, so a level name must not exceed five characters.
    line.append(5 - level.size(), ' ');
    if (colour)
        line.append(level_colour(event.level));
    line.append(level);
    if (colour)
        line.append(k_reset);
    line.push_back(' ');
    if (colour)
        line.append(k_dim);
    line.append(event.target).append(":");
    if (colour)
        line.append(k_reset);
    line.push_back(' ');
    line.append(event.message);
    for (const auto& [name, value] : event.fields)
        line.append(" ").append(name).append("=").append(value);
    line.push_back('\n');
    return line;
}

bool install_subscriber(const SubscriberOptions& options) {
    // The exchange lets exactly one of several concurrent callers go on.
    if (g_installed.exchange(true))
        return false;
    set_max_level(options.max_level);
    // Stream and colour are captured by value, so `options` may go away, but the stream must stay
    // open as long as the sink can run.
    set_sink([stream = options.stream, colour = options.colour](const Event& event) {
        write_line(stream, format_line(event, std::chrono::system_clock::now(), colour));
    });
    return true;
}

} // namespace tavrel::log
