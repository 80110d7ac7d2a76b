// The server-sent events reader, fed in pieces, and the URL helpers that decide where a stream's
// messages may go.
#include "http/event_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/url.hpp"

namespace event_stream_test {
namespace {

using tavrel::http::EventStreamParser;
using tavrel::http::ServerSentEvent;

// Every event of the text, fed in pieces of `step` bytes, as "type|data|id" lines.
std::vector<std::string> events_of(std::string_view text, std::size_t step) {
    // One parser takes all the pieces, so a line, a CRLF pair or an event cut between two feeds
    // has to be completed from what the parser kept. A fresh parser for each call stops ids from
    // leaking between cases.
    EventStreamParser parser;
    std::vector<ServerSentEvent> events;
    // substr shortens the last piece when fewer than `step` bytes remain. A `step` of zero would
    // never advance, so callers must pass at least 1.
    for (std::size_t i = 0; i < text.size(); i += step)
        EXPECT_TRUE(parser.feed(text.substr(i, step), events));
    std::vector<std::string> out;
    // An event without an id shows as "-", which keeps it apart from one whose id is present but
    // empty.
    for (const auto& e : events)
        out.push_back(e.type + "|" + e.data + "|" + e.id.value_or("-"));
    return out;
}

TEST(EventStream, ReadsTheFormatOfTheStandardInAnyPieces) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> events;
    };
    // An event is dispatched by a blank line, so "data: a\n" alone yields nothing. Only one space
    // after the colon is dropped: "data:  two" gives " two". The id persists into later events,
    // while the type falls back to "message" after each one.
    const Case cases[] = {
        {"plain", "data: a\n\n", {"message|a|-"}},
        {"type and lines", "event: endpoint\ndata: one\ndata:two\n\n", {"endpoint|one\ntwo|-"}},
        {"crlf and cr",
         "data: a\r\n\r\ndata: b\r\rdata: c\n\n",
         {"message|a|-", "message|b|-", "message|c|-"}},
        {"comments and unknown fields",
         ": ping\nretry: 10\nfoo: bar\ndata: x\n\n",
         {"message|x|-"}},
        {"id carries on", "id: 7\ndata: a\n\ndata: b\n\n", {"message|a|7", "message|b|7"}},
        {"no data no event", "event: endpoint\n\n", {}},
        {"empty data is an event", "data:\n\n", {"message||-"}},
        {"field without colon", "data\n\n", {"message||-"}},
        {"one space dropped", "data:  two\n\n", {"message| two|-"}},
        {"unfinished event is none", "data: a\n", {}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "data: a\n\n",
         {"message|a|-"}},
        {"type is reset", "event: x\ndata: a\n\ndata: b\n\n", {"x|a|-", "message|b|-"}},
    };
    for (const auto& c : cases) {
        // The whole text goes in at once first, then in small pieces. Single bytes split every
        // CRLF and the three-byte mark; 2 and 3 move the cuts elsewhere.
        for (std::size_t step : {c.text.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}})
            EXPECT_EQ(events_of(c.text, std::max<std::size_t>(step, 1)), c.events)
                << c.name << " in pieces of " << step;
    }
}

// A line or an event's data past its limit ends the reading for good, however the bytes came;
// up to the limit everything passes. Limits: lines of 12 bytes, events of 10 bytes of data.
TEST(EventStream, ALineOrAnEventPastItsLimitFailsTheStream) {
    struct Case {
        const char* name;
        std::string text;
        // The events before the failure, and the failure's text ("" for none).
        std::vector<std::string> events;
        std::string failure;
    };
    // The numbers in these texts must match the limits given to the parser below, since messages
    // are compared whole.
    const std::string line_over = "event stream line exceeds 12 bytes";
    const std::string event_over = "event stream event exceeds 10 bytes";
    // Line ends don't count towards a line: "data: 123456" is exactly 12 bytes and passes, while
    // the unended "data: 1234567" has 13 and fails without waiting for its newline. The event
    // results fit a count of one newline per data line: 1234 twice is 5 + 5 = 10 and passes, 12345
    // with 1234 is 6 + 5 = 11 and fails.
    const Case cases[] = {
        {"a line at its limit", "data: 123456\r\n\n", {"message|123456|-"}, ""},
        {"an event at its limit", "data:1234\ndata:1234\n\n", {"message|1234\n1234|-"}, ""},
        {"a line that never ends", "data: 1234567", {}, line_over},
        {"a comment too", ":" + std::string(12, 'c') + "\n", {}, line_over},
        {"after an event", "data: a\n\ndata: " + std::string(100, 'x'), {"message|a|-"}, line_over},
        {"data lines of one event", "data: 12345\ndata: 1234\n\n", {}, event_over},
        {"each event counts alone",
         "data: 12345\n\ndata: 12345\n\n",
         {"message|12345|-", "message|12345|-"},
         ""},
    };
    for (const auto& c : cases) {
        for (std::size_t step : {c.text.size(), std::size_t{1}, std::size_t{5}}) {
            // The line limit comes first, then the event limit. Failure is permanent, so each
            // piece size needs its own parser.
            EventStreamParser parser({12, 10});
            std::vector<ServerSentEvent> events;
            std::string failure;
            // An empty `failure` means no error yet, so feeding stops at the first one.
            for (std::size_t i = 0; i < c.text.size() && failure.empty(); i += step) {
                if (auto fed = parser.feed(std::string_view(c.text).substr(i, step), events); !fed)
                    failure = fed.error().message();
            }
            std::vector<std::string> seen;
            for (const auto& e : events)
                seen.push_back(e.type + "|" + e.data + "|" + e.id.value_or("-"));
            // Events completed before the failure must still be delivered, even when the same feed
            // call then fails.
            EXPECT_EQ(seen, c.events) << c.name << " in pieces of " << step;
            EXPECT_EQ(failure, c.failure) << c.name << " in pieces of " << step;
            // Failed for good: what follows is not read.
            if (!c.failure.empty()) {
                // The same vector is passed again, so the size check below shows that a refused
                // feed appends nothing.
                auto again = parser.feed("data: b\n\n", events);
                // This has to be an ASSERT, because error() on the next line may only be read when
                // the feed failed.
                ASSERT_FALSE(again) << c.name;
                EXPECT_EQ(again.error().message(), c.failure);
                EXPECT_EQ(events.size(), c.events.size()) << c.name;
            }
        }
    }
}

TEST(UrlHelpers, ResolutionAndOrigins) {
    using tavrel::http::resolve_url;
    using tavrel::http::same_origin;
    // A path with a leading slash replaces the base's path and query but keeps its host and port.
    EXPECT_EQ(resolve_url("http://h:8/base/sse?x=1", "/messages?s=1"), "http://h:8/messages?s=1");
    // A reference starting with two slashes takes only the scheme from the base, so port 8 is not
    // carried over.
    EXPECT_EQ(resolve_url("http://h:8/base/sse", "//other/x"), "http://other/x");
    EXPECT_EQ(resolve_url("not a url", "/x"), std::nullopt);

    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Scheme, host and port must all agree; path and query are ignored. Scheme and host compare
    // without regard to case, and a left-out port equals the scheme's default, 80 or 443. A
    // relative reference such as "/a" matches no origin.
    const Case cases[] = {
        {"http://h:8/a", "http://h:8/b?c", true},
        {"HTTP://H/a", "http://h:80/b", true},
        {"https://h/a", "https://h:443/b", true},
        {"http://h:8/a", "http://h:9/a", false},
        {"http://h/a", "https://h/a", false},
        {"http://h/a", "http://g/a", false},
        {"http://h/a", "/a", false},
        {"http://h/a", "ftp://h/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " " << c.b;
}

} // namespace
} // namespace event_stream_test
