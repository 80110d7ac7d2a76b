// Provider objects and a tool executor for the server's tests: named, with chosen attachment
// rights, answering from a script instead of a service.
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

#include "core/asset.hpp"
#include "core/chat.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/meeting.hpp"
#include "core/provider.hpp"
#include "mcp/local_execution.hpp"

namespace tavrel::testing {

// Runs the operation on its own single-threaded runtime until nothing is left to do.
template <class T> T run_async(boost::asio::awaitable<T> operation) {
    // The context lives for this call alone, so work left from an earlier call cannot run here,
    // and the operation must itself start whatever it waits for.
    boost::asio::io_context io;
    std::optional<T> out;
    std::exception_ptr failure;
    // The handler writes to this frame's locals by reference, which holds because io.run() below
    // runs the coroutine on the calling thread before the function returns. After an exception the
    // value is no result, so out stays empty.
    boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e)
            out.emplace(std::move(value));
    });
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    // Needs an operation that ran to its end: run() also returns when no work is left, and out is
    // filled on successful completion alone.
    return std::move(*out);
}

// A coroutine without a value completes with the exception pointer alone, so neither the
// template's handler nor its result slot fits. For awaitable<void>, overload resolution prefers
// this plain function.
inline void run_async(boost::asio::awaitable<void> operation) {
    boost::asio::io_context io;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure)
        std::rethrow_exception(failure);
}

// Each operation completes at once with a default-constructed value, which counts as a success: an
// empty page, not an error. What varies between objects is the name and the two attachment rights
// for issues.
class FakeProvider final : public core::Provider {
  public:
    // Both rights are off unless asked for: FakeProvider("github", true) may upload but not
    // delete.
    explicit FakeProvider(std::string name, bool upload = false, bool remove = false)
        : m_name(std::move(name)) {
        m_caps.issue.upload = upload;
        m_caps.issue.delete_ = remove;
    }
    // The view points into m_name, so it is valid as long as the provider is; ScriptedExecutor
    // copies it into a string before use.
    std::string_view provider_name() const override { return m_name; }
    core::AsyncResult<core::ProviderResult<core::Issue>>
    get_issues(core::IssueFilter) const override {
        co_return core::ProviderResult<core::Issue>{};
    }
    core::AsyncResult<core::Issue> get_issue(std::string) const override {
        co_return core::Issue{};
    }
    core::AsyncResult<core::Issue> create_issue(core::CreateIssueInput) const override {
        co_return core::Issue{};
    }
    core::AsyncResult<core::Issue> update_issue(std::string,
                                                core::UpdateIssueInput) const override {
        co_return core::Issue{};
    }
    core::AsyncResult<core::ProviderResult<core::Comment>>
    get_comments(std::string) const override {
        co_return core::ProviderResult<core::Comment>{};
    }
    core::AsyncResult<core::Comment> add_comment(std::string, std::string) const override {
        co_return core::Comment{};
    }
    core::AsyncResult<std::vector<core::AssetMeta>>
    get_issue_attachments(std::string) const override {
        co_return std::vector<core::AssetMeta>{};
    }
    core::AsyncResult<core::Bytes> download_attachment(std::string, std::string) const override {
        co_return core::Bytes{};
    }
    core::AssetCapabilities asset_capabilities() const override { return m_caps; }
    core::AsyncResult<core::User> get_current_user() const override { co_return core::User{}; }

  private:
    std::string m_name;
    core::AssetCapabilities m_caps;
};

class FakeMessenger final : public core::MessengerProvider {
  public:
    // The name is fixed, so a ScriptedExecutor finds this object's script under the key "slack".
    std::string_view provider_name() const override { return "slack"; }
    core::AsyncResult<core::ProviderResult<core::Chat>>
    get_chats(core::ChatListRequest) const override {
        co_return core::ProviderResult<core::Chat>{};
    }
    core::AsyncResult<core::ProviderResult<core::ChatMessage>>
    get_messages(core::MessageListRequest) const override {
        co_return core::ProviderResult<core::ChatMessage>{};
    }
    core::AsyncResult<core::ProviderResult<core::ChatMessage>>
    search_messages(core::MessageSearchRequest) const override {
        co_return core::ProviderResult<core::ChatMessage>{};
    }
    core::AsyncResult<core::ChatMessage> send_message(core::SendMessageRequest) const override {
        co_return core::ChatMessage{};
    }
};

class FakeMeetingNotes final : public core::MeetingNotesProvider {
  public:
    std::string_view provider_name() const override { return "fireflies"; }
    core::AsyncResult<core::ProviderResult<core::MeetingNote>>
    get_meeting_notes(core::MeetingNotesFilter) const override {
        co_return core::ProviderResult<core::MeetingNote>{};
    }
    core::AsyncResult<core::MeetingTranscript> get_meeting_transcript(std::string) const override {
        co_return core::MeetingTranscript{};
    }
    core::AsyncResult<core::ProviderResult<core::MeetingNote>>
    search_meeting_notes(std::string, core::MeetingNotesFilter) const override {
        co_return core::ProviderResult<core::MeetingNote>{};
    }
};

// Answers each provider (by its name) with a scripted outcome, and records who was asked.
class ScriptedExecutor final : public mcp::LocalToolExecutor {
  public:
    using Answer = std::function<core::Result<mcp::RenderedOutput>()>;

    // A second script for the same provider replaces the first.
    void answer(std::string provider, Answer answer) {
        m_answers[std::move(provider)] = std::move(answer);
    }
    const std::vector<std::string>& asked() const { return m_asked; }

    // The tool's name and arguments are ignored here and in the two methods below: the outcome
    // follows from the provider's name alone.
    core::AsyncResult<mcp::RenderedOutput>
    execute_tool(std::string, codec::json::Value,
                 std::shared_ptr<core::Provider> p) const override {
        co_return reply(std::string(p->provider_name()));
    }
    core::AsyncResult<mcp::RenderedOutput>
    execute_meeting_tool(std::string, codec::json::Value,
                         std::shared_ptr<core::MeetingNotesProvider> p) const override {
        co_return reply(std::string(p->provider_name()));
    }
    core::AsyncResult<mcp::RenderedOutput>
    execute_messenger_tool(std::string, codec::json::Value,
                           std::shared_ptr<core::MessengerProvider> p) const override {
        co_return reply(std::string(p->provider_name()));
    }

  private:
    // The name is recorded before the lookup, so a provider without a script still shows up in
    // asked(), and one asked twice shows up twice.
    core::Result<mcp::RenderedOutput> reply(std::string provider) const {
        m_asked.push_back(provider);
        auto found = m_answers.find(provider);
        // No script means that the provider lacks the tool, so a test can simply leave declining
        // providers out.
        if (found == m_answers.end())
            return core::fail(core::CoreError::provider_unsupported(provider, "tool"));
        // The script runs on each call and builds a new result, so the same answer can be given
        // more than once.
        return found->second();
    }

    std::map<std::string, Answer> m_answers;
    // Mutable because the execute methods are const in the interface, yet each has to note the
    // provider it was given.
    mutable std::vector<std::string> m_asked;
};

} // namespace tavrel::testing
