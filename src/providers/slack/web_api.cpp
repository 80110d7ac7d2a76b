// Form bodies, reply status judging, Slack's error codes and the argument checks of the Slack
// client.
#include "providers/slack/web_api.hpp"

#include <limits>

#include "codec/ascii.hpp"
#include "core/error.hpp"
#include "platform/unicode.hpp"

namespace tavrel::providers::slack {

namespace {

// Turns call arguments into a form body and judges Slack replies in two separate steps.
// check_slack_status sees the HTTP status, while map_slack_error sees the ok flag and code its
// caller has taken from a body, so a reply with status 200 can still fail there. form_encode
// relies on append_form_encoded, and check_timestamp_param on is_decimal_number. The functions
// share no state and report failure through their results.
void append_form_encoded(std::string& out, std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    for (char c : text) {
        // The shift needs an unsigned value: where char is signed, a byte such as 0xC3 would be
        // negative and index outside k_hex. Here it gives "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += k_hex[byte >> 4];
            out += k_hex[byte & 0x0F];
        }
    }
}

// Rust's f64 grammar, which Slack timestamps meet: an optional sign, then digits with an
// optional fraction (or a fraction alone) and an optional exponent, or inf, infinity or nan in
// any case.
bool is_decimal_number(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    const std::string_view rest = text.substr(at);
    // Each word must match all that follows the sign, so "-inf" passes while "info" falls through
    // and fails for want of digits.
    for (std::string_view word : {"inf", "infinity", "nan"}) {
        if (codec::ascii::iequals(rest, word))
            return true;
    }
    std::size_t digits = 0;
    while (at < text.size() && codec::ascii::is_digit(text[at])) {
        ++at;
        ++digits;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && codec::ascii::is_digit(text[at])) {
            ++at;
            ++digits;
        }
    }
    // One count covers both sides of the point, so "5." and ".5" pass but "." and empty text fail.
    if (digits == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        std::size_t exponent = 0;
        while (at < text.size() && codec::ascii::is_digit(text[at])) {
            ++at;
            ++exponent;
        }
        if (exponent == 0)
            return false;
    }
    // Leftover text rejects the whole value: "1.2.3" stops at its second point, index 3 of 5.
    return at == text.size();
}

} // namespace

std::string form_encode(const Params& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        // Each pair adds at least "=", so the text is empty only before the first one: (a, 1) and
        // (b, "x y") give "a=1&b=x+y".
        if (!out.empty())
            out += '&';
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

core::Result<void> map_slack_error(bool ok, std::optional<std::string> error) {
    if (ok)
        return {};
    std::string code = error ? std::move(*error) : std::string("unknown_slack_error");
    if (code == "not_authed" || code == "invalid_auth")
        return core::fail(core::CoreError::unauthorized(std::move(code)));
    if (code == "missing_scope" || code == "not_allowed_token_type")
        return core::fail(core::CoreError::forbidden(std::move(code)));
    // The code carries no waiting time; only check_slack_status, which has the response, can
    // supply one.
    if (code == "ratelimited")
        return core::fail(core::CoreError::rate_limited(std::nullopt));
    if (code == "user_not_found" || code == "channel_not_found")
        return core::fail(core::CoreError::not_found(std::move(code)));
    return core::fail(core::CoreError::api(200, std::move(code)));
}

core::Result<std::optional<std::string>>
check_timestamp_param(std::string_view name, const std::optional<std::string>& value) {
    if (!value)
        return std::optional<std::string>();
    // This view points into the caller's string, so the result copies it.
    const std::string_view trimmed = platform::trim_white_space(*value);
    if (trimmed.empty())
        return std::optional<std::string>();
    if (!is_decimal_number(trimmed))
        return core::fail(
            core::CoreError::invalid_data(std::string(name) + " must be a Slack timestamp string"));
    return std::optional<std::string>(std::string(trimmed));
}

std::string slack_conversation_name(const SlackConversation& conversation) {
    if (conversation.name && !conversation.name->empty())
        return *conversation.name;
    if (conversation.user)
        return "dm-" + *conversation.user;
    return conversation.id;
}

core::Result<void> check_slack_status(const http::Response& response) {
    // This must come before the general failure below, or the waiting time would be lost.
    if (response.status == 429)
        return core::fail(core::CoreError::rate_limited(http::retry_after_seconds(response)));
    if (response.status >= 200 && response.status <= 299)
        return {};
    return core::fail(core::from_http_status(response.status, frame::error_text(response)));
}

} // namespace tavrel::providers::slack
