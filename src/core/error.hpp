// CoreError, the one error type of the core and of every provider client, and the errors of the
// layers below that it wraps (JSON, I/O, general errors with a chain of causes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrel::codec {
struct DecodeError;
namespace json {
struct ParseError;
}
} // namespace tavrel::codec

namespace tavrel::core {

// A JSON reading or writing failure: the reader's own text, and where in the input it happened
// when it came from text (a typed reader working on a parsed value has no position).
struct JsonError {
    std::string message;
    std::optional<std::size_t> line;
    std::optional<std::size_t> column;

    static JsonError from(const codec::json::ParseError& error);
    // "{message} at line {line} column {column}", or the message alone without a position.
    [[nodiscard]] std::string to_string() const;
    [[nodiscard]] std::string debug() const;
};

// A failure of the operating system's file or stream calls. The text is the system's own message
// for the code; an error with no system code (a short read, say) carries its own text.
struct IoError {
    std::optional<int> code;
    std::string message;

    static IoError from_errno(int code);
    static IoError from(std::error_code code);
    static IoError custom(std::string message);
    [[nodiscard]] const std::string& to_string() const { return message; }
    [[nodiscard]] std::string debug() const;
};

class CoreError;

// A failure that fits no narrower type: a message and the messages of its causes, outermost
// first. Commands return these with a context text on top of the failure that stopped them.
struct GeneralError {
    std::string message;
    std::vector<std::string> causes;

    GeneralError() = default;
    explicit GeneralError(std::string message, std::vector<std::string> causes = {})
        : message(std::move(message)), causes(std::move(causes)) {}

    // `message` on top of `cause`: the cause's display text and its own chain become the causes.
    static GeneralError wrap(std::string message, const CoreError& cause);
    static GeneralError wrap(std::string message, const GeneralError& cause);
    // The error itself as a general error: its display text, then its chain of causes.
    static GeneralError from(const CoreError& error);

    [[nodiscard]] const std::string& to_string() const { return message; }
    [[nodiscard]] std::string debug() const;
};

// Owns its texts and wrapped errors; moves cheaply (one pointer) and is never copied behind the
// caller's back: use clone() where a second copy is really wanted. Because of that, read a
// Result through `*r`, `r->` and `std::move(r).error()`; `r.value()` does not compile (it would
// copy the error into an exception, and exceptions do not leave a component anyway).
class CoreError {
  public:
    // The variants, in their declaration order.
    enum class Kind : std::uint8_t {
        Http,
        Network,
        Timeout,
        Unauthorized,
        Forbidden,
        Api,
        NotFound,
        RateLimited,
        ServerError,
        Serialization,
        InvalidData,
        Config,
        MissingConfig,
        Storage,
        CredentialNotFound,
        ProviderNotFound,
        ProviderUnsupported,
        Io,
        Other,
    };

    // Why our own code turned a call away before a provider operation or an upstream server ran
    // it. The decisions that hang on that (whether a fallback may run the call elsewhere) read
    // this, never the wording, which is for people. Errors a provider or a peer answered carry
    // None.
    enum class Refusal : std::uint8_t {
        None,
        // The call's arguments did not read as the tool's parameters.
        Arguments,
        // A provider refused an argument's value before it sent anything (a state GitHub has no
        // word for). The value is that provider's to judge, so the call goes to no other
        // provider of the context with it, whatever words the refusal holds.
        ProviderArguments,
        // The upstream server the call was meant for has no connection to send it on.
        NotConnected,
    };

    static CoreError http(std::string message);
    static CoreError network(std::string message);
    static CoreError timeout();
    // What ran out of time ("no reply from https://api.github.com within 30 s"): displayed as
    // "Request timeout: {message}".
    static CoreError timeout(std::string message);
    static CoreError unauthorized(std::string message);
    static CoreError forbidden(std::string message);
    static CoreError api(std::uint16_t status, std::string message);
    static CoreError not_found(std::string message);
    static CoreError rate_limited(std::optional<std::uint64_t> retry_after);
    static CoreError server_error(std::uint16_t status, std::string message);
    static CoreError serialization(JsonError error);
    static CoreError serialization(const codec::json::ParseError& error);
    // A typed reader's failure (its message, no position).
    static CoreError serialization(const codec::DecodeError& error);
    static CoreError serialization(std::string message);
    static CoreError invalid_data(std::string message);
    // InvalidData marked as a refusal of the call's arguments; it displays as any InvalidData.
    static CoreError invalid_arguments(std::string message);
    // InvalidData marked as a provider's refusal of an argument's value (Refusal::
    // ProviderArguments); it displays as any InvalidData.
    static CoreError provider_refused_argument(std::string message);
    static CoreError config(std::string message);
    static CoreError missing_config(std::string message);
    static CoreError storage(std::string message);
    static CoreError credential_not_found(std::string provider, std::string key);
    static CoreError provider_not_found(std::string message);
    static CoreError provider_unsupported(std::string provider, std::string operation);
    static CoreError io(IoError error);
    static CoreError io(std::error_code code);
    static CoreError io_errno(int code);
    static CoreError other(GeneralError error);
    static CoreError other(std::string message);

    CoreError(CoreError&&) noexcept;
    CoreError& operator=(CoreError&&) noexcept;
    CoreError(const CoreError&) = delete;
    CoreError& operator=(const CoreError&) = delete;
    ~CoreError();

    [[nodiscard]] CoreError clone() const;

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool is(Kind kind) const { return m_kind == kind; }

    // The error, marked as our own refusal; kind, texts and debug form stay as they were.
    [[nodiscard]] CoreError refused(Refusal why) && {
        m_refusal = why;
        return std::move(*this);
    }
    [[nodiscard]] Refusal refusal() const { return m_refusal; }
    [[nodiscard]] bool is_refusal(Refusal why) const { return m_refusal == why; }

    // The `message` text of the variants that have one (Http, Network, Unauthorized, Forbidden,
    // Api, NotFound, ServerError, InvalidData, Config, MissingConfig, Storage, ProviderNotFound,
    // and a Timeout that says what ran out of time); empty for the others.
    [[nodiscard]] const std::string& message() const;
    // Api and ServerError; 0 for the others.
    [[nodiscard]] std::uint16_t status() const;
    // RateLimited; absent for the others too.
    [[nodiscard]] std::optional<std::uint64_t> retry_after() const;
    // CredentialNotFound and ProviderUnsupported; empty for the others.
    [[nodiscard]] const std::string& provider() const;
    // CredentialNotFound; empty for the others.
    [[nodiscard]] const std::string& key() const;
    // ProviderUnsupported; empty for the others.
    [[nodiscard]] const std::string& operation() const;
    // The wrapped error of Serialization, Io and Other; nullptr for every other variant.
    [[nodiscard]] const JsonError* json_error() const;
    [[nodiscard]] const IoError* io_error() const;
    [[nodiscard]] const GeneralError* general_error() const;

    // The display text: what tool results, log lines and the error report show.
    [[nodiscard]] std::string to_string() const;
    [[nodiscard]] std::string display() const { return to_string(); }
    // The structural form for diagnosis, e.g. `Api { status: 418, message: "x" }`.
    [[nodiscard]] std::string debug() const;

    // Serialization, Io and Other wrap an error (their source); the others have none.
    [[nodiscard]] bool has_source() const;
    // The display texts of the chain below this error, outermost first: the source, then the
    // source's own causes. Empty without a source.
    [[nodiscard]] std::vector<std::string> causes() const;

  private:
    struct Detail;
    CoreError(Kind kind, std::unique_ptr<Detail> detail);
    static CoreError with_text(Kind kind, std::string text, std::string second = {},
                               std::uint16_t status = 0);

    Kind m_kind;
    Refusal m_refusal = Refusal::None;
    std::unique_ptr<Detail> m_detail;
};

// The variant name as the debug form writes it ("NotFound").
[[nodiscard]] std::string_view kind_name(CoreError::Kind kind);

// A reply's non-success status as the error every provider client returns: 401 Unauthorized,
// 403 Forbidden, 404 NotFound, 429 RateLimited (with the reply's retry-after seconds, when the
// client read one), 500 to 599 ServerError, any other status Api.
[[nodiscard]] CoreError from_http_status(std::uint16_t status, std::string message,
                                         std::optional<std::uint64_t> retry_after = std::nullopt);

} // namespace tavrel::core
