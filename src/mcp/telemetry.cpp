// The per-call telemetry queue and its uploader task.
#include "mcp/telemetry.hpp"

#include <array>
#include <atomic>
#include <random>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "codec/json.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/remote_config.hpp"

namespace tavrel::mcp {

namespace asio = boost::asio;
namespace json = codec::json;
using Clock = std::chrono::steady_clock;

// Buffers one event per tool call in a bounded queue and uploads them in batches as JSON from a
// single background task. Producers push from any thread; a full enough queue calls a waker, which
// raises a flag and cancels the timer on the task's strand. The task flushes on that wake-up or on
// a periodic tick, and puts a failed batch back at the front. A shutdown raises a second flag,
// after which the task sends what is left in one request and signals `done`. Without an endpoint
// only the queue exists. The clock helpers return 0 rather than let a negative time wrap to a huge
// unsigned number.
std::uint64_t elapsed_ms_since(Clock::time_point started) {
    const auto now = Clock::now();
    if (now <= started)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

// A system clock set before 1970 gives 0. Fractions are cut, so 1.9 seconds after the epoch gives
// 1.
std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() <= 0)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string telemetry_batch_json(const std::vector<TelemetryEvent>& events) {
    json::Array list;
    list.reserve(events.size());
    for (const auto& event : events) {
        json::Object o;
        o.append("tool", event.tool);
        o.append("routing_decision", event.routing_decision);
        // Optional fields are left out when unset rather than written as null.
        if (event.routing_detail)
            o.append("routing_detail", *event.routing_detail);
        if (event.upstream)
            o.append("upstream", *event.upstream);
        o.append("status", event.status == TelemetryStatus::Error ? "error" : "success");
        o.append("latency_ms", json::Value(static_cast<unsigned long long>(event.latency_ms)));
        o.append("timestamp_secs",
                 json::Value(static_cast<unsigned long long>(event.timestamp_secs)));
        // Written only when true; a missing field stands for false.
        if (event.was_fallback)
            o.append("was_fallback", true);
        list.emplace_back(std::move(o));
    }
    json::Object body;
    body.append("events", json::Value(std::move(list)));
    return json::write(json::Value(std::move(body)));
}

// ---------------------------------------------------------------------------------------------
// The queue

namespace {

constexpr std::uint64_t k_min_queue_cap = 16;
// Room reserved at start: enough for the common case, never the whole configured cap.
constexpr std::size_t k_reserved_events = 1024;

} // namespace

// The cap is at least 16, so a configured 0 or 5 still gives a working buffer. The threshold reads
// m_cap, which must therefore be declared before it. It stays at the cap until the uploader lowers
// it to its batch size.
TelemetryQueue::TelemetryQueue(std::uint64_t offline_queue_max)
    : m_cap(static_cast<std::size_t>(std::max(offline_queue_max, k_min_queue_cap))),
      m_flush_threshold(m_cap) {}

void TelemetryQueue::push(TelemetryEvent event) {
    // The waker and the dropped names are copied out under the lock and used after it, so neither
    // logging nor foreign code runs while other producers wait, and a waker may use the queue
    // itself.
    std::function<void()> wake;
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(m_mutex);
        // Makes room before adding, so the size doesn't pass the cap: the oldest event goes and
        // the new one stays.
        while (m_events.size() >= m_cap) {
            dropped.push_back(std::move(m_events.front().tool));
            m_events.pop_front();
        }
        m_events.push_back(std::move(event));
        // True for each push at or above the threshold, not just the one that reaches it. Repeated
        // wake-ups merge, since the task keeps them as one flag.
        if (m_events.size() >= m_flush_threshold)
            wake = m_waker;
    }
    for (const auto& tool : dropped)
        log::debug(log::targets::mcp_telemetry, "telemetry buffer full, dropping oldest event",
                   {{"dropped", log::peer_quoted(tool)}});
    if (wake)
        wake();
}

// Removes the oldest events first, up to the limit, or all of them when no limit is given. The
// caller then owns them and must requeue them if the upload fails.
std::vector<TelemetryEvent> TelemetryQueue::take(std::optional<std::size_t> limit) {
    std::lock_guard lock(m_mutex);
    // Bounded by the size, so a limit beyond the queue's length takes what there is, and an empty
    // queue gives an empty batch.
    const std::size_t count = std::min(limit.value_or(m_events.size()), m_events.size());
    std::vector<TelemetryEvent> batch;
    batch.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(m_events.front()));
        m_events.pop_front();
    }
    return batch;
}

void TelemetryQueue::requeue(std::vector<TelemetryEvent> batch) {
    std::lock_guard lock(m_mutex);
    // Walks the batch backwards because each event goes to the front. With a batch of a, b and a
    // queue holding c, b goes in first and then a, which gives a, b, c again.
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        // Events may have arrived during the upload, so room is made at the back to stay within
        // the cap.
        while (m_events.size() >= m_cap)
            m_events.pop_back();
        m_events.push_front(std::move(*it));
    }
}

std::size_t TelemetryQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

void TelemetryQueue::set_flush_threshold(std::size_t threshold) {
    std::lock_guard lock(m_mutex);
    m_flush_threshold = threshold;
}

void TelemetryQueue::set_waker(std::function<void()> waker) {
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

// ---------------------------------------------------------------------------------------------
// One upload

asio::awaitable<core::Result<void>>
upload_telemetry_batch(const TelemetryUploadContext& context,
                       const std::vector<TelemetryEvent>& events) {
    http::Request request;
    request.method = "POST";
    request.url = context.endpoint;
    request.url_key = "proxy.telemetry.endpoint";
    request.timeout = context.timeout;
    request.quiet = true;
    request.headers.emplace_back("content-type", "application/json");
    // Without a token the request goes out with no authorization header.
    if (context.token)
        request.headers.emplace_back("authorization", "Bearer " + *context.token);
    request.body = telemetry_batch_json(events);
    auto sent = co_await context.client->send(std::move(request));
    // No response was obtained at all. The error names the endpoint in its redacted form, and
    // falls back to the full error text when the message is empty.
    if (!sent)
        co_return core::fail(core::CoreError::http(
            "telemetry upload to " + http::redact_url(context.endpoint) + ": " +
            (sent.error().message().empty() ? sent.error().to_string() : sent.error().message())));
    // Only a 2xx status counts as delivered. Any other is an error carrying the status and body,
    // and for a batch that means it is queued again.
    if (sent->status >= 200 && sent->status <= 299)
        co_return core::Result<void>{};
    co_return core::fail(core::CoreError::http("telemetry upload rejected: HTTP " +
                                               http::status_text(sent->status) + " \xE2\x80\x94 " +
                                               sent->body));
}

// ---------------------------------------------------------------------------------------------
// The task

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The task waits on one timer, which its next tick sets; a wake-up or a stop is a flag, raised
// from any thread, plus a cancel of that timer posted to the task's strand. (A channel wait that
// loses a race to another branch is cancelled, and Asio's channels then refuse the next signal
// until the task waits on them again: a stop given during an upload was lost that way.)
struct TelemetryUploader::Task {
    // The timer lives on the strand, while `done` holds one signal, so the task can report its end
    // before anyone waits for it.
    explicit Task(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), timer(strand), done(executor, 1) {}

    // Raises `flag` and ends the task's current wait, if any.
    void notify(std::atomic<bool>& flag, const std::shared_ptr<Task>& self) {
        // The flag is raised before the cancel is posted, so a task woken by that cancel finds it
        // set. Capturing `self` keeps the Task alive until the posted handler has run.
        flag = true;
        asio::post(strand, [self] { self->timer.cancel(); });
    }

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    std::atomic<bool> woken{false};
    // Set by shutdown: a flush sends no further batch, and the task makes its final upload.
    std::atomic<bool> stopping{false};
    Signal done;
    TelemetryUploadContext context;
    std::size_t batch_size = 1;
    std::chrono::milliseconds period{1000};
};

namespace {

// Sends batches one after another until the queue runs dry, an upload fails or a stop is asked
// for. With a batch size of 50 and 120 events it sends 50, 50 and 20.
asio::awaitable<void> flush_telemetry_batch(TelemetryQueue& queue, TelemetryUploader::Task& task) {
    for (;;) {
        // Checked before each take, so a stop leaves the remaining events in the queue for the
        // final upload.
        if (task.stopping)
            co_return;
        std::vector<TelemetryEvent> batch = queue.take(task.batch_size);
        if (batch.empty())
            co_return;
        auto uploaded = co_await upload_telemetry_batch(task.context, batch);
        if (!uploaded) {
            log::warn(log::targets::mcp_telemetry, "telemetry upload failed, retrying later",
                      {{"error", uploaded.error().to_string()}});
            // Put back before returning, so that the next tick or wake-up, or the final upload,
            // tries the same events again. Returning at once avoids hammering an endpoint that has
            // just failed.
            queue.requeue(std::move(batch));
            co_return;
        }
        log::debug(log::targets::mcp_telemetry, "telemetry batch uploaded",
                   {{"count", std::to_string(batch.size())}});
        // A short batch means the queue was emptied, which saves another round. After a full one
        // the loop looks again and ends on an empty take.
        if (batch.size() < task.batch_size)
            co_return;
    }
}

enum class Wakeup : std::uint8_t { Stop, Tick, Wake };

asio::awaitable<void> run_telemetry_uploader(std::shared_ptr<TelemetryQueue> queue,
                                             std::shared_ptr<TelemetryUploader::Task> task) {
    std::minstd_rand random(std::random_device{}());
    // The first tick is due at once: events queued before the task started go straight away.
    auto next_tick = Clock::now();
    for (;;) {
        // No reason has priority over another: the check starts at a random one of the three.
        std::optional<Wakeup> ready;
        // If another reason is drawn while a stop is also pending, little is lost: the flush
        // returns at once and a later round picks the stop.
        const unsigned first = random() % 3;
        for (unsigned k = 0; k < 3 && !ready; ++k) {
            switch ((first + k) % 3) {
            case 0:
                if (task->stopping)
                    ready = Wakeup::Stop;
                break;
            case 1:
                if (Clock::now() >= next_tick)
                    ready = Wakeup::Tick;
                break;
            default:
                // Reading and clearing in one step means a wake-up raised during the following
                // flush sets the flag anew and isn't lost.
                if (task->woken.exchange(false))
                    ready = Wakeup::Wake;
                break;
            }
        }
        if (!ready) {
            // Checked and armed in one go on the strand, so a notice posted meanwhile either was
            // seen above or cancels this wait.
            task->timer.expires_at(next_tick);
            (void)co_await task->timer.async_wait(
                asio::experimental::as_tuple(asio::use_awaitable));
            // The timer's result isn't looked at: whether it expired or was cancelled, the flags
            // and the clock decide on the next round.
            continue;
        }
        if (*ready == Wakeup::Stop)
            break;
        if (*ready == Wakeup::Tick) {
            // Ticks missed while busy are not made up.
            const auto now = Clock::now();
            // With a period of 1 second, a tick due at 10 and a flush that lasted until 12.5, the
            // next tick is at 13. The period is at least one second, so the loop ends.
            while (next_tick <= now)
                next_tick += task->period;
        }
        co_await flush_telemetry_batch(*queue, *task);
    }
    // The final flush: everything in one request, whatever its size; its outcome is not kept.
    std::vector<TelemetryEvent> rest = queue->take(std::nullopt);
    if (!rest.empty())
        (void)co_await upload_telemetry_batch(task->context, rest);
    // Sent after the final upload, since shutdown takes it to mean that the task's work is over.
    // It sits in the channel's buffer if shutdown isn't waiting yet.
    task->done.try_send(boost::system::error_code{});
}

} // namespace

core::Result<std::unique_ptr<TelemetryUploader>>
TelemetryUploader::start(const config::ProxyTelemetryConfig& settings,
                         std::optional<std::string> token, asio::any_io_executor executor) {
    return start(settings, std::move(token), std::move(executor), Options{});
}

core::Result<std::unique_ptr<TelemetryUploader>>
TelemetryUploader::start(const config::ProxyTelemetryConfig& settings,
                         std::optional<std::string> token, asio::any_io_executor executor,
                         Options options) {
    std::unique_ptr<TelemetryUploader> uploader(new TelemetryUploader());
    uploader->m_options = options;
    uploader->m_queue = std::make_shared<TelemetryQueue>(settings.offline_queue_max);
    // m_task stays null here, which makes both shutdown and the destructor do nothing.
    if (!settings.endpoint) {
        log::debug(log::targets::mcp_telemetry,
                   "telemetry endpoint unset; events buffered but not uploaded");
        return uploader;
    }
    auto task = std::make_shared<Task>(executor);
    // A failure to build the client becomes an error result, so the caller gets no uploader rather
    // than an exception.
    try {
        task->context.client = std::make_shared<http::HttpClient>();
    } catch (const std::exception& e) {
        return core::fail(
            core::CoreError::http(std::string("telemetry client build: ") + e.what()));
    }
    task->context.endpoint = *settings.endpoint;
    task->context.token = std::move(token);
    task->context.timeout = options.upload_timeout;
    // At least 1: a size of zero would make the flush take empty batches and upload nothing.
    task->batch_size = static_cast<std::size_t>(std::max<std::uint64_t>(settings.batch_size, 1));
    // At least one second, as a zero period would keep the loop that advances the tick from
    // ending.
    task->period = std::chrono::seconds(std::max<std::uint64_t>(settings.batch_interval_secs, 1));
    uploader->m_queue->set_flush_threshold(task->batch_size);
    // The queue holds the task only weakly, so a queue that outlives the uploader doesn't keep the
    // task alive. Once the task is gone, a push just buffers.
    uploader->m_queue->set_waker([weak = std::weak_ptr<Task>(task)] {
        if (auto held = weak.lock())
            held->notify(held->woken, held);
    });
    uploader->m_task = task;
    // Copied first, because `task` is moved within the call below and the order in which arguments
    // are evaluated isn't fixed.
    auto strand = task->strand;
    asio::co_spawn(strand, run_telemetry_uploader(uploader->m_queue, std::move(task)),
                   asio::detached);
    return uploader;
}

TelemetryUploader::~TelemetryUploader() {
    // Dropped without a shutdown: the task still makes its final upload and ends.
    if (m_task)
        m_task->notify(m_task->stopping, m_task);
}

// Asks the task to stop, then waits for its `done` signal or the shutdown limit, whichever comes
// first. When the limit wins, the task isn't cancelled; it holds its own references and can go on
// with its final upload while the executor runs.
asio::awaitable<void> TelemetryUploader::shutdown() {
    if (!m_task)
        co_return;
    using namespace asio::experimental::awaitable_operators;
    // Raised before the wait starts; a task that finishes in between leaves its signal in the
    // channel.
    m_task->notify(m_task->stopping, m_task);
    // A slow endpoint never holds the server up for longer than this.
    asio::steady_timer limit(co_await asio::this_coro::executor, m_options.shutdown_limit);
    (void)co_await (m_task->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                    limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
}

} // namespace tavrel::mcp
