// Paging facts read from reply headers.
#include <gtest/gtest.h>

#include "providers/frame/paging.hpp"

namespace tavrel::providers::frame {
namespace paging_test {
namespace {

// The reply owns both strings and carries this one header, with status 200 and an empty body.
// Tests set and read the name in different letter case ("X-Total" and "x-total"), so a lookup that
// compared case would fail them.
http::Response with_header(std::string name, std::string value) {
    return http::Response{200, {{std::move(name), std::move(value)}}, {}};
}

TEST(ProviderPaging, OnlyVisibleAsciiHeadersAreReadable) {
    // One byte outside tab and visible ASCII makes the whole value unreadable: "caf\xC3\xA9" gives
    // nothing, not "caf". An empty value is still readable, as "".
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"42", "42"},
        {"a\tb", "a\tb"},
        {"", ""},
        {"caf\xC3\xA9", std::nullopt},
        {"a\x01", std::nullopt},
        {"a\x7F", std::nullopt},
    };
    for (const auto& [value, readable] : cases) {
        // The view points into the reply, which must outlive it.
        const http::Response reply = with_header("X-Total", value);
        auto read = readable_header(reply, "x-total");
        // The view is copied into a string so that a failed read and a text compare as the same
        // optional type.
        EXPECT_EQ(read ? std::optional<std::string>(*read) : std::nullopt, readable) << value;
    }
    // A missing header gives no value, which callers can tell from the "" of an empty one.
    EXPECT_EQ(readable_header(http::Response{}, "X-Total"), std::nullopt);
}

TEST(ProviderPaging, CountsAreUnsignedThirtyTwoBitDecimals) {
    // One leading '+' and leading zeros are accepted; blanks are not trimmed. 4294967295 is the
    // largest count, and 4294967296 gives no value rather than wrapping to 0. The longest row
    // exceeds 64 bits too, so parsing into a wider integer without an overflow check would not do.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"42", 42u},
        {"+42", 42u},
        {"007", 7u},
        {"0", 0u},
        {"4294967295", UINT32_MAX},
        {"4294967296", {}},
        {"-1", {}},
        {" 42", {}},
        {"42 ", {}},
        {"", {}},
        {"+", {}},
        {"4x", {}},
        {"1e3", {}},
        {"99999999999999999999999", {}},
    };
    for (const auto& [value, count] : cases)
        EXPECT_EQ(header_count(with_header("x-page", value), "X-Page"), count) << value;
}

TEST(ProviderPaging, TheLinkHeaderMayNameANextPage) {
    // "next" must be a whole word of rel, in either letter case: "prev next" counts, "nextpage"
    // does not. In the third row rel="next" stands inside the angle brackets and so belongs to the
    // target; the link's own rel is "prev".
    const std::pair<std::string, bool> cases[] = {
        {R"(<https://g/api/v4/projects/1/issues?page=2>; rel="next", )"
         R"(<https://g/api/v4/projects/1/issues?page=9>; rel="last")",
         true},
        {R"(<https://g/x?page=1>; rel="first", <https://g/x?page=9>; rel="last")", false},
        {R"(<https://g/x?a=1;rel="next">; rel="prev")", false},
        {R"(<https://g/x?page=2>; rel=next)", true},
        {R"(<https://g/x?page=2>;rel="prev next")", true},
        {R"(<https://g/x?page=2>; REL="Next")", true},
        {R"(<https://g/x?page=2>; rel="nextpage")", false},
        {"", false},
        {"garbage", false},
    };
    for (const auto& [value, next] : cases)
        EXPECT_EQ(links_to_next_page(with_header("Link", value)), next) << value;
    EXPECT_FALSE(links_to_next_page(http::Response{}));
}

// Which page the header names next, read as its grammar has it: quoted values are text, the first
// "rel" counts, blanks may stand around '='.
TEST(ProviderPaging, TheNextLinkIsReadAsTheLinkGrammarReadsIt) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(<https://g/x?page=2>; rel="next")", "https://g/x?page=2"},
        {R"(<https://g/x?page=2> ; rel = "next")", "https://g/x?page=2"},
        {"<https://g/x?page=2>\t;\trel=next", "https://g/x?page=2"},
        {R"(<https://g/x?page=2>; rel="next;")", std::nullopt},
        {R"(<https://g/x?page=2>; title="a; rel=next")", std::nullopt},
        {R"(<https://g/x?page=2>; title="a, <u>; rel=next")", std::nullopt},
        {R"(<https://g/x?page=2>; rel="prev"; rel="next")", std::nullopt},
        {R"(<https://g/x?page=2>; title="x \" rel=next", <https://g/y>; rel=next)", "https://g/y"},
        {R"(<https://g/a>; rel="prev", <https://g/b>; rel="next")", "https://g/b"},
        {R"(<https://g/a>; rel="first"; title="p, q", <https://g/b>; rel=next)", "https://g/b"},
        {R"(<https://g/a>; rel=, <https://g/b>; rel=next)", "https://g/b"},
        {R"(<https://g/a; rel=next>; rel=prev)", std::nullopt},
        {R"(<https://g/b>; rel="next)", std::nullopt},
        {R"(<https://g/b; rel=next)", std::nullopt},
    };
    for (const auto& [value, target] : cases) {
        // The result is used in the statements after the call, so the reply is a named local; a
        // view into a temporary's header would dangle by then.
        const http::Response reply = with_header("Link", value);
        auto read = next_page_link(reply);
        EXPECT_EQ(read ? std::optional<std::string>(*read) : std::nullopt, target) << value;
    }
}

} // namespace
} // namespace paging_test
} // namespace tavrel::providers::frame
