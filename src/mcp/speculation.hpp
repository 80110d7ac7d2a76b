// Speculative prefetch: the dispatcher a prefetch runs through, the prefetch task, the session's
// speculator with its running tasks and kept results, and the step every successful tools/call
// passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "codec/json.hpp"
#include "pipeline/adaptive_config.hpp"
#include "pipeline/follow_up.hpp"

namespace tavrel::pipeline {
class LayeredSession;
}

namespace tavrel::mcp {

// Why one dispatch gave no result.
struct DispatcherError {
    enum class Kind : std::uint8_t { Rejected, Io, TimedOut };
    Kind kind = Kind::Io;
    std::string text;

    [[nodiscard]] static DispatcherError rejected(std::string text) {
        return {Kind::Rejected, std::move(text)};
    }
    [[nodiscard]] static DispatcherError io(std::string text) {
        return {Kind::Io, std::move(text)};
    }
    [[nodiscard]] static DispatcherError timed_out() { return {Kind::TimedOut, {}}; }
    // "dispatcher rejected: {}", "dispatcher I/O: {}", "dispatcher timed out (host-level)".
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const DispatcherError&, const DispatcherError&) = default;
};

using DispatchResult = tl::expected<std::string, DispatcherError>;

// Runs one tool call for a prefetch. Calls may overlap; every failure is a DispatcherError.
class ToolDispatcher {
  public:
    virtual ~ToolDispatcher() = default;
    virtual boost::asio::awaitable<DispatchResult> dispatch(std::string tool,
                                                            codec::json::Value arguments) = 0;
};

enum class SkipReason : std::uint8_t { host_saturated, max_parallel_reached, not_speculatable };
// The reason's name, as written here.
[[nodiscard]] std::string_view skip_reason_text(SkipReason reason);

struct PrefetchDone {
    std::string tool;
    std::string text;
    codec::json::Value arguments;
    std::uint32_t predicted_cost_tokens = 0;
};
struct PrefetchFailed {
    std::string tool;
    DispatcherError error;
};
struct PrefetchSkipped {
    std::string tool;
    SkipReason reason = SkipReason::not_speculatable;
};
using PrefetchOutcome = std::variant<PrefetchDone, PrefetchFailed, PrefetchSkipped>;

// Running prefetches per rate-limit host, shared by the step (which counts a task in) and the
// tasks (which count themselves out). Held only for a lookup and a change, never across a wait.
struct HostSlots {
    std::mutex mutex;
    std::map<std::string, std::uint32_t, std::less<>> in_flight;
};

// One prefetch: the call through the dispatcher (no time limit of its own), then the host slot
// given back when `respect_rate_limits` and `host` say the step took one, whatever the answer.
[[nodiscard]] boost::asio::awaitable<PrefetchOutcome>
run_prefetch_task(std::shared_ptr<ToolDispatcher> dispatcher, std::string tool,
                  codec::json::Value arguments, std::optional<std::string> host,
                  bool respect_rate_limits, std::shared_ptr<HostSlots> slots,
                  std::uint32_t predicted_cost_tokens);

// The prefetch machinery of one session: its dispatcher and limits, the prefetch tasks still
// running, and the results that will answer the agent's next calls. Used on the executor it was
// built with (the server's own thread), where its tasks run too.
class Speculator {
  public:
    // At most this many results are kept, and at most this many bytes of them; the oldest go
    // first, and a result larger than the byte bound is never kept.
    static constexpr std::size_t k_max_kept_results = 16;
    static constexpr std::size_t k_max_kept_bytes = 4u << 20;

    Speculator(boost::asio::any_io_executor executor, std::shared_ptr<ToolDispatcher> dispatcher,
               std::uint32_t max_per_host, pipeline::EnrichmentConfig config);
    ~Speculator();
    Speculator(const Speculator&) = delete;
    Speculator& operator=(const Speculator&) = delete;

    [[nodiscard]] const pipeline::EnrichmentConfig& config() const;
    [[nodiscard]] std::uint32_t max_per_host() const;
    [[nodiscard]] const std::shared_ptr<HostSlots>& host_slots() const;
    // Tasks started and not yet taken (running, or finished and waiting to be taken).
    [[nodiscard]] std::size_t pending_tasks() const;

    // Starts one prefetch task for the request. Nothing starts once the speculator has stopped.
    void start_task(const pipeline::PrefetchRequest& request);
    // A finished task: its outcome, or the text of the exception or cancellation that ended it.
    using Finished = std::variant<PrefetchOutcome, std::string>;
    // The next finished task, without waiting.
    [[nodiscard]] std::optional<Finished> take_finished();
    // The next finished task, waiting until `deadline` at most; nothing when the time ran out
    // or no task is left.
    [[nodiscard]] boost::asio::awaitable<std::optional<Finished>>
    wait_finished(std::chrono::steady_clock::time_point deadline);

    // Keeps a prefetched result for the call it answers (tool and arguments, byte for byte).
    void keep_result(const PrefetchDone& done);
    // The kept result of exactly this call, taken out: each answers one call.
    [[nodiscard]] std::optional<std::string> take_result(std::string_view tool,
                                                         const codec::json::Value* arguments);
    // Something may have changed: every kept result is dropped.
    void drop_results();
    [[nodiscard]] std::size_t kept_results() const;

    // The session ends: running tasks are cancelled, their outcomes dropped, the kept results
    // dropped, and no task starts again.
    void stop();
    [[nodiscard]] bool stopped() const;

    // One speculation step at a time: waits for the steps before it.
    [[nodiscard]] boost::asio::awaitable<void> lock();
    void unlock();

  private:
    struct State;
    // A task the session's end overtook before it began never reaches the dispatcher.
    static boost::asio::awaitable<PrefetchOutcome>
    run_unless_stopped(std::shared_ptr<State> state, pipeline::PrefetchRequest request);

    std::shared_ptr<State> m_state;
};

// After a successful tools/call: plans the follow-ups of `tool` from `result` (the first text
// item as a JSON string, or null), runs them through the session's speculator within its limits,
// waits for them up to `prefetch_timeout_ms`, hands every finished result to the session's
// pipeline, and returns the note naming what was prefetched (empty when nothing was). Never
// fails. `speculator` is the session's slot, null while it is empty.
[[nodiscard]] boost::asio::awaitable<std::string>
run_with_speculation(std::string tool, codec::json::Value result,
                     std::shared_ptr<pipeline::LayeredSession> session,
                     std::shared_ptr<Speculator> speculator);

// "{tool}({first text argument, cut after 40 bytes with …})" as the note names a prefetch.
[[nodiscard]] std::string prefetch_label(std::string_view tool,
                                         const codec::json::Value& arguments);

} // namespace tavrel::mcp
