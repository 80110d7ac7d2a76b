// The shared HTTP frame of the provider clients.
#include "providers/frame/http_frame.hpp"

#include <algorithm>

#include "core/call_bounds.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "log/log.hpp"

namespace tavrel::providers::frame {

namespace json = codec::json;

namespace {

// Within a tool call a request waits no longer than the call's time for requests: a page asked
// for just before that time ends would otherwise hold the answer past the call's deadline for a
// whole request limit. Once that time is over nothing more is sent.
core::Result<void> fit_to_call(http::Request& request, const core::CallBounds& call) {
    const auto left = std::chrono::floor<std::chrono::milliseconds>(call.time_for_requests());
    if (left <= std::chrono::milliseconds::zero())
        return core::fail(core::CoreError::timeout(
            "the time of the call ran out before a request to " + http::shown_origin(request.url)));
    if (request.timeout == http::k_no_time_limit || left < request.timeout)
        request.timeout = left;
    return {};
}

} // namespace

bool is_header_value(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

HttpFrame::HttpFrame(Service service)
    : m_service(std::move(service)), m_client(std::make_unique<http::HttpClient>()) {}

HttpFrame::~HttpFrame() = default;

http::Request HttpFrame::request(std::string method, std::string url) const {
    http::Request out;
    out.method = std::move(method);
    out.url = std::move(url);
    out.headers = m_service.headers;
    out.timeout = m_service.timeout;
    out.url_key = m_service.url_key;
    return out;
}

http::Request HttpFrame::with_json_body(std::string method, std::string url,
                                        std::string body) const {
    http::Request out = request(std::move(method), std::move(url));
    set_json_text_body(out, std::move(body));
    return out;
}

core::Result<void> HttpFrame::check_request(const http::Request& request) const {
    bool carries_credentials = false;
    for (const auto& [name, value] : request.headers) {
        // The value is left out of the text: it is often a secret.
        if (!is_header_value(value))
            return core::fail(
                core::CoreError::http("failed to build request: the value of header " + name +
                                      " holds a control character"));
        carries_credentials = carries_credentials || http::is_credential_header(name);
    }
    if (!carries_credentials)
        return {};
    // The client's own gate, asked before the request is fitted to the call: a URL that does
    // not read is no plain http, and the error says what it is and where it is set.
    auto refused = m_client->gate().check(request.url, request.url_key);
    if (!refused)
        return {};
    if (refused->reason == http::CredentialRefusal::Reason::ClearText)
        return core::fail(core::CoreError::http(std::move(refused->text)));
    return core::fail(core::CoreError::config(std::move(refused->text)));
}

core::AsyncResult<http::Response> HttpFrame::send(http::Request request) const {
    std::string event = m_service.label + " " + request.method + " request";
    co_return co_await send_logged(std::move(request), event);
}

core::AsyncResult<http::Response> HttpFrame::send_logged(http::Request request,
                                                         std::string_view event) const {
    log::debug(m_service.log_target, event, {{"url", http::redact_url(request.url)}});
    co_return co_await send_quietly(std::move(request));
}

core::AsyncResult<http::Response> HttpFrame::send_quietly(http::Request request) const {
    if (auto checked = check_request(request); !checked)
        co_return core::fail(std::move(checked).error());
    if (const auto call = co_await core::running_call()) {
        if (auto fitted = fit_to_call(request, *call); !fitted)
            co_return core::fail(std::move(fitted).error());
    }
    // The provider logs its own requests (or, for a quiet one, none): the client's line would
    // say the same again.
    request.quiet = true;
    co_return co_await m_client->send(std::move(request));
}

core::AsyncResult<http::StreamedResponse> HttpFrame::open(http::Request request) const {
    log::debug(m_service.log_target, m_service.label + " " + request.method + " request",
               {{"url", http::redact_url(request.url)}});
    if (auto checked = check_request(request); !checked)
        co_return core::fail(std::move(checked).error());
    if (const auto call = co_await core::running_call()) {
        if (auto fitted = fit_to_call(request, *call); !fitted)
            co_return core::fail(std::move(fitted).error());
    }
    request.quiet = true;
    co_return co_await m_client->open(std::move(request));
}

core::Result<void> HttpFrame::check(const http::Response& response) const {
    if (response.status >= 200 && response.status <= 299)
        return {};
    // The body is the message as the service sent it, never parsed: a JSON error object reaches
    // the caller whole, while a page of megabytes becomes its title.
    std::string message = error_text(response);
    log::warn(m_service.log_target, m_service.label + " API error response",
              {{"status", std::to_string(response.status)}, {"message", message}});
    return core::fail(http::status_error(response, std::move(message)));
}

void set_json_body(http::Request& request, const json::Value& body) {
    set_json_text_body(request, json::write(body));
}

void set_json_text_body(http::Request& request, std::string body) {
    request.body = std::move(body);
    request.headers.emplace_back("Content-Type", "application/json");
}

core::Result<void> check_credential_target(const http::Request& request) {
    const bool carries =
        std::any_of(request.headers.begin(), request.headers.end(),
                    [](const auto& h) { return http::is_credential_header(h.first); });
    if (!carries)
        return {};
    // Whether the host was chosen is the client's to weigh when it sends: a request taken apart
    // and sent again (a download without its credentials) is weighed as it goes.
    auto refused = http::process_credential_gate().check(request.url, request.url_key);
    if (!refused || refused->reason == http::CredentialRefusal::Reason::NotChosen)
        return {};
    if (refused->reason == http::CredentialRefusal::Reason::ClearText)
        return core::fail(core::CoreError::http(std::move(refused->text)));
    return core::fail(core::CoreError::config(std::move(refused->text)));
}

void Query::start(std::string_view name) {
    m_text += m_text.empty() ? '?' : '&';
    m_text += name;
    m_text += '=';
}

Query& Query::add(std::string_view name, std::string_view value) {
    start(name);
    m_text += percent_encode(value);
    return *this;
}

Query& Query::add_list(std::string_view name, const std::vector<std::string>& values,
                       char separator) {
    start(name);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            m_text += separator;
        m_text += percent_encode(values[i]);
    }
    return *this;
}

std::string without_trailing_slashes(std::string url) {
    while (url.ends_with('/'))
        url.pop_back();
    return url;
}

std::string percent_encode_segment(std::string_view value) {
    std::string out;
    for (char c : percent_encode(value)) {
        if (c == '.')
            out += "%2E";
        else
            out += c;
    }
    return out;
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

} // namespace tavrel::providers::frame
