// An HTTP client driven to the end of each call on an io_context of the test's own.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/client.hpp"

namespace tavrel::http::testing {

// The client goes before the io_context its completions are posted to.
struct ClientHarness {
    boost::asio::io_context io;
    HttpClient client;

    template <class Body> void run(Body body) {
        boost::asio::co_spawn(io, std::move(body), boost::asio::detached);
        io.restart();
        io.run();
    }

    core::Result<Response> send(Request request) {
        std::optional<core::Result<Response>> out;
        run([&]() -> boost::asio::awaitable<void> {
            out.emplace(co_await client.send(std::move(request)));
        });
        return std::move(*out);
    }

    core::Result<StreamedResponse> open(Request request) {
        std::optional<core::Result<StreamedResponse>> out;
        run([&]() -> boost::asio::awaitable<void> {
            out.emplace(co_await client.open(std::move(request)));
        });
        return std::move(*out);
    }

    core::Result<std::optional<std::string>> next(StreamedResponse& stream) {
        std::optional<core::Result<std::optional<std::string>>> out;
        run([&]() -> boost::asio::awaitable<void> { out.emplace(co_await stream.next_chunk()); });
        return std::move(*out);
    }

    // Every remaining chunk joined, or the error that ended the body.
    core::Result<std::string> rest(StreamedResponse& stream) {
        std::string body;
        for (;;) {
            auto piece = next(stream);
            if (!piece)
                return core::fail(std::move(piece).error());
            if (!*piece)
                return body;
            body += **piece;
        }
    }
};

} // namespace tavrel::http::testing
