// The error excerpt of the frame.
#include "providers/frame/reply.hpp"

#include "codec/excerpt.hpp"

namespace tavrel::providers::frame {

std::string error_text(const http::Response& response) {
    return codec::body_excerpt(response.body);
}

} // namespace tavrel::providers::frame
