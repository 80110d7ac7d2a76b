// How a provider's client turns a failure status into an error and a WARN line: the checks every
// transport's table of statuses shares.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "log/log.hpp"

namespace tavrel::testing {

// A failure status and the error it must become.
struct StatusCase {
    int status;
    core::CoreError::Kind kind;
    // Whether the error's message is the reply's body.
    bool carries_message;
};

// `error` is what a reply with the case's status, `body` and "Retry-After: 30" must become.
inline void expect_status_error(const core::CoreError& error, const StatusCase& c,
                                const std::string& body) {
    using Kind = core::CoreError::Kind;
    EXPECT_EQ(error.kind(), c.kind) << c.status;
    if (c.carries_message) {
        EXPECT_EQ(error.message(), body) << c.status;
    }
    if (c.kind == Kind::Api || c.kind == Kind::ServerError) {
        EXPECT_EQ(error.status(), c.status);
    }
    if (c.kind == Kind::RateLimited) {
        EXPECT_EQ(error.retry_after(), 30u);
    }
}

// The first WARN event with `message`, or null.
inline const log::Event* find_warning(const std::vector<log::Event>& events,
                                      std::string_view message) {
    auto found = std::find_if(events.begin(), events.end(), [&](const log::Event& e) {
        return e.level == log::Level::Warn && e.message == message;
    });
    return found == events.end() ? nullptr : &*found;
}

// The WARN line of a failure names its status and the body as sent.
inline void expect_warning_fields(const log::Event& warning, int status, const std::string& body) {
    const std::vector<std::pair<std::string, std::string>> fields{
        {"status", std::to_string(status)}, {"message", body}};
    EXPECT_EQ(warning.fields, fields);
}

} // namespace tavrel::testing
