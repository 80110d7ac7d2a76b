// Display texts, debug forms and cause chains of CoreError and the errors it wraps.
#include "core/error.hpp"

#include <utility>
#include <variant>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "log/log.hpp"

namespace tavrel::core {

namespace {

// Builds, renders and takes apart the program's errors. A CoreError is a kind plus an optional
// heap-held Detail: the factories fill the parts their kind uses, and the accessors and both
// renderers pick them out again by kind. Wrapped JSON, IO and general errors sit in the Detail's
// `source`, and causes() flattens them to strings, which GeneralError::wrap and from store in
// place of the error objects. The Detail may be null, for a plain timeout or a moved-from error,
// so readers test it first; the accessors that return references then hand out this shared empty
// string.
const std::string k_empty;

// Writes 30 as "Some(30)" and an absent value as "None", so that a wait of 0 seconds and an
// unknown one stay distinct in the debug form.
void append_optional(std::string& out, const std::optional<std::uint64_t>& value) {
    if (value) {
        out += "Some(";
        out += std::to_string(*value);
        out += ')';
    } else {
        out += "None";
    }
}

} // namespace

// --- JsonError ---------------------------------------------------------------------------------

JsonError JsonError::from(const codec::json::ParseError& error) {
    return JsonError{error.message, error.line, error.column};
}

std::string JsonError::to_string() const {
    if (!line || !column)
        return message;
    return message + " at line " + std::to_string(*line) + " column " + std::to_string(*column);
}

std::string JsonError::debug() const {
    std::string out = "JsonError { message: " + log::debug_quoted(message);
    // The same rule as in to_string: a lone line or column is left out.
    if (line && column) {
        out += ", line: " + std::to_string(*line) + ", column: " + std::to_string(*column);
    }
    out += " }";
    return out;
}

// --- IoError -----------------------------------------------------------------------------------

IoError IoError::from_errno(int code) {
    // `code` has to be a number of the operating system, since the system category looks its text
    // up.
    return IoError{code, std::system_category().message(code)};
}

IoError IoError::from(std::error_code code) {
    // Only the system categories number their errors as the operating system does.
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        return IoError{code.value(), code.message()};
    }
    // Another category may use the number 2 for something quite different from the system's error
    // 2, so the number is dropped and only the text is kept.
    return IoError{std::nullopt, code.message()};
}

IoError IoError::custom(std::string message) {
    return IoError{std::nullopt, std::move(message)};
}

std::string IoError::debug() const {
    std::string out = "IoError { code: ";
    if (code)
        out += "Some(" + std::to_string(*code) + ")";
    else
        out += "None";
    out += ", message: " + log::debug_quoted(message) + " }";
    return out;
}

// --- GeneralError ------------------------------------------------------------------------------

GeneralError GeneralError::wrap(std::string message, const CoreError& cause) {
    // The cause's own text comes first, then its chain. For a cause of kind Other with message "b"
    // and cause "c" this gives "b", "b", "c", because causes() starts with the general error's
    // message again; the GeneralError overload below gives "b", "c".
    std::vector<std::string> causes{cause.to_string()};
    // causes() returns a fresh vector that lives as long as the loop, so its strings can be moved
    // out without touching `cause`.
    for (auto& text : cause.causes())
        causes.push_back(std::move(text));
    return GeneralError(std::move(message), std::move(causes));
}

GeneralError GeneralError::wrap(std::string message, const GeneralError& cause) {
    std::vector<std::string> causes;
    causes.reserve(cause.causes.size() + 1);
    causes.push_back(cause.message);
    causes.insert(causes.end(), cause.causes.begin(), cause.causes.end());
    return GeneralError(std::move(message), std::move(causes));
}

// Keeps the whole chain: a serialization error becomes the message "Serialization error: x" with
// "x" as its one cause.
GeneralError GeneralError::from(const CoreError& error) {
    return GeneralError(error.to_string(), error.causes());
}

std::string GeneralError::debug() const {
    std::string out = "GeneralError { message: " + log::debug_quoted(message) + ", causes: [";
    for (std::size_t i = 0; i < causes.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += log::debug_quoted(causes[i]);
    }
    out += "] }";
    return out;
}

// --- CoreError ---------------------------------------------------------------------------------

struct CoreError::Detail {
    // message, or provider for CredentialNotFound and ProviderUnsupported
    std::string text;
    // key or operation
    std::string second;
    // 0 stands for "no status"; only api and server_error set another.
    std::uint16_t status = 0;
    std::optional<std::uint64_t> retry_after;
    // Holds at most one wrapped error; monostate means none, which is what has_source tests.
    std::variant<std::monostate, JsonError, IoError, GeneralError> source;
};

// `detail` may be null, as in timeout().
CoreError::CoreError(Kind kind, std::unique_ptr<Detail> detail)
    : m_kind(kind), m_detail(std::move(detail)) {}

// The moves and the destructor are defaulted here rather than in the class because unique_ptr
// needs the complete Detail to destroy it, and Detail is defined only in this file. A moved-from
// error keeps its kind but loses its Detail.
CoreError::CoreError(CoreError&&) noexcept = default;
CoreError& CoreError::operator=(CoreError&&) noexcept = default;
CoreError::~CoreError() = default;

// Copying is explicit, as the unique_ptr member rules out an implicit copy. The Detail is
// duplicated, so the two errors share nothing.
CoreError CoreError::clone() const {
    CoreError copy(m_kind, m_detail ? std::make_unique<Detail>(*m_detail) : nullptr);
    // The constructor does not take the refusal, so without this line the clone of an
    // invalid_arguments error would pass for plain invalid data.
    copy.m_refusal = m_refusal;
    return copy;
}

// The common path of the kinds that consist of text. What `text` and `second` mean depends on the
// kind: a message alone, or a provider with its key or operation.
CoreError CoreError::with_text(Kind kind, std::string text, std::string second,
                               std::uint16_t status) {
    auto d = std::make_unique<Detail>();
    d->text = std::move(text);
    d->second = std::move(second);
    d->status = status;
    return CoreError(kind, std::move(d));
}

CoreError CoreError::http(std::string message) {
    return with_text(Kind::Http, std::move(message));
}

CoreError CoreError::network(std::string message) {
    return with_text(Kind::Network, std::move(message));
}

// Needs no Detail: to_string gives "Request timeout" and debug just "Timeout", while the overload
// with a message appends it to both.
CoreError CoreError::timeout() {
    return CoreError(Kind::Timeout, nullptr);
}

CoreError CoreError::timeout(std::string message) {
    return with_text(Kind::Timeout, std::move(message));
}

CoreError CoreError::unauthorized(std::string message) {
    return with_text(Kind::Unauthorized, std::move(message));
}

CoreError CoreError::forbidden(std::string message) {
    return with_text(Kind::Forbidden, std::move(message));
}

// The empty braces fill `second`, so that the status lands in its own parameter.
CoreError CoreError::api(std::uint16_t status, std::string message) {
    return with_text(Kind::Api, std::move(message), {}, status);
}

CoreError CoreError::not_found(std::string message) {
    return with_text(Kind::NotFound, std::move(message));
}

// The Detail is made even without a wait, so an absent `retry_after` is stored as absent and
// rendered as "unknown".
CoreError CoreError::rate_limited(std::optional<std::uint64_t> retry_after) {
    auto d = std::make_unique<Detail>();
    d->retry_after = retry_after;
    return CoreError(Kind::RateLimited, std::move(d));
}

CoreError CoreError::server_error(std::uint16_t status, std::string message) {
    return with_text(Kind::ServerError, std::move(message), {}, status);
}

// Only `source` is filled, so message() is empty for this kind and the text is reached through
// json_error() or to_string().
CoreError CoreError::serialization(JsonError error) {
    auto d = std::make_unique<Detail>();
    d->source = std::move(error);
    return CoreError(Kind::Serialization, std::move(d));
}

CoreError CoreError::serialization(const codec::json::ParseError& error) {
    return serialization(JsonError::from(error));
}

// Keeps the decoder's message only; the resulting JsonError has no line or column.
CoreError CoreError::serialization(const codec::DecodeError& error) {
    return serialization(error.message);
}

CoreError CoreError::serialization(std::string message) {
    return serialization(JsonError{std::move(message), std::nullopt, std::nullopt});
}

CoreError CoreError::invalid_data(std::string message) {
    return with_text(Kind::InvalidData, std::move(message));
}

// The kind stays InvalidData, and so does the rendered text; only the refusal mark tells this
// error from invalid_data. Code that switches on the kind alone sees no difference.
CoreError CoreError::invalid_arguments(std::string message) {
    return invalid_data(std::move(message)).refused(Refusal::Arguments);
}

// Like invalid_arguments, but with a mark of its own, so that the two refusals can be told apart.
CoreError CoreError::provider_refused_argument(std::string message) {
    return invalid_data(std::move(message)).refused(Refusal::ProviderArguments);
}

CoreError CoreError::config(std::string message) {
    return with_text(Kind::Config, std::move(message));
}

CoreError CoreError::missing_config(std::string message) {
    return with_text(Kind::MissingConfig, std::move(message));
}

CoreError CoreError::storage(std::string message) {
    return with_text(Kind::Storage, std::move(message));
}

// The provider goes into `text` and the key into `second`, so "p" and "k" render as "Credential
// not found: p/k".
CoreError CoreError::credential_not_found(std::string provider, std::string key) {
    return with_text(Kind::CredentialNotFound, std::move(provider), std::move(key));
}

CoreError CoreError::provider_not_found(std::string message) {
    return with_text(Kind::ProviderNotFound, std::move(message));
}

CoreError CoreError::provider_unsupported(std::string provider, std::string operation) {
    return with_text(Kind::ProviderUnsupported, std::move(provider), std::move(operation));
}

CoreError CoreError::io(IoError error) {
    auto d = std::make_unique<Detail>();
    d->source = std::move(error);
    return CoreError(Kind::Io, std::move(d));
}

// The number survives only for codes of the system or generic category; see IoError::from.
CoreError CoreError::io(std::error_code code) {
    return io(IoError::from(code));
}

CoreError CoreError::io_errno(int code) {
    return io(IoError::from_errno(code));
}

// The message stays inside the GeneralError, so general_error() or to_string() gives it and
// message() does not.
CoreError CoreError::other(GeneralError error) {
    auto d = std::make_unique<Detail>();
    d->source = std::move(error);
    return CoreError(Kind::Other, std::move(d));
}

CoreError CoreError::other(std::string message) {
    return other(GeneralError(std::move(message)));
}

// For the two kinds whose `text` is a provider the result is empty, so that a provider's name is
// never taken for a message. It is empty as well for the kinds that wrap an error. The reference
// points into this error or at k_empty.
const std::string& CoreError::message() const {
    if (!m_detail)
        return k_empty;
    switch (m_kind) {
    case Kind::CredentialNotFound:
    case Kind::ProviderUnsupported:
        return k_empty;
    default:
        return m_detail->text;
    }
}

// Returns 0 for each kind made without a status, so 0 is not an HTTP answer.
std::uint16_t CoreError::status() const {
    return m_detail ? m_detail->status : 0;
}

std::optional<std::uint64_t> CoreError::retry_after() const {
    return m_detail ? m_detail->retry_after : std::nullopt;
}

// The kind has to be checked because `text` holds a message for the other kinds.
const std::string& CoreError::provider() const {
    if (m_detail && (m_kind == Kind::CredentialNotFound || m_kind == Kind::ProviderUnsupported)) {
        return m_detail->text;
    }
    return k_empty;
}

// `second` serves both key and operation, so each accessor answers for its own kind only.
const std::string& CoreError::key() const {
    return m_detail && m_kind == Kind::CredentialNotFound ? m_detail->second : k_empty;
}

const std::string& CoreError::operation() const {
    return m_detail && m_kind == Kind::ProviderUnsupported ? m_detail->second : k_empty;
}

// Null when the error wraps something else or nothing. The pointer looks into the Detail this
// error owns and must not outlive it.
const JsonError* CoreError::json_error() const {
    return m_detail ? std::get_if<JsonError>(&m_detail->source) : nullptr;
}

const IoError* CoreError::io_error() const {
    return m_detail ? std::get_if<IoError>(&m_detail->source) : nullptr;
}

const GeneralError* CoreError::general_error() const {
    return m_detail ? std::get_if<GeneralError>(&m_detail->source) : nullptr;
}

std::string CoreError::to_string() const {
    // The fallbacks let the switch below use both texts without testing for a Detail in each case.
    const std::string& text = m_detail ? m_detail->text : k_empty;
    const std::string& second = m_detail ? m_detail->second : k_empty;
    const std::string status_text = std::to_string(status());
    switch (m_kind) {
    case Kind::Http:
        return "HTTP error: " + text;
    case Kind::Network:
        return "Network error: " + text;
    case Kind::Timeout:
        // What timed out, when the error knows it, follows the variant's own text.
        return text.empty() ? std::string("Request timeout") : "Request timeout: " + text;
    case Kind::Unauthorized:
        return "Unauthorized: " + text;
    case Kind::Forbidden:
        return "Forbidden: " + text;
    case Kind::Api:
        return "API error (" + status_text + "): " + text;
    case Kind::NotFound:
        return "Not found: " + text;
    case Kind::RateLimited: {
        // Services that send no retry-after leave the wait open; the prefix stays the same so
        // readers of the text can still recognise a rate limit.
        auto seconds = retry_after();
        // A known wait of 0 still gives "0s"; only an absent one reads "unknown".
        if (!seconds)
            return "Rate limit exceeded: retry after unknown";
        return "Rate limit exceeded: retry after " + std::to_string(*seconds) + "s";
    }
    case Kind::ServerError:
        return "Server error (" + status_text + "): " + text;
    case Kind::Serialization: {
        const JsonError* json = json_error();
        return "Serialization error: " + (json ? json->to_string() : std::string());
    }
    case Kind::InvalidData:
        return "Invalid data: " + text;
    case Kind::Config:
        return "Configuration error: " + text;
    case Kind::MissingConfig:
        return "Missing configuration: " + text;
    case Kind::Storage:
        return "Storage error: " + text;
    case Kind::CredentialNotFound:
        return "Credential not found: " + text + "/" + second;
    case Kind::ProviderNotFound:
        return "Provider not found: " + text;
    case Kind::ProviderUnsupported:
        return "Provider '" + text + "' does not support: " + second;
    case Kind::Io: {
        const IoError* io = io_error();
        return "IO error: " + (io ? io->message : std::string());
    }
    case Kind::Other: {
        const GeneralError* general = general_error();
        // The one kind without a prefix: the general error's message is the whole text.
        return general ? general->message : std::string();
    }
    }
    // The switch has no default, so a compiler can warn when a new kind has no text; this line
    // serves values outside the enumeration.
    return {};
}

// Starts with the kind's name and adds the payload in the shape that fits the kind, such as
// "RateLimited { retry_after: Some(30) }".
std::string CoreError::debug() const {
    std::string out(kind_name(m_kind));
    const std::string& text = m_detail ? m_detail->text : k_empty;
    const std::string& second = m_detail ? m_detail->second : k_empty;
    switch (m_kind) {
    case Kind::Timeout:
        if (!text.empty())
            out += "(" + log::debug_quoted(text) + ")";
        break;
    case Kind::Api:
    case Kind::ServerError:
        out += " { status: " + std::to_string(status()) + ", message: " + log::debug_quoted(text) +
               " }";
        break;
    case Kind::RateLimited:
        out += " { retry_after: ";
        append_optional(out, retry_after());
        out += " }";
        break;
    case Kind::CredentialNotFound:
        out += " { provider: " + log::debug_quoted(text) + ", key: " + log::debug_quoted(second) +
               " }";
        break;
    case Kind::ProviderUnsupported:
        out += " { provider: " + log::debug_quoted(text) +
               ", operation: " + log::debug_quoted(second) + " }";
        break;
    case Kind::Serialization:
        // A moved-from error has no wrapped one, so an empty JsonError stands in and the form
        // keeps its shape.
        out += "(" + (json_error() ? json_error()->debug() : JsonError{}.debug()) + ")";
        break;
    case Kind::Io:
        out += "(" + (io_error() ? io_error()->debug() : IoError{}.debug()) + ")";
        break;
    case Kind::Other:
        out += "(" + (general_error() ? general_error()->debug() : GeneralError{}.debug()) + ")";
        break;
    // Covers the kinds with a single message. A new kind that also uses `second` or `status` needs
    // its own case, or those values would not show.
    default:
        out += "(" + log::debug_quoted(text) + ")";
        break;
    }
    return out;
}

// A Detail that carries only text does not count as a source. True exactly when causes() returns
// at least one entry.
bool CoreError::has_source() const {
    return m_detail && !std::holds_alternative<std::monostate>(m_detail->source);
}

// The outermost cause comes first, and this error's own to_string is not part of the list. At most
// one of the three tests succeeds, since `source` holds one error at a time.
std::vector<std::string> CoreError::causes() const {
    if (const JsonError* json = json_error())
        return {json->to_string()};
    if (const IoError* io = io_error())
        return {io->message};
    if (const GeneralError* general = general_error()) {
        // The source of Other is the general error itself, so a walk of the chain shows its
        // message once more before its own causes.
        std::vector<std::string> out{general->message};
        out.insert(out.end(), general->causes.begin(), general->causes.end());
        return out;
    }
    return {};
}

// The views refer to string literals, so they stay valid after the error is gone.
std::string_view kind_name(CoreError::Kind kind) {
    using Kind = CoreError::Kind;
    switch (kind) {
    case Kind::Http:
        return "Http";
    case Kind::Network:
        return "Network";
    case Kind::Timeout:
        return "Timeout";
    case Kind::Unauthorized:
        return "Unauthorized";
    case Kind::Forbidden:
        return "Forbidden";
    case Kind::Api:
        return "Api";
    case Kind::NotFound:
        return "NotFound";
    case Kind::RateLimited:
        return "RateLimited";
    case Kind::ServerError:
        return "ServerError";
    case Kind::Serialization:
        return "Serialization";
    case Kind::InvalidData:
        return "InvalidData";
    case Kind::Config:
        return "Config";
    case Kind::MissingConfig:
        return "MissingConfig";
    case Kind::Storage:
        return "Storage";
    case Kind::CredentialNotFound:
        return "CredentialNotFound";
    case Kind::ProviderNotFound:
        return "ProviderNotFound";
    case Kind::ProviderUnsupported:
        return "ProviderUnsupported";
    case Kind::Io:
        return "Io";
    case Kind::Other:
        return "Other";
    }
    return "Unknown";
}

// Status codes with a kind of their own come first, then the 5xx range, then everything else.
// `retry_after` is used for 429 only: a 503 that comes with a wait of 30 becomes a server error
// without it.
CoreError from_http_status(std::uint16_t status, std::string message,
                           std::optional<std::uint64_t> retry_after) {
    switch (status) {
    case 401:
        return CoreError::unauthorized(std::move(message));
    case 403:
        return CoreError::forbidden(std::move(message));
    case 404:
        return CoreError::not_found(std::move(message));
    case 429:
        // `message` is dropped here, as the rate-limit kind renders only the wait.
        return CoreError::rate_limited(retry_after);
    default:
        break;
    }
    if (status >= 500 && status <= 599)
        return CoreError::server_error(status, std::move(message));
    // Takes whatever is left, such as 422 or 600. A success code would become an API error too, so
    // callers decide beforehand that the answer is a failure.
    return CoreError::api(status, std::move(message));
}

} // namespace tavrel::core
