// What the frame makes of a service's reply body, the same for every provider: for a failed
// reply, the short excerpt its error carries.
#pragma once

#include <string>

#include "http/client.hpp"

namespace tavrel::providers::frame {

// What an error carries of a failed reply's body, and what its WARN line shows: the body's short
// excerpt (codec::body_excerpt), so that a page of megabytes becomes its title.
[[nodiscard]] std::string error_text(const http::Response& response);

} // namespace tavrel::providers::frame
