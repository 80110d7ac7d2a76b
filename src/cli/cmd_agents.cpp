// The agents listing: fixed-width columns counted in characters, or indented JSON.
#include "cli/cmd_agents.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "codec/json.hpp"
#include "platform/unicode.hpp"

namespace tavrel::cli {
namespace {

using onboarding::AgentTime;
using onboarding::DetectedAgent;

// Detects the agents, ranks them to find the primary one, renders the result as a table or as
// JSON, and writes it to the given stream. Both renderers return the complete text, so output
// begins only after rendering has succeeded. Column widths count UTF-8 characters by skipping
// continuation bytes, those of the form 10xxxxxx: "é" is two bytes but counts as one.
std::size_t character_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// Pads but never cuts: "abc" at width 5 gets two spaces, while a longer text stays whole and
// pushes the rest of its row to the right.
std::string left(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t n = character_count(text);
    if (n < width)
        out.append(width - n, ' ');
    return out;
}

std::string right(std::string_view text, std::size_t width) {
    const std::size_t n = character_count(text);
    std::string out = n < width ? std::string(width - n, ' ') : std::string();
    return out.append(text);
}

std::string three_decimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

std::string utc_date(AgentTime at) {
    // Flooring, unlike a cast, also puts times before 1970 on the right day, because it rounds
    // towards the past.
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day ymd{day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

AgentTime now_ns() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

core::CoreError printing_failed() {
    // Read first, before building the message can change errno. Zero means no cause was recorded,
    // as run_agents clears it before writing.
    const int code = errno;
    return core::CoreError::other(std::string("failed printing to stdout: ") +
                                  (code != 0 ? std::strerror(code) : "write failed"));
}

} // namespace

// Division drops the remainder, so 7199 seconds give "1h ago". Hours run up to 48 hours and days
// up to 60: 172799 seconds give "47h ago", 172800 give "2d ago". A time less than one second ahead
// of `now` truncates to zero and reads "0s ago".
std::string last_use_text(AgentTime last_used, AgentTime now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last_used).count();
    if (seconds < 0)
        return "just now";
    if (seconds < 60)
        return std::to_string(seconds) + "s ago";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + "m ago";
    if (seconds < 172800)
        return std::to_string(seconds / 3600) + "h ago";
    if (seconds < 5184000)
        return std::to_string(seconds / 86400) + "d ago";
    return utc_date(last_used);
}

std::string rfc3339_utc(AgentTime at) {
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::nanoseconds>(at - day)};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%sT%02d:%02d:%02d", utc_date(at).c_str(),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    // Copies the text out, since the fraction below reuses the buffer.
    std::string out = buffer;
    const long long nanos = time.subseconds().count();
    if (nanos != 0) {
        // Picks the shortest of three, six or nine digits that loses nothing: 500000000 ns give
        // ".500", 2000 give ".000002", 1500 give ".000001500". Millions are tested first because
        // their multiples also divide by 1000.
        if (nanos % 1000000 == 0)
            std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1000000);
        else if (nanos % 1000 == 0)
            std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1000);
        else
            std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
        out += buffer;
    }
    return out + "Z";
}

std::string agents_table(const std::vector<DetectedAgent>& agents, const DetectedAgent* primary,
                         AgentTime now) {
    std::string out = left("id", 14) + " " + left("name", 22) + " " + left("status", 10) + " " +
                      right("sessions", 10) + " " + left("last_used", 28) + " " +
                      right("score", 6) + "  " + left("primary", 8) + "\n";
    out += std::string(108, '-') + "\n";
    for (const auto& agent : agents) {
        out += left(agent.id, 14) + " " + left(agent.display_name, 22) + " ";
        // Mark, space and a word padded to 8 fill the 10-wide status column when the mark is one
        // character.
        out += std::string(onboarding::status_mark(agent.status)) + " " +
               left(onboarding::status_word(agent.status), 8) + " ";
        // "-" means the count is unknown; a known count of zero prints as "0".
        out += right(agent.sessions ? std::to_string(*agent.sessions) : "-", 10) + " ";
        out += left(agent.last_used ? last_use_text(*agent.last_used, now) : "-", 28) + " ";
        out += right(three_decimals(agent.score), 6) + "  ";
        // Matches by id, not by address, so `primary` need not point into `agents`; null marks no
        // row.
        if (primary != nullptr && primary->id == agent.id)
            out += "\u2605 primary";
        out += "\n";
    }
    return out;
}

core::Result<std::string> agents_json(const std::vector<DetectedAgent>& agents,
                                      const DetectedAgent* primary) {
    namespace json = codec::json;
    json::Array list;
    for (const auto& agent : agents) {
        json::Array paths;
        for (const auto& path : agent.paths_checked) {
            const std::string text = path.string();
            // JSON text has to be valid Unicode, so a single path that is not UTF-8 fails the
            // whole listing.
            if (!platform::is_valid_utf8(text))
                return core::fail(core::CoreError::other("path contains invalid UTF-8 characters"));
            paths.emplace_back(text);
        }
        json::Object entry;
        entry.append("id", agent.id);
        entry.append("display_name", agent.display_name);
        entry.append("status", std::string(onboarding::status_word(agent.status)));
        // Missing values become null and keep their key, so every entry has the same seven keys.
        entry.append("sessions", agent.sessions ? json::Value(*agent.sessions) : json::Value());
        entry.append("last_used",
                     agent.last_used ? json::Value(rfc3339_utc(*agent.last_used)) : json::Value());
        // JSON has no notation for NaN or infinity.
        entry.append("score",
                     std::isfinite(agent.score) ? json::Value(agent.score) : json::Value());
        entry.append("paths_checked", std::move(paths));
        list.emplace_back(std::move(entry));
    }
    json::Object root;
    root.append("primary", primary != nullptr ? json::Value(primary->id) : json::Value());
    root.append("agents", std::move(list));
    return json::write_pretty(root) + "\n";
}

core::Result<void> run_agents(AgentsListFormat format, std::ostream& out) {
    const auto agents = onboarding::detect_agents();
    const DetectedAgent* primary = onboarding::rank_agents(agents);
    std::string text;
    if (format == AgentsListFormat::Json) {
        auto rendered = agents_json(agents, primary);
        if (!rendered)
            return core::fail(std::move(rendered).error());
        text = std::move(*rendered);
    } else {
        text = agents_table(agents, primary, now_ns());
    }
    // Clears what detection may have left in errno, which would otherwise be reported as the cause
    // of a failed write.
    errno = 0;
    out << text;
    // Buffered output may fail only when flushed, so the flush has to come before the stream is
    // tested.
    out.flush();
    if (!out)
        return core::fail(printing_failed());
    return {};
}

} // namespace tavrel::cli
