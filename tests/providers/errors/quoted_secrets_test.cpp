// Every path that quotes a peer's text masks the whole of it before it cuts the excerpt: a held
// secret, in any spelling a reply gives it, and with the cut running through it, is shown neither
// whole nor in part, in the error the agent or a person sees nor in the log.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/excerpt.hpp"
#include "codec/json.hpp"
#include "core/error.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "providers/errors/provider_calls.hpp"
#include "providers/jira/structure.hpp"
#include "support/loopback_server.hpp"
#include "support/secret_spellings.hpp"

namespace tavrel::providers {
namespace quoted_secrets_test {
namespace {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SharedReply;
using testing::Spelled;

// What one quoting path showed of a body: the error's text (what the agent's answer and the
// command's error carry) and every text of every log line.
struct Shown {
    std::string answer;
    std::vector<std::string> logged;
};

Shown shown_of(const core::CoreError& error, const log::Capture& capture) {
    Shown out{error.message(), {}};
    for (const log::Event& event : capture.events()) {
        out.logged.push_back(event.message);
        for (const auto& field : event.fields)
            out.logged.push_back(field.second);
    }
    return out;
}

// A path that quotes a body, and the byte where it cuts what it quotes.
struct QuotingPath {
    std::string name;
    std::size_t cut;
    std::function<Shown(const std::string& body)> quote;
};

// Each provider's failed status and unreadable success through one server, then the quoting the
// callers make of a peer's text themselves.
std::vector<QuotingPath> quoting_paths(LoopbackServer& server, SharedReply& reply) {
    std::vector<QuotingPath> paths;
    const auto through_call = [&](std::function<core::Result<void>()> call, int status) {
        return [&reply, call, status](const std::string& body) {
            reply.set(CannedReply{status, {{"Content-Type", "application/json"}}, body});
            log::Capture capture;
            const auto result = call();
            EXPECT_FALSE(result);
            return result ? Shown{} : shown_of(result.error(), capture);
        };
    };
    for (const auto& [provider, call] : testing::provider_calls(server)) {
        paths.push_back(
            {provider + ", a failed status", codec::k_body_excerpt_bytes, through_call(call, 500)});
        if (provider == "fireflies") {
            // Its unreadable reply is told without the body.
        } else if (provider == "jira") {
            // The answer quotes 300 bytes and the WARN line 500: the cut runs through each.
            paths.push_back({"jira, an unreadable reply (answer)", 300, through_call(call, 200)});
            paths.push_back({"jira, an unreadable reply (log)", 500, through_call(call, 200)});
        } else {
            paths.push_back({provider + ", an unreadable reply", codec::k_body_excerpt_bytes,
                             through_call(call, 200)});
        }
    }
    const auto fireflies = testing::provider_calls(server).back().second;
    paths.push_back({"fireflies, an error message", codec::k_body_excerpt_bytes,
                     [&reply, fireflies](const std::string& message) {
                         std::string body = R"({"errors":[{"message":")";
                         codec::json::write_escaped(body, message);
                         body += R"("}]})";
                         reply.set(CannedReply{200, {{"Content-Type", "application/json"}}, body});
                         log::Capture capture;
                         const auto result = fireflies();
                         EXPECT_FALSE(result);
                         return result ? Shown{} : shown_of(result.error(), capture);
                     }});
    paths.push_back({"a peer's value in a log line", 200, [](const std::string& value) {
                         return Shown{log::peer_value(value), {}};
                     }});
    paths.push_back({"a Jira Structure preview", 300, [](const std::string& body) {
                         return Shown{jira::structure_body_preview("application/json", body), {}};
                     }});
    paths.push_back({"a Jira Structure error", 500, [](const std::string& body) {
                         log::Capture capture;
                         return shown_of(jira::structure_error(500, "application/json", body),
                                         capture);
                     }});
    return paths;
}

// A body that no reader takes for JSON or a page, with the spelled secret's stretch across byte
// `cut`: all of it before the cut but its last two bytes, or, longer than what comes before the
// cut, from the body's first words on (base64 keeps its readings wherever it is cut from).
std::string body_across(const Spelled& spelled, std::size_t cut) {
    std::string body = "not json: the build failed. ";
    const std::size_t stretch = spelled.end - spelled.begin;
    const std::size_t at = std::max(body.size(), (cut + 2) - std::min(cut + 2, stretch));
    const std::size_t before = std::min(spelled.begin, at - body.size());
    while (body.size() + before < at)
        body += "the build failed. ";
    body.resize(at - before);
    return body + spelled.text.substr(spelled.begin - before) +
           std::string(" and the build failed again.").append(2048, '.');
}

TEST(QuotedSecrets, NoPathShowsAHeldSecretTheCutRunsThrough) {
    log::forget_held_secrets();
    for (const auto& secret : testing::provider_secrets())
        log::hold_secret(secret.value);
    SharedReply reply;
    LoopbackServer server([&](const testing::SeenRequest&) { return reply.get(); });
    for (const QuotingPath& path : quoting_paths(server, reply)) {
        for (const auto& spelling : testing::secret_spellings()) {
            for (const auto& secret : testing::provider_secrets()) {
                SCOPED_TRACE(path.name + ", " + spelling.name + ", " + secret.name);
                const Spelled spelled = spelling.spell(secret.value);
                const Shown shown = path.quote(body_across(spelled, path.cut));
                // What a cut before the masking left: the stretch's first bytes.
                const std::string head = spelled.text.substr(spelled.begin, 8);
                EXPECT_NE(shown.answer.find("the build failed"), std::string::npos) << shown.answer;
                std::vector<std::string> texts = shown.logged;
                texts.push_back(shown.answer);
                for (const std::string& text : texts) {
                    EXPECT_EQ(text.find(head), std::string::npos) << text;
                    EXPECT_EQ(text.find(secret.value), std::string::npos) << text;
                }
            }
        }
    }
    log::forget_held_secrets();
}

} // namespace
} // namespace quoted_secrets_test
} // namespace tavrel::providers
