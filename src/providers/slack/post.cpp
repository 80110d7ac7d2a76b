// Posting one message to a Slack conversation, at its top level or into a thread.
#include "providers/slack/operations.hpp"

namespace tavrel::providers::slack {

core::AsyncResult<core::ChatMessage> post_message(const SlackClient& client,
                                                  core::SendMessageRequest request) {
    if (!request.attachments.empty())
        co_return core::fail(
            core::CoreError::provider_unsupported("slack", "send_message attachments"));
    // Presence decides: an empty thread_id still names the thread.
    std::optional<std::string> thread = request.thread_id ? request.thread_id : request.reply_to_id;
    Params params = {{"channel", request.chat_id},
                     {"text", request.text},
                     {"unfurl_links", "false"},
                     {"unfurl_media", "false"}};
    if (thread)
        params.emplace_back("thread_ts", *thread);

    auto reply = co_await client.call_method<SlackPostMessageResponse>("chat.postMessage",
                                                                       std::move(params));
    if (!reply)
        co_return core::fail(std::move(reply).error());
    if (auto mapped = map_slack_error(reply->ok, std::move(reply->error)); !mapped)
        co_return core::fail(std::move(mapped).error());

    SlackMessage message;
    if (reply->message) {
        message = std::move(*reply->message);
    } else {
        message.ts = reply->ts.value_or("");
        message.text = request.text;
    }
    if (!message.thread_ts)
        message.thread_ts = std::move(thread);
    std::string chat_id = reply->channel ? std::move(*reply->channel) : std::move(request.chat_id);
    // Slack has stored the message by now: whatever the rendering meets (an author it cannot
    // name), the post is reported as made, so the agent does not post it twice.
    std::vector<SlackMessage> one;
    one.push_back(std::move(message));
    auto rendered = co_await client.render_messages(std::move(chat_id), std::move(one));
    if (!rendered)
        co_return core::fail(std::move(rendered).error());
    co_return std::move(rendered->front());
}

} // namespace tavrel::providers::slack
