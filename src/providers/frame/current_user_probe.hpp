// A provider's current-user request as the doctor's connectivity check sends it: the request its
// client builds for get_current_user, and the reading of who a success reply says the token is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "http/client.hpp"

namespace tavrel::providers::frame {

// Who a success reply says the token is.
struct ProbeIdentity {
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> email;
    // What the token was proven on when the service has no who-am-I ("list 901"); absent when
    // the reply names the user.
    std::optional<std::string> scope;
};

// The reading of a success body: the identity, or the reader's text when the body does not
// decode.
using ProbeReading = tl::expected<ProbeIdentity, std::string>;

struct CurrentUserProbe {
    // Built by the provider's client as get_current_user sends it; nothing is sent yet.
    http::Request request;
    std::function<ProbeReading(std::string_view body)> read;
};

// A provider folder's probe: its section, the token, the API root the doctor has for a service
// the section does not place (the public one unless a test moves it) and the setting the
// section's address is named by. Building the client may throw when no HTTP client can be made.
template <class Section>
using CurrentUserProbeOf = CurrentUserProbe (*)(const Section& section, std::string token,
                                                std::string api_root, std::string url_key);

// A body as one JSON object read into T, strictly: a member of the wrong type fails it, where
// the client's lenient read_reply would leave it out. The reader's text otherwise.
template <class T> [[nodiscard]] tl::expected<T, std::string> decode_object(std::string_view body) {
    auto value = codec::json::parse(body);
    if (!value)
        return tl::unexpected(value.error().to_string());
    if (!value->is_object())
        return tl::unexpected(std::string("expected a JSON object"));
    auto typed = codec::from_json<T>(*value);
    if (!typed)
        return tl::unexpected(std::move(typed.error().message));
    return std::move(*typed);
}

} // namespace tavrel::providers::frame
