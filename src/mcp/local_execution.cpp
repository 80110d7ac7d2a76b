// Local tool execution: the providers of a call by the tool's category, tried in turn.
#include "mcp/local_execution.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "answer/format_options.hpp"
#include "answer/page_index.hpp"
#include "assets/call_cache.hpp"
#include "catalog/catalog.hpp"
#include "catalog/reference.hpp"
#include "codec/utf8.hpp"
#include "core/call_scope.hpp"
#include "core/call_stop.hpp"
#include "executor/argument_shape.hpp"
#include "executor/executor.hpp"
#include "executor/format_output.hpp"
#include "executor/try_providers.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"

namespace tavrel::mcp {
namespace {

LocalToolOutcome failed(std::string text, FailureKind kind) {
    return {ToolCallResult::error(std::move(text)), kind};
}

// The answer's rendering reads the call's deadline too: a list made when the time is spent is
// made in haste.
core::Result<RenderedOutput> render(core::Result<executor::ToolOutput> output,
                                    const answer::FormatOptions* options,
                                    const core::CallBounds& call) {
    if (!output)
        return core::fail(std::move(output).error());
    return executor::format_tool_output(std::move(*output), options, &call);
}

// The budget of the call's answer: the chunk it asks for with the tool's own `chunk` argument,
// within the cap of the agent that asked.
answer::FormatOptions answer_options(const codec::json::Value& arguments,
                                     const core::CallBounds& call) {
    answer::FormatOptions options;
    options.chunk = executor::requested_chunk(arguments);
    options.budget_chars = call.answer_cap().bytes;
    options.budget_lines = call.answer_cap().lines;
    return options;
}

// Whether the tool changes what its provider holds: the catalogue's access, by the exact name.
bool writes(std::string_view tool) {
    const catalog::ToolFacts* facts = catalog::find_tool_facts(tool);
    return facts != nullptr && !facts->read_only;
}

// Each call runs on the blocking pool (core::run_on_pool), provider and rendering alike: the
// replies it decodes and maps, a job log it searches, the texts it scans for links and the
// answer it renders and fits to its budget all take time that grows with what a service sent,
// which the loop's thread, reading and answering everything else, must not spend.
//
// One executor serves one session, and keeps the readings of its answers that came in chunks: a
// call that asks for a chunk is answered from the reading its first chunk came from, without a
// request, so the chunks of one answer hold every item exactly once. The plan the first answer
// made of the chunks is kept with the reading, so that a later chunk is rendered alone rather
// than planned again with all the others. A call that names no chunk reads anew, and a write of
// the session drops the readings it may have changed.
class DispatchExecutor final : public LocalToolExecutor {
  public:
    explicit DispatchExecutor(executor::ReadingCache::Limits readings)
        : m_readings(std::move(readings)) {}

    core::AsyncResult<RenderedOutput>
    execute_tool(std::string name, executor::JsonArguments arguments,
                 std::shared_ptr<core::Provider> provider) const override {
        return execute_tool_with_cache(std::move(name), arguments, std::move(provider), nullptr);
    }
    core::AsyncResult<RenderedOutput>
    execute_tool_with_cache(std::string name, executor::JsonArguments arguments,
                            std::shared_ptr<core::Provider> provider,
                            std::shared_ptr<assets::CallCache> cache) const override {
        const void* reader = provider.get();
        const Read read = [&name, &arguments, provider = std::move(provider),
                           cache = std::move(cache)]() {
            return executor::execute_tool(name, arguments, *provider, cache.get());
        };
        co_return co_await core::run_on_pool(run_tool(name, arguments, reader, read));
    }
    core::AsyncResult<RenderedOutput>
    execute_meeting_tool(std::string name, executor::JsonArguments arguments,
                         std::shared_ptr<core::MeetingNotesProvider> provider) const override {
        const void* reader = provider.get();
        const Read read = [&name, &arguments, provider = std::move(provider)]() {
            return executor::execute_meeting_tool(name, arguments, *provider);
        };
        co_return co_await core::run_on_pool(run_tool(name, arguments, reader, read));
    }
    core::AsyncResult<RenderedOutput>
    execute_messenger_tool(std::string name, executor::JsonArguments arguments,
                           std::shared_ptr<core::MessengerProvider> provider) const override {
        const void* reader = provider.get();
        const Read read = [&name, &arguments, provider = std::move(provider)]() {
            return executor::execute_messenger_tool(name, arguments, *provider);
        };
        co_return co_await core::run_on_pool(run_tool(name, arguments, reader, read));
    }

  private:
    using Read = std::function<core::AsyncResult<executor::ToolOutput>()>;

    // Reads through `read` (or takes the kept reading of a chunk asked for), then renders the
    // answer; `reader` names the provider that reads. The values are lent for the whole call.
    core::AsyncResult<RenderedOutput> run_tool(const std::string& name,
                                               executor::JsonArguments arguments,
                                               const void* reader, const Read& read) const {
        auto call = co_await core::this_call();
        answer::FormatOptions options = answer_options(arguments.value(), *call);
        // Dropped before the write runs: it may change the object whether it succeeds or not.
        if (writes(name)) {
            m_readings.drop_written(reader, arguments.value());
            co_return render(co_await read(), &options, *call);
        }
        // A kept reading answers with the plan its first answer made of the chunks.
        executor::ReadingCache::Kept kept;
        if (options.chunk)
            kept = m_readings.find_kept(executor::reading_key(reader, name, arguments));
        if (kept.output) {
            options.plans = std::move(kept.plans);
            co_return executor::format_shared_output(*kept.output, &options, call.get());
        }
        auto output = co_await read();
        if (!output)
            co_return render(std::move(output), &options, *call);
        options.plans = std::make_shared<answer::ChunkPlans>();
        // Rendered from where it is, so that a reading kept for its chunks is not copied first.
        core::Result<RenderedOutput> rendered =
            executor::format_kept_output(*output, &options, call.get());
        // The steps of a stopped call end where they are, with what they got to: none of it is
        // kept for the chunks that follow.
        if (call->stopped())
            co_return core::fail(core::call_stopped_error());
        // Only an answer that comes in chunks has follow-ups to serve. What it holds is
        // counted by the larger of what the call read and the answer's chunks at their size.
        if (rendered && *rendered) {
            const auto chunks = answer::chunk_count_of(**rendered);
            if (chunks && *chunks > 1)
                m_readings.keep(executor::reading_key(reader, name, arguments),
                                std::make_shared<const executor::ToolOutput>(std::move(*output)),
                                std::max(call->reply_bytes(), *chunks * (*rendered)->size()),
                                std::move(options.plans));
        }
        co_return rendered;
    }

    mutable executor::ReadingCache m_readings;
};

LocalToolOutcome rendered(RenderedOutput output) {
    // A chunk past the last was asked for: the answer says how many there are.
    if (!output && output.error().is_refusal(core::CoreError::Refusal::Arguments))
        return failed(output.error().message(), FailureKind::ToolFailed);
    if (!output)
        return failed("Format error: " + output.error().to_string(), FailureKind::ToolFailed);
    return {ToolCallResult::text(std::move(*output)), std::nullopt};
}

// Meeting-notes and messenger providers: any failure moves on to the next one; when none
// answered, the first failure that was no missing operation is the answer.
template <class ProviderPtr, class Call>
boost::asio::awaitable<LocalToolOutcome>
try_each(const std::vector<ProviderPtr>& providers, const std::string& name,
         executor::JsonArguments arguments, std::string_view failed_text,
         std::string_view none_text, const Call& call) {
    auto outcome = co_await executor::ask_each_provider(
        name, providers, failed_text,
        [&](const ProviderPtr& provider) { return call(name, arguments, provider); });
    if (outcome.answered())
        co_return rendered(std::move(*outcome.value));
    // Whether any provider ran the operation before failing decides what a retry elsewhere may
    // repeat.
    FailureKind kind = FailureKind::Unsupported;
    if (providers.empty())
        kind = FailureKind::NoProvider;
    else if (outcome.ran)
        kind = FailureKind::ToolFailed;
    else if (outcome.arguments_refused)
        kind = FailureKind::InvalidArguments;
    if (outcome.end == executor::ProvidersEnd::Failed)
        co_return failed(outcome.failure_text(), kind);
    co_return failed(std::string(none_text) + "'" + codec::utf8::excerpt(name) + "'", kind);
}

// The answer of a tool whose providers were all left out: each one's missing token, as the
// start-up warning names it; none when no provider was left out for want of one.
std::optional<LocalToolOutcome> left_out_answer(const std::vector<std::string>& missing) {
    if (missing.empty())
        return std::nullopt;
    std::string text;
    for (const auto& line : missing)
        text += (text.empty() ? "" : "\n") + line;
    return failed(std::move(text), FailureKind::NoProvider);
}

// What every provider that can serve the tool `name` of `category` (its row of the provider table)
// says of being left out for want of its token, in the table's order.
std::vector<std::string> missing_token_texts(const ContextRegistry& registry,
                                             catalog::ToolCategory category, std::string_view name,
                                             std::optional<std::string_view> context) {
    std::vector<std::string> texts;
    for (const auto& provider : catalog::provider_catalog()) {
        if (!catalog::serves(provider, category, name))
            continue;
        for (auto& text : registry.missing_token_texts_of(provider.display_name, context))
            texts.push_back(std::move(text));
    }
    return texts;
}

boost::asio::awaitable<LocalToolOutcome> run_in_call(const ContextRegistry& registry,
                                                     const ServerState& server, std::string name,
                                                     executor::JsonArguments args) {
    const LocalToolExecutor* executor = server.local_executor();
    const auto category = catalog::tool_category(name);

    // Named, not temporaries: every argument of a coroutine call must outlive its suspension.
    if (category == catalog::ToolCategory::MeetingNotes) {
        ContextRegistry::MeetingProviders providers;
        if (executor)
            providers = registry.meeting_providers();
        // A provider left out for want of its token would serve the tool: the answer says what
        // it lacks, not that no provider supports it.
        if (providers.empty())
            if (auto missing =
                    left_out_answer(missing_token_texts(registry, *category, name, std::nullopt)))
                co_return std::move(*missing);
        const auto call = [executor](const std::string& tool, executor::JsonArguments a,
                                     const std::shared_ptr<core::MeetingNotesProvider>& p) {
            return executor->execute_meeting_tool(tool, a, p);
        };
        auto outcome =
            co_await try_each(providers, name, args,
                              "Meeting provider failed: ", "No meeting provider supports ", call);
        co_return outcome;
    }
    if (category == catalog::ToolCategory::Messenger) {
        ContextRegistry::Messengers messengers;
        if (executor)
            messengers = registry.active_messengers();
        if (messengers.empty())
            if (auto missing = left_out_answer(
                    missing_token_texts(registry, *category, name, registry.get_active_context())))
                co_return std::move(*missing);
        const auto call = [executor](const std::string& tool, executor::JsonArguments a,
                                     const std::shared_ptr<core::MessengerProvider>& p) {
            return executor->execute_messenger_tool(tool, a, p);
        };
        auto outcome = co_await try_each(messengers, name, args, "Messenger provider failed: ",
                                         "No messenger provider supports ", call);
        co_return outcome;
    }

    // Copies of the handles: switching the context during the call does not change who is asked.
    const auto providers = registry.active_providers();
    if (providers.empty()) {
        // A provider that is configured but lacks its token is not "not configured".
        if (auto missing =
                left_out_answer(registry.missing_token_texts(registry.get_active_context())))
            co_return std::move(*missing);
        co_return failed("No providers configured", FailureKind::NoProvider);
    }
    if (!executor)
        co_return failed("No provider supports '" + codec::utf8::excerpt(name) + "'",
                         FailureKind::Unsupported);
    // Only for the tools that use it, and opened by the tool once its arguments are read: the
    // others would pay its clean-up for nothing, and a call refused for its arguments would wait
    // for a lock another process holds. Every setting is at its default, for the cache is the
    // asset tools' own.
    std::shared_ptr<assets::CallCache> cache;
    if (executor::uses_attachment_cache(name))
        cache = std::make_shared<assets::CallCache>(assets::AssetCacheSettings{},
                                                    registry.get_active_context());
    const auto call = [executor, &name, &args,
                       &cache](const std::shared_ptr<core::Provider>& provider) {
        return executor->execute_tool_with_cache(name, args, provider, cache);
    };
    auto outcome = co_await executor::try_providers(name, providers, call);
    switch (outcome.end) {
    case executor::ProvidersEnd::Answered:
        co_return rendered(std::move(*outcome.value));
    case executor::ProvidersEnd::NoProviders:
        co_return failed(outcome.failure_text(), FailureKind::NoProvider);
    case executor::ProvidersEnd::AllDeclined:
        co_return failed(outcome.failure_text(), outcome.arguments_refused
                                                     ? FailureKind::InvalidArguments
                                                     : FailureKind::Unsupported);
    case executor::ProvidersEnd::Failed:
        break;
    }
    // Arguments that did not read reached no operation.
    co_return failed(outcome.failure_text(), outcome.arguments_refused
                                                 ? FailureKind::InvalidArguments
                                                 : FailureKind::ToolFailed);
}

// Arguments this long are built beside the loop: their parse grows with them.
constexpr std::size_t k_arguments_built_here = 64 * 1024;

// Arguments this long are read by their tool's shape: what no reader takes is checked, not built.
constexpr std::size_t k_arguments_shaped = 64 * 1024;

// The shape the arguments are read by: none for short ones, which are built whole, as every
// reader has always seen them; only long ones are read by the catalogue's shape, so that a name
// a reader takes and the shape lacks can cost no ordinary call its value.
const codec::json::ReadShape* arguments_read_shape(const std::string& name,
                                                   const CallArguments& arguments) {
    if (arguments.empty() || arguments.text().size() < k_arguments_shaped)
        return nullptr;
    return executor::arguments_shape(name);
}

// What of the arguments' text the tool reads, built (null for none), and the array form's count
// of elements. A parse the call's stop ended is the call's stop.
core::Result<codec::json::ReadByPlace> read_arguments(const std::string& name,
                                                      const CallArguments& arguments) {
    if (arguments.empty())
        return codec::json::ReadByPlace{};
    // The array form is read by place: the elements past the places of the records are counted,
    // never built.
    const codec::json::ReadShape* shape = arguments_read_shape(name, arguments);
    auto built = parse_json_text_by_place(arguments.text(), core::call_stop_flag(), shape);
    if (!built)
        return core::fail(core::call_stopped_error());
    return std::move(*built);
}

boost::asio::awaitable<core::Result<codec::json::ReadByPlace>>
read_arguments_on_pool(const std::string& name, const CallArguments& arguments) {
    co_return read_arguments(name, arguments);
}

boost::asio::awaitable<LocalToolOutcome> run_shaped(const ContextRegistry& registry,
                                                    const ServerState& server, std::string name,
                                                    const CallArguments& arguments) {
    // Checked when the line was read: only the call's stop can end this parse early, and a
    // stopped call is answered by nobody.
    // Not a conditional expression: GCC 12 destroys what one that awaits makes twice.
    core::Result<codec::json::ReadByPlace> built = codec::json::ReadByPlace{};
    if (arguments.text().size() < k_arguments_built_here)
        built = read_arguments(name, arguments);
    else
        built = co_await core::run_on_pool(read_arguments_on_pool(name, arguments));
    if (!built)
        co_return failed(built.error().message(), FailureKind::ToolFailed);
    const codec::json::ReadShape* shape = arguments_read_shape(name, arguments);
    co_return co_await run_in_call(registry, server, std::move(name),
                                   executor::JsonArguments(built->value, built->elements, shape));
}

} // namespace

boost::asio::awaitable<LocalToolOutcome> run_local_tool(const ContextRegistry& registry,
                                                        const ServerState& server, std::string name,
                                                        const CallArguments& arguments) {
    // One deadline from here until the answer is made, read by every walk over pages of the call
    // and by the rendering of its answer (a call begun earlier keeps its own).
    co_return co_await core::run_within(begin_call(server),
                                        run_shaped(registry, server, std::move(name), arguments));
}

std::shared_ptr<core::CallBounds> begin_call(const ServerState& server) {
    core::CallLimits limits;
    limits.answer = server.answer_cap();
    return std::make_shared<core::CallBounds>(std::move(limits));
}

std::shared_ptr<const LocalToolExecutor>
dispatch_executor(executor::ReadingCache::Limits readings) {
    return std::make_shared<const DispatchExecutor>(std::move(readings));
}

boost::asio::awaitable<ToolCallResult> execute_local_tool(const ContextRegistry& registry,
                                                          const ServerState& server,
                                                          std::string name,
                                                          const CallArguments& arguments) {
    auto outcome = co_await run_local_tool(registry, server, std::move(name), arguments);
    co_return std::move(outcome.result);
}

} // namespace tavrel::mcp
