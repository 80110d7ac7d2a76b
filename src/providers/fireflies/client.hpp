// The Fireflies provider: the meeting-transcript service's GraphQL API as a MeetingNotesProvider.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/provider.hpp"
#include "providers/fireflies/log_target.hpp"
#include "providers/fireflies/records.hpp"
#include "providers/frame/http_frame.hpp"

namespace tavrel::config {
struct FirefliesConfig;
} // namespace tavrel::config

namespace tavrel::providers::fireflies {

// The service's public GraphQL endpoint; the configuration has no say in it.
inline constexpr std::string_view k_graphql_endpoint = "https://api.fireflies.ai/graphql";

struct FirefliesSettings {
    std::string endpoint = std::string(k_graphql_endpoint);
    // The limit of each request, so a peer that stops answering holds no tool call for long.
    std::chrono::milliseconds time_limit{30000};
};

class FirefliesClient final : public core::MeetingNotesProvider {
  public:
    explicit FirefliesClient(std::string api_key, FirefliesSettings settings = {});

    [[nodiscard]] const std::string& endpoint() const { return m_endpoint; }

    [[nodiscard]] std::string_view provider_name() const override { return "fireflies"; }
    core::AsyncResult<core::ProviderResult<core::MeetingNote>>
    get_meeting_notes(core::MeetingNotesFilter filter) const override;
    core::AsyncResult<core::MeetingTranscript>
    get_meeting_transcript(std::string meeting_id) const override;
    core::AsyncResult<core::ProviderResult<core::MeetingNote>>
    search_meeting_notes(std::string query, core::MeetingNotesFilter filter) const override;

    // One POST of {"query", "variables"}, its payload read as P: 401 Unauthorized "Invalid
    // Fireflies API key", any other status outside 2xx Api with the body's short excerpt, a reply
    // that does not decode InvalidData "error decoding response body", an `errors` member Api 200
    // with the messages joined by "; " (cut to a short excerpt), no `data` InvalidData "Fireflies
    // API returned no data".
    template <class P>
    core::AsyncResult<P> graphql_request(std::string_view document,
                                         codec::json::Value variables) const {
        auto body = co_await post(document, std::move(variables));
        if (!body)
            co_return core::fail(std::move(body).error());
        auto reply =
            frame::read_reply<GraphQLResponse<P>>(*body, k_log_target, [](std::string_view) {
                return core::CoreError::invalid_data("error decoding response body");
            });
        if (!reply)
            co_return core::fail(std::move(reply).error());
        if (reply->errors)
            co_return core::fail(joined_errors(*reply->errors));
        if (!reply->data)
            co_return core::fail(core::CoreError::invalid_data("Fireflies API returned no data"));
        co_return std::move(*reply->data);
    }

  private:
    // The request sent and its status judged; the body of a success.
    core::AsyncResult<std::string> post(std::string_view document,
                                        codec::json::Value variables) const;
    static core::CoreError joined_errors(const std::vector<GraphQLError>& errors);
    core::AsyncResult<core::ProviderResult<core::MeetingNote>>
    list_notes(codec::json::Value variables) const;

    std::string m_api_key;
    std::string m_endpoint;
    frame::HttpFrame m_frame;
};

[[nodiscard]] std::shared_ptr<core::MeetingNotesProvider>
make_provider(const config::FirefliesConfig& section, std::string api_key);

} // namespace tavrel::providers::fireflies
