// The shared HTTP frame of the provider clients.
#include "providers/frame/http_frame.hpp"

#include "codec/utf8.hpp"
#include "http/url.hpp"
#include "log/log.hpp"

namespace tavrel::providers::frame {

namespace json = codec::json;

namespace {

// Control characters other than tab would end the field, or the whole head, early: a token
// holding "\r\n" could otherwise add header fields of its own.
bool is_header_value(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

} // namespace

HttpFrame::HttpFrame(Service service)
    : m_service(std::move(service)), m_client(std::make_unique<http::HttpClient>()) {}

HttpFrame::~HttpFrame() = default;

http::Request HttpFrame::request(std::string method, std::string url) const {
    http::Request out;
    out.method = std::move(method);
    out.url = std::move(url);
    out.headers = m_service.headers;
    return out;
}

boost::asio::awaitable<core::Result<http::Response>> HttpFrame::send(http::Request request) const {
    log::debug(m_service.log_target, m_service.label + " " + request.method + " request",
               {{"url", http::redact_url(request.url)}});
    co_return co_await send_quietly(std::move(request));
}

boost::asio::awaitable<core::Result<http::Response>>
HttpFrame::send_quietly(http::Request request) const {
    for (const auto& [name, value] : request.headers) {
        // The value is left out of the text: it is often a secret.
        if (!is_header_value(value))
            co_return core::fail(
                core::CoreError::http("failed to build request: the value of header " + name +
                                      " holds a control character"));
    }
    // The provider logs its own requests (or, for a quiet one, none): the client's line would
    // say the same again.
    request.quiet = true;
    co_return co_await m_client->send(std::move(request));
}

core::Result<void> HttpFrame::check(const http::Response& response) const {
    if (response.status >= 200 && response.status <= 299)
        return {};
    // The body is the message as the service sent it, never parsed: a JSON error object reaches
    // the caller whole.
    std::string message = lossy_utf8(response.body);
    log::warn(m_service.log_target, m_service.label + " API error response",
              {{"status", std::to_string(response.status)}, {"message", message}});
    return core::fail(status_error(response.status, std::move(message)));
}

core::Result<json::Value> HttpFrame::parse_body(std::string_view body) {
    auto value = json::parse(body);
    if (!value)
        return core::fail(parse_failure(value.error().to_string()));
    return std::move(*value);
}

core::CoreError HttpFrame::parse_failure(std::string_view reason) {
    return core::CoreError::invalid_data("Failed to parse response: " + std::string(reason));
}

void set_json_body(http::Request& request, const json::Value& body) {
    request.body = json::write(body);
    request.headers.emplace_back("Content-Type", "application/json");
}

core::CoreError status_error(std::uint16_t status, std::string message) {
    return core::from_http_status(status, std::move(message), std::nullopt);
}

std::string percent_encode(std::string_view value) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                          byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += k_hex[byte >> 4];
            out += k_hex[byte & 0x0F];
        }
    }
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    if (codec::utf8::is_valid(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            out += bytes[i++];
            continue;
        }
        std::size_t length = codec::utf8::sequence_length(bytes, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

} // namespace tavrel::providers::frame
