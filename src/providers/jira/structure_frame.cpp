// The Structure add-on's request frame: URLs under the site's Structure root, the reading of its
// replies, and the errors that tell a site without the add-on from a refusal of the add-on.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/ascii.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/jira/log_target.hpp"
#include "providers/jira/structure.hpp"

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

// Both limits count bytes of the masked text that structure_cut keeps; the truncation note comes
// on top of them. This one bounds the body preview in parse failures, the next the body text
// quoted in a refused request's error.
constexpr std::size_t k_structure_preview_limit = 300;
constexpr std::size_t k_structure_message_limit = 500;

std::string structure_install_hint() {
    return "The Jira Structure plugin may not be installed, not enabled, or the endpoint has "
           "moved. Install or upgrade it from the Atlassian Marketplace: " +
           std::string(k_structure_marketplace_url);
}

// The body with its secrets masked, whole up to `limit` bytes, else its first bytes up to the
// last character boundary at or before `limit` and the total length. Masked before the cut: a
// secret the cut runs through would be no longer whole for a masking after it.
std::string structure_cut(std::string_view body, std::size_t limit) {
    std::string shown = log::mask_shown_secrets(std::string(body));
    if (shown.size() <= limit)
        return shown;
    // The text is longer than `limit` here, so shown[end] is a valid index. Continuation bytes
    // have the form 10xxxxxx: with a limit of 300 and a two-byte character at bytes 299 and 300,
    // byte 300 is a continuation, so the cut moves back to 299 and drops the whole character.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80)
        --end;
    shown.resize(end);
    return shown + "...(truncated, total " + std::to_string(body.size()) + " bytes)";
}

// The length of the white-space character (Unicode White_Space) that opens `text`, or 0.
std::size_t leading_space_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty())
        return 0;
    const unsigned char c = byte(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (text.size() >= 2 && c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0))
        return 2;
    if (text.size() < 3)
        return 0;
    // E2 80 83 gives 0x2000 | 0x0000 | 0x003 = U+2003, an em space, so the answer is 3. The value
    // means something only if the lead and continuation bits are right, which the next test
    // settles before `point` is used.
    const std::uint32_t point = ((c & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    if ((c & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80)
        return 0;
    const bool space = point == 0x1680 || (point >= 0x2000 && point <= 0x200A) || point == 0x2028 ||
                       point == 0x2029 || point == 0x202F || point == 0x205F || point == 0x3000;
    return space ? 3 : 0;
}

// Empty text counts too, since nothing is found in it. The set is JSON's own four white-space
// characters, narrower than leading_space_length: a body holding just a no-break space is not
// taken as empty.
bool is_json_space_only(std::string_view text) {
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

} // namespace

// Answers an empty string when the header is absent or holds a byte other than a tab or printable
// ASCII. Bytes from 0x80 up fail whether char is signed (below 32) or unsigned (above 126). With
// an empty type, is_html_or_xml has the body alone to go by.
std::string structure_content_type(const http::Response& response) {
    const auto value = response.header("Content-Type");
    if (!value)
        return {};
    for (const char c : *value)
        if (c != '\t' && (c < 32 || c > 126))
            return {};
    return std::string(*value);
}

// The declared type decides first, matched as a substring so that parameters such as ";
// charset=utf-8" do not matter. A type that names no markup is not the last word: the body's
// opening is then examined, which catches a page sent under another type or none.
bool is_html_or_xml(std::string_view content_type, std::string_view body) {
    const std::string type = codec::ascii::to_lower(content_type);
    for (const std::string_view markup : {"text/html", "application/xml", "text/xml"})
        if (type.find(markup) != std::string::npos)
            return true;
    // Ends at the first character that is not white space or when the body runs out, as both give
    // a length of 0.
    while (const std::size_t skip = leading_space_length(body))
        body.remove_prefix(skip);
    if (body.size() >= 9 && (body.starts_with("<!DOCTYPE") || body.starts_with("<!doctype")))
        return true;
    return body.size() >= 5 &&
           (body.starts_with("<html") || body.starts_with("<HTML") || body.starts_with("<?xml"));
}

// Markup is replaced by its byte count, so page content reaches neither the log nor the error that
// parse_failure builds from this text.
std::string structure_body_preview(std::string_view content_type, std::string_view body) {
    if (is_html_or_xml(content_type, body))
        return "<" + std::to_string(body.size()) +
               " bytes of HTML/XML redacted \u2014 non-JSON body indicates a non-Structure "
               "endpoint or missing plugin>";
    return structure_cut(body, k_structure_preview_limit);
}

// Markup gets the install hint, and with status 404 becomes a not-found error outright. Other
// bodies are taken as the add-on's own answer and quoted, masked and cut; a 404 with a JSON body
// therefore goes through from_http_status with that text and no hint.
core::CoreError structure_error(std::uint16_t status, std::string_view content_type,
                                std::string body) {
    std::string message;
    if (is_html_or_xml(content_type, body)) {
        // A Jira page in place of the add-on's JSON: the add-on is missing or elsewhere, and the
        // page itself is of no use to the agent.
        if (status == 404)
            return core::CoreError::not_found("Structure API endpoint not found (HTTP 404). " +
                                              structure_install_hint());
        message = "Jira returned a non-JSON (HTML/XML) response for a Structure API call (HTTP " +
                  std::to_string(status) + "). " + structure_install_hint();
    } else {
        message = structure_cut(body, k_structure_message_limit);
    }
    return core::from_http_status(status, std::move(message), std::nullopt);
}

// The path is appended as it stands, so it must bring its own leading slash and any encoding it
// needs: "/x" becomes "/rest/structure/2.0/x" under the site's base.
std::string StructureApi::url(std::string_view path) const {
    return m_client.site_base() + "/rest/structure/2.0" + std::string(path);
}

// Holds `path` as a view, so the caller's text must live until the URL has been built. A reply
// with an error status can come back as a value; judging the status is left to the caller.
core::AsyncResult<http::Response> StructureApi::exchange(std::string method, std::string_view path,
                                                         std::optional<std::string> body) const {
    // Built before `method` is moved into the request, which would leave nothing dependable to
    // name the event by.
    const std::string event = "Jira Structure " + method;
    http::Request request = body ? m_client.request(std::move(method), url(path))
                                 : m_client.json_request(std::move(method), url(path));
    if (body)
        frame::set_json_text_body(request, std::move(*body));
    co_return co_await m_client.send(std::move(request), event);
}

// The log gets the body's length and not its text; the masked excerpt goes into the error. The
// length is read before the body is moved on.
core::Result<void> StructureApi::check(const http::Response& reply) {
    if (reply.status >= 200 && reply.status <= 299)
        return {};
    const std::string content_type = structure_content_type(reply);
    std::string body = body_text(reply);
    log::warn(k_log_target, "Jira Structure API error response",
              {{"status", std::to_string(reply.status)},
               {"content_type", content_type},
               {"body_len", std::to_string(body.size())}});
    return core::fail(structure_error(reply.status, content_type, std::move(body)));
}

core::CoreError StructureApi::parse_failure(std::string_view reason, std::string_view content_type,
                                            std::string_view body) {
    const std::string preview = structure_body_preview(content_type, body);
    log::warn(k_log_target, "Failed to parse Jira Structure response",
              {{"error", std::string(reason)},
               {"body_preview", preview},
               {"content_type", std::string(content_type)}});
    return core::CoreError::invalid_data("Failed to parse Jira Structure response: " +
                                         std::string(reason) + ". Body preview: " + preview);
}

core::AsyncResult<void> StructureApi::command(std::string method, std::string_view path,
                                              json::Value body) const {
    // The body is sent as JSON text, and the answer is read just to learn whether it is
    // acceptable; its value is dropped.
    auto reply = co_await exchange(std::move(method), path, json::write(body));
    if (!reply)
        co_return core::fail(std::move(reply).error());
    // 204 and other empty successes: the command ran, there is just nothing to read.
    if (reply->status >= 200 && reply->status <= 299 && is_json_space_only(reply->body))
        co_return core::Result<void>{};
    auto value = read<json::Value>(*reply);
    if (!value)
        co_return core::fail(std::move(value).error());
    co_return core::Result<void>{};
}

// Any 2xx is success whatever the body holds, since nothing is parsed here, unlike in command().
// Other statuses become errors directly, without the warning that check() logs.
core::AsyncResult<void> StructureApi::remove(std::string_view path) const {
    auto reply = co_await exchange("DELETE", path, std::nullopt);
    if (!reply)
        co_return core::fail(std::move(reply).error());
    if (reply->status >= 200 && reply->status <= 299)
        co_return core::Result<void>{};
    co_return core::fail(
        structure_error(reply->status, structure_content_type(*reply), body_text(*reply)));
}

} // namespace tavrel::providers::jira
