// The speculation step, its prefetch tasks and the speculator that holds them.
#include "mcp/speculation.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "codec/record.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "pipeline/session.hpp"

namespace tavrel::mcp {

namespace asio = boost::asio;
namespace json = codec::json;

namespace {

// Label texts longer than this are cut.
constexpr std::size_t k_label_value_bytes = 40;

// The one speculation step allowed at a time: a channel holding at most one token.
using StepGate = asio::experimental::channel<void(boost::system::error_code)>;

// Rethrows the stored exception, because its type and message can only be read inside a catch
// block. The pointer must not be null; start_task's completion checks that before it calls here.
std::string ended_task_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Gives a task's host slot back however the task ends: a failing dispatcher must not leave its
// host counted as busy for the rest of the session.
class HostSlotRelease {
  public:
    // Decides once whether a slot has to be returned, by the same test take_host_slot uses to take
    // one: limits respected and a host present. A null m_slots then means there is nothing to give
    // back. m_host reads m_slots, so the two members must stay declared in this order.
    HostSlotRelease(std::shared_ptr<HostSlots> slots, const std::optional<std::string>& host,
                    bool respect_rate_limits)
        : m_slots(respect_rate_limits && host ? std::move(slots) : nullptr),
          m_host(m_slots ? *host : std::string()) {}
    ~HostSlotRelease() {
        if (!m_slots)
            return;
        const std::lock_guard lock(m_slots->mutex);
        const auto it = m_slots->in_flight.find(m_host);
        if (it == m_slots->in_flight.end())
            return;
        // The last task of a host removes the entry instead of leaving a zero, so the map doesn't
        // grow with hosts that have gone idle. A count of 2 becomes 1, and the next release erases
        // it.
        if (it->second <= 1)
            m_slots->in_flight.erase(it);
        else
            --it->second;
    }
    // A copy would give the same slot back twice.
    HostSlotRelease(const HostSlotRelease&) = delete;
    HostSlotRelease& operator=(const HostSlotRelease&) = delete;

  private:
    std::shared_ptr<HostSlots> m_slots;
    std::string m_host;
};

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // The text is longer than the limit here, so text[cut] is in range and is the first byte that
    // would be dropped.
    std::size_t cut = limit;
    // UTF-8 continuation bytes have the form 10xxxxxx; stepping back over them stops at the byte
    // that starts the character. With a limit of 40 and a two-byte character at bytes 39 and 40,
    // the cut moves to 39 and the whole character is left out.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

} // namespace

std::string DispatcherError::to_string() const {
    switch (kind) {
    case Kind::Rejected:
        return "dispatcher rejected: " + text;
    case Kind::Io:
        return "dispatcher I/O: " + text;
    // A timeout carries no text, so it leaves the switch for the fixed message below.
    case Kind::TimedOut:
        break;
    }
    return "dispatcher timed out (host-level)";
}

constexpr auto enum_of(codec::Tag<SkipReason>) {
    using E = SkipReason;
    return codec::enumeration<E>("SkipReason", codec::entry(E::host_saturated, "host_saturated"),
                                 codec::entry(E::max_parallel_reached, "max_parallel_reached"),
                                 codec::entry(E::not_speculatable, "not_speculatable"));
}

std::string_view skip_reason_text(SkipReason reason) {
    return codec::enum_text(reason);
}

// Takes its arguments by value, since the coroutine frame must own them while the dispatch is
// suspended. Ends in PrefetchDone or PrefetchFailed, not PrefetchSkipped; an exception from the
// dispatcher passes through to the completion in start_task, after the host slot has been
// released.
asio::awaitable<PrefetchOutcome>
run_prefetch_task(std::shared_ptr<ToolDispatcher> dispatcher, std::string tool,
                  json::Value arguments, std::optional<std::string> host, bool respect_rate_limits,
                  std::shared_ptr<HostSlots> slots, std::uint32_t predicted_cost_tokens) {
    // A task the session's end cancelled before it began never reaches the dispatcher.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
        co_return PrefetchFailed{std::move(tool), DispatcherError::rejected("the session ended")};
    // Declared outside the block so that the answer survives it, while the slot is given back as
    // soon as the dispatch is over and before the outcome reaches the step.
    DispatchResult answer;
    {
        const HostSlotRelease release(std::move(slots), host, respect_rate_limits);
        // Both arguments are copied into the call, because the outcome below still needs them: the
        // tool for its label, the arguments for the id under which the result is kept.
        answer = co_await dispatcher->dispatch(tool, arguments);
    }
    if (!answer)
        co_return PrefetchFailed{std::move(tool), std::move(answer.error())};
    co_return PrefetchDone{std::move(tool), std::move(*answer), std::move(arguments),
                           predicted_cost_tokens};
}

// ---------------------------------------------------------------------------------------------
// The speculator

struct Speculator::State {
    // The gate's capacity of 1 is what makes it a lock: the first send fits in the buffer, and a
    // second waits until unlock takes the token out.
    State(asio::any_io_executor executor, std::shared_ptr<ToolDispatcher> dispatcher,
          std::uint32_t max_per_host, pipeline::EnrichmentConfig config)
        : executor(executor), dispatcher(std::move(dispatcher)), max_per_host(max_per_host),
          config(config), wake(executor), gate(executor, 1) {}

    asio::any_io_executor executor;
    std::shared_ptr<ToolDispatcher> dispatcher;
    std::uint32_t max_per_host;
    pipeline::EnrichmentConfig config;
    std::shared_ptr<HostSlots> slots = std::make_shared<HostSlots>();

    // Tasks started whose completion handler has not run yet. The handler lowers this and, unless
    // stopped, adds to `finished` in the same go, so pending_tasks doesn't dip between the two.
    std::size_t running = 0;
    std::deque<Finished> finished;
    // Cancelled whenever a task ends, so that a waiting step looks again.
    asio::steady_timer wake;
    // The cancellation of each running task, by task number; entries of ended tasks are let go
    // outside their own completion.
    std::map<std::uint64_t, std::unique_ptr<asio::cancellation_signal>> cancels;
    // Numbers of tasks whose completion has run but whose signals are still in `cancels`, waiting
    // for release_ended.
    std::vector<std::uint64_t> ended;
    std::uint64_t next_task = 0;
    bool stopped = false;
    StepGate gate;

    // Call id and text, oldest first.
    std::deque<std::pair<std::string, std::string>> kept;
    // The sum of the text sizes in `kept`, call ids not counted. Whatever adds or removes an entry
    // must adjust this too, or the byte bound in keep_result drifts.
    std::size_t kept_bytes = 0;

    // Called from start_task and stop, not from a completion handler, so a task's signal isn't
    // destroyed while its own completion is still running.
    void release_ended() {
        for (std::uint64_t id : ended)
            cancels.erase(id);
        ended.clear();
    }
};

Speculator::Speculator(asio::any_io_executor executor, std::shared_ptr<ToolDispatcher> dispatcher,
                       std::uint32_t max_per_host, pipeline::EnrichmentConfig config)
    : m_state(std::make_shared<State>(std::move(executor), std::move(dispatcher), max_per_host,
                                      config)) {}

// Coroutines and completion handlers hold their own reference to State, so tasks that end after
// this still find it valid, see `stopped` and drop their outcome.
Speculator::~Speculator() {
    stop();
}

const pipeline::EnrichmentConfig& Speculator::config() const {
    return m_state->config;
}

std::uint32_t Speculator::max_per_host() const {
    return m_state->max_per_host;
}

const std::shared_ptr<HostSlots>& Speculator::host_slots() const {
    return m_state->slots;
}

std::size_t Speculator::pending_tasks() const {
    return m_state->running + m_state->finished.size();
}

// Spawns the task with its own cancellation signal and returns without waiting. The completion
// handler files the outcome in `finished`, where take_finished and wait_finished pick it up. When
// a host limit applies, the slot must already have been taken by take_host_slot; this method
// doesn't count it.
void Speculator::start_task(const pipeline::PrefetchRequest& request) {
    State& state = *m_state;
    if (state.stopped)
        return;
    state.release_ended();
    const std::uint64_t id = state.next_task++;
    auto& cancel = state.cancels[id];
    // Held by pointer, so the signal keeps its address while the map changes; the spawned task
    // refers to it through its slot.
    cancel = std::make_unique<asio::cancellation_signal>();
    // Counted before the spawn, so that the decrement in the completion has its match however soon
    // the task ends.
    ++state.running;
    asio::co_spawn(state.executor, run_unless_stopped(m_state, request),
                   asio::bind_cancellation_slot(
                       cancel->slot(),
                       [shared = m_state, id](std::exception_ptr error, PrefetchOutcome outcome) {
                           State& s = *shared;
                           --s.running;
                           s.ended.push_back(id);
                           // stop has already cleared the results, so a late outcome must not be
                           // filed again. The running count above is lowered all the same.
                           if (s.stopped)
                               return;
                           // An exception that left the coroutine, a cancellation included,
                           // arrives here as a pointer. Only its text is filed, so the tool's name
                           // is lost on this path.
                           if (error)
                               s.finished.emplace_back(ended_task_text(error));
                           else
                               s.finished.emplace_back(std::move(outcome));
                           s.wake.cancel();
                       }));
}

// Static, with State passed by value, so the coroutine doesn't depend on the Speculator object
// still existing when it is resumed.
asio::awaitable<PrefetchOutcome> Speculator::run_unless_stopped(std::shared_ptr<State> state,
                                                                pipeline::PrefetchRequest request) {
    if (state->stopped)
        co_return PrefetchFailed{std::move(request.tool),
                                 DispatcherError::rejected("the session ended")};
    co_return co_await run_prefetch_task(
        state->dispatcher, std::move(request.tool), std::move(request.arguments),
        std::move(request.rate_limit_host), state->config.respect_rate_limits, state->slots,
        request.predicted_cost_tokens);
}

std::optional<Speculator::Finished> Speculator::take_finished() {
    State& state = *m_state;
    if (state.finished.empty())
        return std::nullopt;
    Finished next = std::move(state.finished.front());
    state.finished.pop_front();
    return next;
}

asio::awaitable<std::optional<Speculator::Finished>>
Speculator::wait_finished(std::chrono::steady_clock::time_point deadline) {
    const std::shared_ptr<State> state = m_state;
    for (;;) {
        // Looked at before the deadline, so a result that is already there is returned even when
        // the time has run out.
        if (auto next = take_finished())
            co_return next;
        // With no task running, nothing could file a result any more, and waiting for the deadline
        // would be pointless.
        if (state->running == 0 || std::chrono::steady_clock::now() >= deadline)
            co_return std::nullopt;
        // Setting the expiry cancels any wait pending on the same timer, so there may be only one
        // waiter at a time; the step gate sees to that.
        state->wake.expires_at(deadline);
        // Woken early by a task that ended, or at the deadline: either way, look again.
        (void)co_await state->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

void Speculator::keep_result(const PrefetchDone& done) {
    State& state = *m_state;
    if (state.stopped)
        return;
    std::string id = pipeline::prefetch_call_id(done.tool, done.arguments);
    // An older result of the same call goes first, even when the new one turns out too large to
    // keep. A repeated call therefore has at most one entry, and it counts as the newest.
    for (auto it = state.kept.begin(); it != state.kept.end(); ++it) {
        if (it->first == id) {
            state.kept_bytes -= it->second.size();
            state.kept.erase(it);
            break;
        }
    }
    if (done.text.size() > k_max_kept_bytes)
        return;
    state.kept_bytes += done.text.size();
    state.kept.emplace_back(std::move(id), done.text);
    // The new text alone fits the byte bound, so this loop stops before it removes it. Three
    // results of 1.5 MiB make 4.5 MiB, over the 4 MiB bound; dropping the oldest leaves 3 MiB.
    while (state.kept.size() > k_max_kept_results || state.kept_bytes > k_max_kept_bytes) {
        state.kept_bytes -= state.kept.front().second.size();
        state.kept.pop_front();
    }
}

std::optional<std::string> Speculator::take_result(std::string_view tool,
                                                   const json::Value* arguments) {
    State& state = *m_state;
    if (arguments == nullptr || state.kept.empty())
        return std::nullopt;
    // Must be built by the same function as in keep_result, since the ids are compared as plain
    // text.
    const std::string id = pipeline::prefetch_call_id(tool, *arguments);
    for (auto it = state.kept.begin(); it != state.kept.end(); ++it) {
        if (it->first != id)
            continue;
        // The text is moved out before the entry is erased, and its size is then read from the
        // moved copy, because the entry's own string no longer has a dependable length.
        std::string text = std::move(it->second);
        state.kept_bytes -= text.size();
        state.kept.erase(it);
        return text;
    }
    return std::nullopt;
}

void Speculator::drop_results() {
    m_state->kept.clear();
    m_state->kept_bytes = 0;
}

std::size_t Speculator::kept_results() const {
    return m_state->kept.size();
}

void Speculator::stop() {
    State& state = *m_state;
    if (state.stopped)
        return;
    // Set before the signals are emitted, so that a completion running as a result already sees it
    // and drops its outcome. A second call returns above.
    state.stopped = true;
    state.release_ended();
    // Completions only append to `ended` and leave this map alone, so the iteration stays valid
    // even if one runs during emit. Tasks that had already ended were removed just before and get
    // no signal.
    for (auto& [id, cancel] : state.cancels)
        cancel->emit(asio::cancellation_type::terminal);
    state.finished.clear();
    drop_results();
    state.wake.cancel();
}

bool Speculator::stopped() const {
    return m_state->stopped;
}

asio::awaitable<void> Speculator::lock() {
    const std::shared_ptr<State> state = m_state;
    (void)co_await state->gate.async_send(boost::system::error_code{},
                                          asio::experimental::as_tuple(asio::use_awaitable));
}

// Takes the token out without waiting, which lets the next queued lock go on.
void Speculator::unlock() {
    (void)m_state->gate.try_receive([](boost::system::error_code) {});
}

// ---------------------------------------------------------------------------------------------
// The step

std::string prefetch_label(std::string_view tool, const json::Value& arguments) {
    std::string value;
    if (arguments.is_object()) {
        // The first string member in the object's order supplies the text; other types are passed
        // over. A tool `read` with {"limit": 5, "path": "a.txt"} gives read(a.txt), and with no
        // string argument it gives read().
        for (const auto& member : arguments.as_object()) {
            if (!member.value.is_string())
                continue;
            const std::string& text = member.value.as_string();
            value = std::string(utf8_prefix(text, k_label_value_bytes));
            if (value.size() < text.size())
                value += "\xE2\x80\xA6";
            break;
        }
    }
    std::string label(tool);
    label += '(';
    label += value;
    label += ')';
    return label;
}

namespace {

// Gives the gate back on each way out of the step, early returns and exceptions alike. Without it,
// one forgotten path would block all later steps of the session.
class StepUnlock {
  public:
    explicit StepUnlock(Speculator& speculator) : m_speculator(speculator) {}
    ~StepUnlock() { m_speculator.unlock(); }
    StepUnlock(const StepUnlock&) = delete;
    StepUnlock& operator=(const StepUnlock&) = delete;

  private:
    Speculator& m_speculator;
};

void store_prefetched(pipeline::LayeredSession& session, const PrefetchDone& done) {
    session.process_prefetched_result(
        {done.tool, done.arguments, done.text, done.predicted_cost_tokens});
}

// Counts the request in against its host, or says why it may not run now.
std::optional<SkipReason> take_host_slot(Speculator& speculator,
                                         const pipeline::PrefetchRequest& request) {
    // Without a limit or a host nothing is counted, and HostSlotRelease applies the same test, so
    // the two must change together.
    if (!speculator.config().respect_rate_limits || !request.rate_limit_host)
        return std::nullopt;
    // Answered before the map is touched, because the lookup below would otherwise leave a zero
    // entry that no task removes.
    if (speculator.max_per_host() == 0)
        return SkipReason::host_saturated;
    HostSlots& slots = *speculator.host_slots();
    const std::lock_guard lock(slots.mutex);
    // A host seen for the first time starts at zero. With a limit of 2, two requests raise the
    // count to 1 and 2, and a third is refused until a task ends.
    std::uint32_t& count = slots.in_flight[*request.rate_limit_host];
    if (count >= speculator.max_per_host())
        return SkipReason::host_saturated;
    ++count;
    return std::nullopt;
}

void log_still_pending(std::size_t pending) {
    log::debug(log::targets::mcp_speculation, "prefetch_timeout_ms reached with " +
                                                  std::to_string(pending) + " tasks still pending");
}

} // namespace

// Runs in phases under the step gate: hand over late results, plan, start what the limits allow,
// collect until the deadline, then store and name the results. Parameters are held by value so
// session and speculator outlive the waits.
asio::awaitable<std::string> run_with_speculation(std::string tool, json::Value result,
                                                  std::shared_ptr<pipeline::LayeredSession> session,
                                                  std::shared_ptr<Speculator> speculator) {
    if (!session || !session->config()->enrichment.enabled || !speculator)
        co_return std::string();
    co_await speculator->lock();
    const StepUnlock unlock(*speculator);
    const pipeline::EnrichmentConfig& settings = speculator->config();
    // Checked after the gate was obtained, since the session may have ended while this step was
    // waiting for it.
    if (!settings.enabled || speculator->stopped())
        co_return std::string();

    // Late results of earlier steps: into the pipeline, and nothing more.
    while (auto late = speculator->take_finished()) {
        if (auto* outcome = std::get_if<PrefetchOutcome>(&*late))
            if (auto* done = std::get_if<PrefetchDone>(outcome))
                store_prefetched(*session, *done);
    }

    const pipeline::AdaptiveConfig& config = *session->config();
    const std::vector<pipeline::PrefetchRequest> plan =
        pipeline::plan_follow_ups(tool, result, session->recent_tool_names(), config.tools,
                                  config.enrichment.prefetch_budget_tokens);
    if (plan.empty())
        co_return std::string();

    std::vector<PrefetchOutcome> outcomes;
    std::vector<SkipReason> skipped;
    std::uint32_t dispatched = 0;
    for (const auto& request : plan) {
        std::optional<SkipReason> skip;
        // Tested before the host, so a request over the parallel limit takes no slot. Skipped
        // requests don't count as dispatched: with a limit of 2, if the first of three is refused
        // by its host, the other two may still run.
        if (dispatched >= settings.max_parallel_prefetches)
            skip = SkipReason::max_parallel_reached;
        else
            skip = take_host_slot(*speculator, request);
        if (skip) {
            skipped.push_back(*skip);
            continue;
        }
        speculator->start_task(request);
        ++dispatched;
    }
    session->count_prefetches(dispatched);
    for (SkipReason reason : skipped)
        log::debug(log::targets::mcp_speculation,
                   "prefetch skipped: " + std::string(skip_reason_text(reason)));

    // Fixed once: tasks still running at the deadline are left to finish and be reaped later.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.prefetch_timeout_ms);
    while (speculator->pending_tasks() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log_still_pending(speculator->pending_tasks());
            break;
        }
        auto next = co_await speculator->wait_finished(deadline);
        if (!next) {
            // Nothing left pending means the wait ended for want of tasks, not of time, so no
            // timeout is logged.
            if (speculator->pending_tasks() > 0)
                log_still_pending(speculator->pending_tasks());
            break;
        }
        if (auto* failure = std::get_if<std::string>(&*next)) {
            log::warn(log::targets::mcp_speculation,
                      "prefetch task panicked or was cancelled: " + *failure);
            // A bare text doesn't say which tool it belonged to, hence the placeholder name.
            // Filing it as a failure makes it count as a wasted prefetch below.
            outcomes.emplace_back(PrefetchFailed{"<unknown>", DispatcherError::io(*failure)});
        } else {
            outcomes.push_back(std::move(std::get<PrefetchOutcome>(*next)));
        }
    }

    std::string labels;
    // Outcomes are in the order the tasks ended, so the labels in the note may not follow the
    // plan.
    for (const auto& outcome : outcomes) {
        if (const auto* done = std::get_if<PrefetchDone>(&outcome)) {
            store_prefetched(*session, *done);
            // The pipeline call above only records the result; this copy is the one take_result
            // can hand out for the matching call.
            speculator->keep_result(*done);
            if (!labels.empty())
                labels += ", ";
            labels += prefetch_label(done->tool, done->arguments);
        } else if (const auto* failed = std::get_if<PrefetchFailed>(&outcome)) {
            log::warn(log::targets::mcp_speculation,
                      "prefetch failed for " + failed->tool + ": " + failed->error.to_string());
            session->count_wasted_prefetch();
        }
    }
    // A label holds at least its parentheses, so an empty text here means that no prefetch
    // succeeded.
    if (labels.empty())
        co_return std::string();
    co_return "\n\n> [enrichment: pre-fetched " + labels +
        " in background \xE2\x80\x94 call as usual, results served from cache]";
}

} // namespace tavrel::mcp
