// The reply reading and error excerpt of the frame.
#include "providers/frame/reply.hpp"

#include <limits>

#include "codec/ascii.hpp"
#include "codec/excerpt.hpp"

namespace tavrel::providers::frame {

void log_read_notes(std::string_view log_target, const codec::ReadNotes& notes) {
    for (const auto& note : notes) {
        log::debug(log_target, "Unreadable reply member left out",
                   {{"member", note.member}, {"reason", note.reason}});
    }
}

std::string error_text(const http::Response& response) {
    return codec::body_excerpt(response.body);
}

core::CoreError parse_failure(std::string_view reason, std::string_view body) {
    return core::CoreError::invalid_data("Failed to parse response: " + std::string(reason) +
                                         ". Response preview: " + codec::body_excerpt(body));
}

std::optional<std::uint64_t> retry_after_seconds(const http::Response& response) {
    const auto value = response.header("retry-after");
    if (!value)
        return std::nullopt;
    std::string_view digits = *value;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : digits) {
        if (!codec::ascii::is_digit(c))
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

} // namespace tavrel::providers::frame
