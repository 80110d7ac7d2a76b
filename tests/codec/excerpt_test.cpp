// The excerpt of a reply body that error texts carry.
#include "codec/excerpt.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tavrel::codec {
namespace excerpt_test {
namespace {

// Builds a page of exactly size bytes by padding the body with x's. The 14 is the length of the
// closing "</body></html>", so size must cover the head and those 14 bytes, or the unsigned
// subtraction wraps.
std::string page(const std::string& head, std::size_t size) {
    std::string body = "<!DOCTYPE html>\n<html><head>" + head + "</head><body>";
    body.append(size - body.size() - 14, 'x');
    body += "</body></html>";
    return body;
}

TEST(BodyExcerpt, ErrorBodiesBecomeShortExcerpts) {
    // One character of three bytes, added after the cut: the longest excerpt holds 1024 bytes of
    // the body and then this mark.
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string json_error =
        R"({"message":"Validation Failed","errors":[{"resource":"Issue","code":"custom"}]})";
    // 1023 ASCII bytes, then a three-byte character straddling the limit.
    const std::string straddling = std::string(1023, 'a') + "\xE2\x82\xAC" + std::string(50, 'b');
    struct Case {
        const char* name;
        std::string body;
        std::string excerpt;
    };
    // The size in brackets is that of the whole body in bytes, not of the excerpt: 40 << 20 is
    // 41943040, and 1023 + 3 + 50 is 1076. In the straddling case the cut falls back to 1023,
    // since byte 1024 would split the character. The literal "a\xFF" is closed before "b" because
    // b is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"a JSON error, whole", json_error, json_error},
        {"an empty body", "", ""},
        {"a body of exactly the limit", std::string(1024, 'a'), std::string(1024, 'a')},
        {"a long text, cut", std::string(40 << 20, 'z'),
         std::string(1024, 'z') + ellipsis + " (41943040 bytes)"},
        {"cut where a character begins", straddling,
         std::string(1023, 'a') + ellipsis + " (1076 bytes)"},
        {"bytes that are not UTF-8",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"an HTML page, by its title",
         page("<meta charset=utf-8>\n<TITLE>\n  500 Internal\n Server Error </TITLE>", 2200046),
         "500 Internal Server Error (HTML page, 2200046 bytes)"},
        {"an HTML page without a title, by its first line of text",
         "  <html>\n<body>\n<h1>Bad gateway</h1> <p>try later</p>\n</body></html>",
         "Bad gateway try later (HTML page, 68 bytes)"},
        {"a short HTML page too", "<html><title>Not Found</title></html>",
         "Not Found (HTML page, 37 bytes)"},
        // The title as a reader sees it: no tags, its entities decoded.
        {"a title with markup and entities", "<html><title>Oh <b>no</b> &amp; bye</title></html>",
         "Oh no & bye (HTML page, 50 bytes)"},
        {"entities by name and by number",
         "<title>&lt;503&gt; &quot;Down&quot; &#8212; &#x263A;</title>",
         "<503> \"Down\" \xE2\x80\x94 \xE2\x98\xBA (HTML page, 60 bytes)"},
        {"what reads as no entity stays", "<title>AT&T &bogus; &#xZZ; 5 & 6 &#0;</title>",
         "AT&T &bogus; &#xZZ; 5 & 6 \xEF\xBF\xBD (HTML page, 45 bytes)"},
        {"the first line of text, decoded",
         "<html>\n<body>\n<p>Tom &amp; Jerry&#39;s <i>page</i></p>\n</body></html>",
         "Tom & Jerry's page (HTML page, 69 bytes)"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure, whose body may be megabytes long.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_excerpt(c.body), c.excerpt);
    }
}

} // namespace
} // namespace excerpt_test
} // namespace tavrel::codec
