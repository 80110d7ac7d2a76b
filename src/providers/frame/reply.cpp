// The reply reading and error excerpt of the frame.
#include "providers/frame/reply.hpp"

#include "log/secrets.hpp"

namespace tavrel::providers::frame {

void log_read_notes(std::string_view log_target, const codec::ReadNotes& notes) {
    for (const auto& note : notes) {
        log::debug(log_target, "Unreadable reply member left out",
                   {{"member", note.member}, {"reason", note.reason}});
    }
}

std::string error_text(const http::Response& response) {
    // A service may echo the request's credential ("PRIVATE-TOKEN glpat-... is revoked").
    return log::quoted_excerpt(response.body);
}

core::CoreError parse_failure(std::string_view reason, std::string_view body) {
    return core::CoreError::invalid_data("Failed to parse response: " + std::string(reason) +
                                         ". Response preview: " + log::quoted_excerpt(body));
}

} // namespace tavrel::providers::frame
