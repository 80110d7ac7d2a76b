// The Fireflies client: the GraphQL request with its status and error rules, and the three
// meeting-notes operations.
#include "providers/fireflies/client.hpp"

#include "config/provider_sections.hpp"
#include "core/meeting.hpp"
#include "http/credential_gate.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "providers/fireflies/documents.hpp"
#include "providers/fireflies/log_target.hpp"
#include "providers/fireflies/mapping.hpp"

namespace tavrel::providers::fireflies {

namespace json = codec::json;

namespace {

// The bearer header is built here once and kept in the service description, so each request made
// through the frame carries the same key; a client for another key has to be a new client.
frame::Service fireflies_service(const std::string& api_key, std::chrono::milliseconds limit) {
    frame::Service service{
        std::string(k_log_target), "Fireflies", {{"Authorization", "Bearer " + api_key}}, limit};
    // The address is fixed: the provider's word tells the credential gate whose key it is.
    service.url_key = "fireflies";
    return service;
}

} // namespace

// The initialisers run in the order the fields are declared in the class, not in the order written
// here. The frame's service reads the member m_api_key, because the parameter of nearly the same
// name has already been moved from; declaring m_frame before m_api_key would read a string not yet
// constructed.
FirefliesClient::FirefliesClient(std::string api_key, FirefliesSettings settings)
    : m_api_key(std::move(api_key)), m_endpoint(std::move(settings.endpoint)),
      m_frame(fireflies_service(m_api_key, settings.time_limit)) {}

// Every operation reaches the service through here. The caller gets the body text only for a 2xx
// status, and graphql_request then decodes it. The document view is copied into the body before
// the first co_await, so it isn't read after a suspension.
core::AsyncResult<std::string> FirefliesClient::post(std::string_view document,
                                                     json::Value variables) const {
    json::Object body;
    body.append("query", std::string(document));
    body.append("variables", std::move(variables));
    log::debug(k_log_target, "fireflies graphql request", {{"url", http::redact_url(m_endpoint)}});
    // The gate is asked before the request exists, so a refusal ends as a configuration error with
    // nothing sent.
    if (auto refused = m_frame.gate().check(m_endpoint, m_frame.service().url_key))
        co_return core::fail(core::CoreError::config(std::move(refused->text)));
    // A key holding a line break would end the header early; nothing is sent.
    if (!frame::is_header_value(m_api_key))
        co_return core::fail(core::CoreError::network("builder error"));
    http::Request request = m_frame.request("POST", m_endpoint);
    frame::set_json_body(request, json::Value(std::move(body)));
    auto response = co_await m_frame.send_quietly(std::move(request));
    // No response at all: a timeout keeps its own kind, so callers can still tell it apart, while
    // other failures become network errors naming the redacted address.
    if (!response) {
        core::CoreError error = std::move(response).error();
        if (error.is(core::CoreError::Kind::Timeout))
            co_return core::fail(std::move(error));
        co_return core::fail(core::CoreError::network("error sending request for url (" +
                                                      http::redact_url(m_endpoint) +
                                                      "): " + error.message()));
    }
    // This test has to come before the general range test, which would otherwise report 401 as a
    // plain API error.
    if (response->status == 401)
        co_return core::fail(core::CoreError::unauthorized("Invalid Fireflies API key"));
    if (response->status < 200 || response->status > 299)
        co_return core::fail(core::CoreError::api(response->status, frame::error_text(*response)));
    co_return std::move(response->body);
}

// Messages "a" and "b" become "a; b". The status is fixed at 200 because post has already turned
// replies outside 2xx into errors, so these messages come from a reply that succeeded over HTTP.
core::CoreError FirefliesClient::joined_errors(const std::vector<GraphQLError>& errors) {
    std::string message;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0)
            message += "; ";
        message += errors[i].message;
    }
    return core::CoreError::api(200, log::quoted_excerpt(message));
}

// Shared end of the listing and the search, which differ only in their variables. Only items is
// filled in; the rest of the result keeps its defaults.
core::AsyncResult<core::ProviderResult<core::MeetingNote>>
FirefliesClient::list_notes(json::Value variables) const {
    auto data =
        co_await graphql_request<TranscriptsData>(k_get_transcripts_query, std::move(variables));
    if (!data)
        co_return core::fail(std::move(data).error());
    core::ProviderResult<core::MeetingNote> notes;
    notes.items = transcripts_to_meeting_notes(std::move(data->transcripts));
    co_return notes;
}

// A plain function, not a coroutine: the variables are built before it returns, so the pending
// operation holds no reference to the filter.
core::AsyncResult<core::ProviderResult<core::MeetingNote>>
FirefliesClient::get_meeting_notes(core::MeetingNotesFilter filter) const {
    return list_notes(build_transcript_variables(filter));
}

core::AsyncResult<core::ProviderResult<core::MeetingNote>>
FirefliesClient::search_meeting_notes(std::string query, core::MeetingNotesFilter filter) const {
    json::Value variables = build_transcript_variables(filter);
    // The query wins over the filter's keyword, in the keyword's place when it had one.
    variables.as_object().set("keyword", std::move(query));
    return list_notes(std::move(variables));
}

// The id is copied into the variables, not moved, because the not-found message below still needs
// it.
core::AsyncResult<core::MeetingTranscript>
FirefliesClient::get_meeting_transcript(std::string meeting_id) const {
    json::Object variables;
    variables.append("transcriptId", meeting_id);
    auto data = co_await graphql_request<TranscriptData>(k_get_transcript_query,
                                                         json::Value(std::move(variables)));
    if (!data)
        co_return core::fail(std::move(data).error());
    // A reply with data but a null transcript is an unknown meeting; a reply with an errors member
    // has already failed in graphql_request.
    if (!data->transcript)
        co_return core::fail(
            core::CoreError::not_found("Meeting transcript not found: " + meeting_id));
    co_return transcript_to_meeting_transcript(std::move(*data->transcript));
}

// The section is not read: the client runs on the default FirefliesSettings, with the fixed
// endpoint and the 30 second limit.
std::shared_ptr<core::MeetingNotesProvider> make_provider(const config::FirefliesConfig&,
                                                          std::string api_key) {
    return std::make_shared<FirefliesClient>(std::move(api_key));
}

} // namespace tavrel::providers::fireflies
