// What the frame makes of a service's reply body, the same for every provider: the record it is
// read into (leniently, with a DEBUG line for each optional member left out) and, for a failed
// reply, the short excerpt its error carries.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "codec/record.hpp"
#include "core/call_stop.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "http/client.hpp"
#include "log/log.hpp"

namespace tavrel::providers::frame {

// Logs each note as DEBUG "Unreadable reply member left out" (fields `member`, `reason`) under
// the provider's target.
void log_read_notes(std::string_view log_target, const codec::ReadNotes& notes);

// The body as T by codec::read_reply, its notes logged. A body that does not read is the error
// `unreadable(reason)` makes of the decoder's reason, in the provider's own words. A `stop` that
// comes to hold true ends the reading early (the call was given up); by default the stop of the
// call the thread works for.
template <class T, class Unreadable>
[[nodiscard]] core::Result<T> read_reply(std::string_view body, std::string_view log_target,
                                         Unreadable&& unreadable,
                                         const std::atomic<bool>* stop = core::call_stop_flag()) {
    codec::ReadNotes notes;
    auto value = codec::read_reply<T>(body, notes, stop);
    log_read_notes(log_target, notes);
    if (value)
        return std::move(*value);
    // A parse its stop ended is no unreadable body: the previews an unreadable one gets (masked
    // and cut from the whole of a reply of megabytes) would hold the stopped call's thread.
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
        return core::fail(core::call_stopped_error());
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
