// A reply body's content coding undone as the body arrives, so that what counts against the
// size limit is what it unpacks to, and a gzip body of several members reads whole.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrel::http::detail {

// The codings a request asks for (Accept-Encoding): those the decoder reads.
inline constexpr const char* k_accepted_codings = "gzip, deflate";

class BodyDecoder {
  public:
    // What a piece of the body came to.
    enum class Fed { Taken, Stopped };

    // The decoder of a reply's Content-Encoding; null for a body sent as it is ("identity" or
    // none). Any other coding, and codings applied one over another, is the error "the server
    // sent its body in the content coding '{coding}', which is not read here".
    [[nodiscard]] static core::Result<std::unique_ptr<BodyDecoder>>
    for_encoding(std::string_view content_encoding);

    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Decodes the next piece of the body, handing what it unpacks to `take` piece by piece;
    // Stopped once `take` answers false. Bytes that do not decode are the error "the server sent
    // a {coding} body that does not decode ({reason})"; zero bytes after the last gzip member are
    // let pass, as the gzip tool does.
    [[nodiscard]] core::Result<Fed> feed(std::string_view data,
                                         const std::function<bool(std::string_view)>& take);

  private:
    struct State;
    explicit BodyDecoder(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

} // namespace tavrel::http::detail
