// A runner of one operation and tool executors for the server's tests: one answers each provider
// from a script instead of running the tool, and a base for those that run only provider tools.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/provider.hpp"
#include "mcp/local_execution.hpp"

namespace tavrel::testing {

// Runs the operation on its own single-threaded runtime until nothing is left to do.
template <class T> T run_async(boost::asio::awaitable<T> operation) {
    boost::asio::io_context io;
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e)
            out.emplace(std::move(value));
    });
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*out);
}

inline void run_async(boost::asio::awaitable<void> operation) {
    boost::asio::io_context io;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure)
        std::rethrow_exception(failure);
}

// An executor for tests of provider tools alone: meeting and messenger tools answer an empty
// text.
class ProviderToolExecutor : public mcp::LocalToolExecutor {
  public:
    core::AsyncResult<mcp::RenderedOutput>
    execute_meeting_tool(std::string, executor::JsonArguments,
                         std::shared_ptr<core::MeetingNotesProvider>) const override {
        co_return mcp::RenderedOutput("");
    }
    core::AsyncResult<mcp::RenderedOutput>
    execute_messenger_tool(std::string, executor::JsonArguments,
                           std::shared_ptr<core::MessengerProvider>) const override {
        co_return mcp::RenderedOutput("");
    }
};

// Answers each provider (by its name) with a scripted outcome, and records who was asked.
class ScriptedExecutor final : public mcp::LocalToolExecutor {
  public:
    using Answer = std::function<core::Result<mcp::RenderedOutput>()>;

    void answer(std::string provider, Answer answer) {
        m_answers[std::move(provider)] = std::move(answer);
    }
    const std::vector<std::string>& asked() const { return m_asked; }

    core::AsyncResult<mcp::RenderedOutput>
    execute_tool(std::string, executor::JsonArguments,
                 std::shared_ptr<core::Provider> p) const override {
        co_return reply(std::string(p->provider_name()));
    }
    core::AsyncResult<mcp::RenderedOutput>
    execute_meeting_tool(std::string, executor::JsonArguments,
                         std::shared_ptr<core::MeetingNotesProvider> p) const override {
        co_return reply(std::string(p->provider_name()));
    }
    core::AsyncResult<mcp::RenderedOutput>
    execute_messenger_tool(std::string, executor::JsonArguments,
                           std::shared_ptr<core::MessengerProvider> p) const override {
        co_return reply(std::string(p->provider_name()));
    }

  private:
    core::Result<mcp::RenderedOutput> reply(std::string provider) const {
        m_asked.push_back(provider);
        auto found = m_answers.find(provider);
        if (found == m_answers.end())
            return core::fail(core::CoreError::provider_unsupported(provider, "tool"));
        return found->second();
    }

    std::map<std::string, Answer> m_answers;
    mutable std::vector<std::string> m_asked;
};

} // namespace tavrel::testing
