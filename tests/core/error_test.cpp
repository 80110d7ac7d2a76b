// CoreError: display texts, debug forms, causes and the status mapping of provider replies.
#include "core/error.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/result.hpp"

namespace tavrel::core {
namespace error_test {
namespace {

using Kind = CoreError::Kind;

// One variant with its kind and its two texts. The table stores a function instead of an error, so
// each error is built fresh inside the loop; a lambda without captures converts to this pointer.
struct Case {
    const char* name;
    CoreError (*make)();
    Kind kind;
    // Text for people, with the message inserted as it is.
    const char* display;
    // Text for logs and tests: the variant name with its fields, where quotes, newlines and
    // backslashes are escaped. The last row of the table shows both forms of one message.
    const char* debug;
};

// Holds at least one row for each kind. Kinds with optional parts have several: a retry time of 0
// displays as "0s" while nullopt displays as "unknown", a parse error carries its line and column
// while a decode error has neither, and an I/O error made from errno keeps its code while a custom
// one has None.
const Case k_cases[] = {
    {"http", [] { return CoreError::http("connection refused"); }, Kind::Http,
     "HTTP error: connection refused", R"(Http("connection refused"))"},
    {"network", [] { return CoreError::network("reset"); }, Kind::Network, "Network error: reset",
     R"(Network("reset"))"},
    {"timeout", [] { return CoreError::timeout(); }, Kind::Timeout, "Request timeout", "Timeout"},
    {"unauthorized", [] { return CoreError::unauthorized("bad token"); }, Kind::Unauthorized,
     "Unauthorized: bad token", R"(Unauthorized("bad token"))"},
    {"forbidden", [] { return CoreError::forbidden("no access"); }, Kind::Forbidden,
     "Forbidden: no access", R"(Forbidden("no access"))"},
    {"api", [] { return CoreError::api(418, "teapot"); }, Kind::Api, "API error (418): teapot",
     R"(Api { status: 418, message: "teapot" })"},
    {"not_found", [] { return CoreError::not_found("issue 7"); }, Kind::NotFound,
     "Not found: issue 7", R"(NotFound("issue 7"))"},
    {"rate_limited", [] { return CoreError::rate_limited(120); }, Kind::RateLimited,
     "Rate limit exceeded: retry after 120s", "RateLimited { retry_after: Some(120) }"},
    {"rate_limited_zero", [] { return CoreError::rate_limited(0); }, Kind::RateLimited,
     "Rate limit exceeded: retry after 0s", "RateLimited { retry_after: Some(0) }"},
    {"rate_limited_unknown", [] { return CoreError::rate_limited(std::nullopt); },
     Kind::RateLimited, "Rate limit exceeded: retry after unknown",
     "RateLimited { retry_after: None }"},
    {"server_error", [] { return CoreError::server_error(503, "unavailable"); }, Kind::ServerError,
     "Server error (503): unavailable", R"(ServerError { status: 503, message: "unavailable" })"},
    {"serialization_parse",
     [] {
         return CoreError::serialization(codec::json::ParseError{"expected value", 3, 14});
     },
     Kind::Serialization, "Serialization error: expected value at line 3 column 14",
     R"(Serialization(JsonError { message: "expected value", line: 3, column: 14 }))"},
    {"serialization_decode",
     [] { return CoreError::serialization(codec::DecodeError{"missing field `id`"}); },
     Kind::Serialization, "Serialization error: missing field `id`",
     R"(Serialization(JsonError { message: "missing field `id`" }))"},
    {"invalid_data", [] { return CoreError::invalid_data("Invalid issue key"); }, Kind::InvalidData,
     "Invalid data: Invalid issue key", R"(InvalidData("Invalid issue key"))"},
    {"config", [] { return CoreError::config("Failed to read config file: x"); }, Kind::Config,
     "Configuration error: Failed to read config file: x",
     R"(Config("Failed to read config file: x"))"},
    {"missing_config", [] { return CoreError::missing_config("github.owner"); },
     Kind::MissingConfig, "Missing configuration: github.owner",
     R"(MissingConfig("github.owner"))"},
    {"storage", [] { return CoreError::storage("locked"); }, Kind::Storage, "Storage error: locked",
     R"(Storage("locked"))"},
    {"credential_not_found",
     [] { return CoreError::credential_not_found("github", "github.token"); },
     Kind::CredentialNotFound, "Credential not found: github/github.token",
     R"(CredentialNotFound { provider: "github", key: "github.token" })"},
    {"provider_not_found", [] { return CoreError::provider_not_found("jira"); },
     Kind::ProviderNotFound, "Provider not found: jira", R"(ProviderNotFound("jira"))"},
    {"provider_unsupported",
     [] { return CoreError::provider_unsupported("slack", "get_merge_requests"); },
     Kind::ProviderUnsupported, "Provider 'slack' does not support: get_merge_requests",
     R"(ProviderUnsupported { provider: "slack", operation: "get_merge_requests" })"},
    {"io_errno", [] { return CoreError::io_errno(ENOENT); }, Kind::Io,
     "IO error: No such file or directory",
     R"(Io(IoError { code: Some(2), message: "No such file or directory" }))"},
    {"io_custom", [] { return CoreError::io(IoError::custom("failed to fill whole buffer")); },
     Kind::Io, "IO error: failed to fill whole buffer",
     R"(Io(IoError { code: None, message: "failed to fill whole buffer" }))"},
    {"other",
     [] {
         // The causes show in the debug form alone; the display text is just "top".
         return CoreError::other(GeneralError("top", {"middle", "bottom"}));
     },
     Kind::Other, "top", R"(Other(GeneralError { message: "top", causes: ["middle", "bottom"] }))"},
    {"quoted_texts", [] { return CoreError::not_found("say \"hi\"\n\\"); }, Kind::NotFound,
     "Not found: say \"hi\"\n\\", R"(NotFound("say \"hi\"\n\\"))"},
};

TEST(CoreError, DisplayDebugAndKindOfEveryVariant) {
    for (const Case& c : k_cases) {
        // Adds the row's name to a failure, since all rows share the same expectation lines.
        SCOPED_TRACE(c.name);
        const CoreError e = c.make();
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.to_string(), c.display);
        EXPECT_EQ(e.display(), c.display);
        EXPECT_EQ(e.debug(), c.debug);
    }
}

// Pins the first, one middle and the last number. A kind inserted before Serialization moves it
// from 9, and one inserted anywhere before Other moves that from 18, so a change of order is
// noticed here.
TEST(CoreError, KindsInDeclarationOrder) {
    EXPECT_EQ(static_cast<int>(Kind::Http), 0);
    EXPECT_EQ(static_cast<int>(Kind::Serialization), 9);
    EXPECT_EQ(static_cast<int>(Kind::Other), 18);
    EXPECT_EQ(kind_name(Kind::CredentialNotFound), "CredentialNotFound");
}

// A source exists where the variant wraps another error. For those, causes() gives the wrapped
// error's own text without the prefix of the outer one: "Permission denied", not "IO error:
// Permission denied".
TEST(CoreError, OnlyWrappingVariantsHaveASource) {
    struct SourceCase {
        const char* name;
        // Errors cannot be copied, yet they can stand in this table because each is initialised
        // directly from what its factory returns.
        CoreError error;
        std::vector<std::string> causes;
    };
    SourceCase cases[] = {
        {"timeout", CoreError::timeout(), {}},
        {"api", CoreError::api(418, "x"), {}},
        {"rate_limited", CoreError::rate_limited(std::nullopt), {}},
        {"serialization",
         CoreError::serialization(codec::json::ParseError{"trailing characters", 1, 3}),
         {"trailing characters at line 1 column 3"}},
        {"io", CoreError::io_errno(EACCES), {"Permission denied"}},
        // The general error is the source, so its message comes again before its causes.
        {"other", CoreError::other(GeneralError("top", {"why"})), {"top", "why"}},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected flag is derived from the list, so the two can never disagree within a row.
        EXPECT_EQ(c.error.has_source(), !c.causes.empty());
        EXPECT_EQ(c.error.causes(), c.causes);
    }
}

TEST(CoreError, OtherDisplaysItsMessageAloneAndKeepsItsCauses) {
    const CoreError e = CoreError::other(GeneralError("Failed to sync", {"disk full"}));
    EXPECT_EQ(e.to_string(), "Failed to sync");
    ASSERT_NE(e.general_error(), nullptr);
    EXPECT_EQ(e.general_error()->causes, std::vector<std::string>{"disk full"});
    // The typed accessors return null when the error wraps something else, so callers test the
    // pointer instead of the kind.
    EXPECT_EQ(e.json_error(), nullptr);
    EXPECT_EQ(e.io_error(), nullptr);
}

// Asking a variant for a part it does not have is allowed and gives an empty string or nullopt.
TEST(CoreError, AccessorsReadTheirOwnVariantsOnly) {
    const CoreError api = CoreError::api(422, "bad");
    EXPECT_EQ(api.status(), 422);
    EXPECT_EQ(api.message(), "bad");
    EXPECT_EQ(api.provider(), "");

    const CoreError unsupported = CoreError::provider_unsupported("github", "get_chats");
    EXPECT_EQ(unsupported.provider(), "github");
    EXPECT_EQ(unsupported.operation(), "get_chats");
    // The sentence people see for this variant is put together from provider and operation, so
    // there is no stored message to return.
    EXPECT_EQ(unsupported.message(), "");
    EXPECT_EQ(unsupported.key(), "");

    const CoreError credential = CoreError::credential_not_found("gitlab", "gitlab.token");
    EXPECT_EQ(credential.key(), "gitlab.token");
    EXPECT_EQ(credential.operation(), "");

    EXPECT_EQ(CoreError::rate_limited(5).retry_after(), 5u);
    // The same nullopt comes from a rate limit of unknown length, so this value alone does not
    // tell the two apart; the kind does.
    EXPECT_EQ(CoreError::timeout().retry_after(), std::nullopt);
    EXPECT_EQ(CoreError::timeout().message(), "");
}

// An error code from the standard library ends up with the same text and number as
// io_errno(ENOENT) does.
TEST(CoreError, IoFromErrorCodeKeepsTheSystemMessage) {
    const CoreError e = CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(e.to_string(), "IO error: No such file or directory");
    ASSERT_NE(e.io_error(), nullptr);
    EXPECT_EQ(e.io_error()->code, ENOENT);
}

TEST(CoreError, CloneIsIndependentAndMoveLeavesAUsableShell) {
    // A copy has to be spelled out as clone(), so no error is duplicated by accident.
    static_assert(!std::is_copy_constructible_v<CoreError>);
    // Handing an error on cannot itself throw.
    static_assert(std::is_nothrow_move_constructible_v<CoreError>);

    CoreError original = CoreError::other(GeneralError("top", {"a"}));
    // Cloned before the move, because afterwards the original no longer holds its contents.
    // Comparing the clone with the moved error then shows that both kept the full text and causes.
    const CoreError copy = original.clone();
    CoreError moved = std::move(original);
    EXPECT_EQ(copy.debug(), moved.debug());
    EXPECT_EQ(copy.causes(), (std::vector<std::string>{"top", "a"}));
    // A moved-from error is only destroyed or assigned, but reading it must not crash.
    EXPECT_EQ(original.message(), ""); // NOLINT(bugprone-use-after-move)
}

// Our own refusals say so beside the kind; what people see of them does not change.
TEST(CoreError, RefusalsAreMarkedBesideTheKind) {
    // The first two rows have the same words, kind and texts and differ in the mark alone, which
    // shows that the mark is not worked out from the message.
    struct RefusalCase {
        const char* name;
        CoreError (*make)();
        // None stands for an error that is not a refusal of our own.
        CoreError::Refusal refusal;
        Kind kind;
        const char* display;
        const char* debug;
    };
    using R = CoreError::Refusal;
    const RefusalCase cases[] = {
        {"arguments",
         [] { return CoreError::invalid_arguments("invalid x params: missing field"); },
         R::Arguments, Kind::InvalidData, "Invalid data: invalid x params: missing field",
         R"(InvalidData("invalid x params: missing field"))"},
        {"the same words from a provider",
         [] { return CoreError::invalid_data("invalid x params: missing field"); }, R::None,
         Kind::InvalidData, "Invalid data: invalid x params: missing field",
         R"(InvalidData("invalid x params: missing field"))"},
        {"not connected",
         [] { return CoreError::http("Proxy 'p' is not connected").refused(R::NotConnected); },
         R::NotConnected, Kind::Http, "HTTP error: Proxy 'p' is not connected",
         R"(Http("Proxy 'p' is not connected"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Not const, because the loop moves from it at the end.
        CoreError error = c.make();
        EXPECT_EQ(error.refusal(), c.refusal);
        // Holds for the unmarked row as well: is_refusal(None) is true when there is no mark.
        EXPECT_TRUE(error.is_refusal(c.refusal));
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.to_string(), c.display);
        EXPECT_EQ(error.debug(), c.debug);
        // The mark has to survive both ways of passing an error on. The clone is checked first,
        // while the error still has its contents.
        EXPECT_EQ(error.clone().refusal(), c.refusal);
        const CoreError moved = std::move(error);
        EXPECT_EQ(moved.refusal(), c.refusal);
    }
}

// 401, 403, 404 and 429 have kinds of their own, 500 to 599 become server errors, and the other
// statuses tried here fall back to Api, which keeps the number. The rows 499, 500, 599 and 600 pin
// both edges of the server range.
TEST(HttpStatus, MapsRepliesOntoVariants) {
    struct StatusCase {
        std::uint16_t status;
        Kind kind;
        const char* display;
    };
    const StatusCase cases[] = {
        {401, Kind::Unauthorized, "Unauthorized: m"},
        {403, Kind::Forbidden, "Forbidden: m"},
        {404, Kind::NotFound, "Not found: m"},
        {429, Kind::RateLimited, "Rate limit exceeded: retry after 30s"},
        {500, Kind::ServerError, "Server error (500): m"},
        {503, Kind::ServerError, "Server error (503): m"},
        {599, Kind::ServerError, "Server error (599): m"},
        {600, Kind::Api, "API error (600): m"},
        {499, Kind::Api, "API error (499): m"},
        {400, Kind::Api, "API error (400): m"},
        {418, Kind::Api, "API error (418): m"},
        {402, Kind::Api, "API error (402): m"},
        {302, Kind::Api, "API error (302): m"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.status);
        // Each row passes a retry time of 30, but it shows in the 429 text alone, which in turn
        // drops the message "m".
        const CoreError e = from_http_status(c.status, "m", 30);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.to_string(), c.display);
    }
    // Without the third argument the wait is unknown, not zero.
    EXPECT_EQ(from_http_status(429, "m").retry_after(), std::nullopt);
}

// Wrapping makes the context the message and puts the display text of the wrapped error first
// among the causes, followed by that error's own causes.
TEST(GeneralError, WrapsWithContextOutermostFirst) {
    const CoreError io = CoreError::io_errno(EISDIR);
    // A configuration error has no source, so its display text is the single cause.
    const GeneralError config =
        GeneralError::wrap("Failed to load .tavrel.toml",
                           CoreError::config("Failed to read config file: Is a directory"));
    EXPECT_EQ(config.message, "Failed to load .tavrel.toml");
    EXPECT_EQ(config.causes,
              std::vector<std::string>{
                  "Configuration error: Failed to read config file: Is a directory"});

    // The inner wrap gives "Failed to save" with two causes: the I/O error's display text and its
    // bare system text. The outer wrap puts the inner message in front of them, which makes three.
    const GeneralError outer =
        GeneralError::wrap("Failed to switch context", GeneralError::wrap("Failed to save", io));
    EXPECT_EQ(outer.causes, (std::vector<std::string>{"Failed to save", "IO error: Is a directory",
                                                      "Is a directory"}));
    // Without a context, the display text itself becomes the message. The error is still readable
    // here, so wrapping it above did not use it up.
    EXPECT_EQ(GeneralError::from(io).message, "IO error: Is a directory");
    EXPECT_EQ(outer.debug(),
              R"(GeneralError { message: "Failed to switch context", causes: ["Failed to save", )"
              R"("IO error: Is a directory", "Is a directory"] })");
}

// Refuses numbers below zero, so 0 comes back as a value. Value and error both convert to the
// result implicitly.
Result<int> parse_positive(int n) {
    if (n < 0)
        return fail(CoreError::invalid_data("negative"));
    return n;
}

// Success has no value to carry, so it is returned as empty braces.
Result<void> check(bool ok) {
    if (!ok)
        return fail(CoreError::timeout());
    return {};
}

TEST(Result, CarriesValuesAndMoveOnlyErrors) {
    EXPECT_EQ(*parse_positive(3), 3);
    // Kept as a variable that can be moved from, as it is cloned first and then given away.
    Result<int> failed = parse_positive(-1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Invalid data: negative");
    EXPECT_TRUE(check(true));
    EXPECT_EQ(check(false).error().kind(), Kind::Timeout);

    // The free clone() duplicates a whole result, which cannot be copied because its error cannot.
    // It works on values, on errors and on results without a value.
    const Result<int> copy = clone(failed);
    EXPECT_EQ(copy.error().debug(), R"(InvalidData("negative"))");
    EXPECT_EQ(*clone(parse_positive(4)), 4);
    EXPECT_EQ(clone(check(false)).error().kind(), Kind::Timeout);

    // A result can be moved into shared storage, and its error stays readable through the pointer.
    auto shared = std::make_shared<Result<int>>(std::move(failed));
    EXPECT_EQ(shared->error().message(), "negative");
    // The cast makes error() give up the error for moving; on a plain lvalue this line would need
    // a copy and would not compile.
    const CoreError taken = std::move(*shared).error();
    EXPECT_EQ(taken.kind(), Kind::InvalidData);
}

} // namespace
} // namespace error_test
} // namespace tavrel::core
