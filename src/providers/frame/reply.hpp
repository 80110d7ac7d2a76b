// What the frame makes of a service's reply body, the same for every provider: the record it is
// read into (leniently, with a DEBUG line for each optional member left out) and, for a failed
// reply, the short excerpt its error carries.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "codec/record.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "http/client.hpp"
#include "log/log.hpp"

namespace tavrel::providers::frame {

// Logs each note as DEBUG "Unreadable reply member left out" (fields `member`, `reason`) under
// the provider's target.
void log_read_notes(std::string_view log_target, const codec::ReadNotes& notes);

// The text of a reply that codec::read_reply refused for holding too many values for its size:
// "The {service} reply holds too many values for its size to read: {reason}".
[[nodiscard]] std::string too_many_values_text(std::string_view service, std::string_view reason);

// The body as T by codec::read_reply, its notes logged. A body that does not read is the error
// `unreadable(reason)` makes of the decoder's reason, in the provider's own words; one refused
// for holding too many values for its size is InvalidData too_many_values_text naming `service`
// ("GitHub") whatever those words are, so that every provider says it alike.
// A `stop` that comes to hold true ends the reading early (the call was given up).
template <class T, class Unreadable>
[[nodiscard]] core::Result<T> read_reply(std::string_view body, std::string_view service,
                                         std::string_view log_target, Unreadable&& unreadable,
                                         const std::atomic<bool>* stop = nullptr) {
    codec::ReadNotes notes;
    auto value = codec::read_reply<T>(body, notes, stop);
    log_read_notes(log_target, notes);
    if (value)
        return std::move(*value);
    if (value.error().too_many_values)
        return core::fail(
            core::CoreError::invalid_data(too_many_values_text(service, value.error().message)));
    return core::fail(unreadable(std::string_view(value.error().message)));
}

// What an error carries of a failed reply's body, and what its WARN line shows: the body's short
// excerpt (codec::body_excerpt), so that a page of megabytes becomes its title.
[[nodiscard]] std::string error_text(const http::Response& response);

// A success body that did not read as its record: InvalidData "Failed to parse response:
// {reason}. Response preview: {the body's short excerpt}", so that an HTML page where JSON was
// expected says what it is.
[[nodiscard]] core::CoreError parse_failure(std::string_view reason, std::string_view body);

} // namespace tavrel::providers::frame
