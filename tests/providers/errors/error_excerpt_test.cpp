// Every provider's client answers a failed reply with a short excerpt of its body, in the error
// the agent sees and in the WARN line alike: a 500 page of megabytes is named by its title.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "log/log.hpp"
#include "providers/errors/provider_calls.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::providers {
namespace error_excerpt_test {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;

// Serves oversized and small 500 replies to each call from provider_calls, then checks the error
// message and the captured log events. html_page builds a page of exactly the given size: 81 bytes
// of opening, the filler, and 14 bytes of closing tags. The size must be at least 95, or the
// unsigned subtraction wraps round.
std::string html_page(std::size_t size) {
    std::string page = "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title>"
                       "</head><body>";
    page.append(size - page.size() - 14, 'x');
    return page + "</body></html>";
}

TEST(FailedReplies, EveryProviderCarriesAShortExcerptOfTheBody) {
    const std::string json_error = R"({"message":"Internal error","errors":[{"code":"oops"}]})";
    struct Body {
        const char* name;
        std::string text;
        std::string excerpt;
    };
    // All three bodies are sent as text/html, so the expected excerpts differ by content alone.
    // The long text keeps its first 1024 bytes, then an ellipsis and the full size, 3 << 20 =
    // 3145728.
    const Body bodies[] = {
        {"an HTML page", html_page(2200046),
         "500 Internal Server Error (HTML page, 2200046 bytes)"},
        {"a long text", std::string(3 << 20, 'z'),
         std::string(1024, 'z') + "\xE2\x80\xA6 (3145728 bytes)"},
        {"a JSON error", json_error, json_error},
    };
    for (const Body& body : bodies) {
        LoopbackServer server([&](const SeenRequest&) {
            return CannedReply{500, {{"Content-Type", "text/html"}}, body.text};
        });
        for (const auto& [provider, call] : testing::provider_calls(server)) {
            SCOPED_TRACE(std::string(body.name) + ", " + provider);
            // A fresh capture for each call keeps one provider's events from being blamed on the
            // next.
            log::Capture capture;
            auto result = call();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), body.excerpt);
            EXPECT_EQ(result.error().status(), 500);
            for (const log::Event& event : capture.events()) {
                // The longest excerpt is 1043 bytes, so 2048 leaves room for surrounding words but
                // not for a whole large body.
                EXPECT_LT(event.message.size(), 2048u) << event.message.substr(0, 80);
                for (const auto& [name, value] : event.fields)
                    EXPECT_LT(value.size(), 2048u) << name;
            }
        }
    }
}

} // namespace
} // namespace error_excerpt_test
} // namespace tavrel::providers
