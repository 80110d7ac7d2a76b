// Operations of a provider's client run one by one against Prism, each with the requests Prism must
// have seen for it and the error a made-up answer may cause.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/async.hpp"
#include "core/result.hpp"
#include "support/prism.hpp"

namespace tavrel::testing {

// Runs one operation to its end on `io` and keeps only whether it succeeded.
template <class T>
core::Result<void> run_to_outcome(boost::asio::io_context& io, core::AsyncResult<T> task) {
    std::optional<core::Result<void>> out;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto result = co_await std::move(task);
            if (result)
                out.emplace();
            else
                out.emplace(core::fail(std::move(result).error()));
        },
        boost::asio::detached);
    io.restart();
    io.run();
    return out ? std::move(*out) : core::fail(core::CoreError::other("the call never ended"));
}

// Each call (a `name`, a `run` on the client, the `requests` Prism must have seen and an
// `allowed_error`, empty when it must succeed) on a record of its own.
template <class Call, class Client>
void check_calls(PrismServer& prism, const Client& client, const std::vector<Call>& calls) {
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        prism.forget();
        auto result = call.run(client);
        if (*call.allowed_error == '\0') {
            EXPECT_TRUE(result) << result.error().debug();
        } else if (!result) {
            EXPECT_THAT(result.error().to_string(), ::testing::HasSubstr(call.allowed_error));
        }
        expect_requests_in_order(prism, call.requests);
    }
}

} // namespace tavrel::testing
