// Per-call telemetry: the record of each routed tools/call, the bounded queue that holds the
// records, and the uploader that sends them in batches to the configured endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "config/proxy.hpp"
#include "core/result.hpp"

namespace tavrel::http {
class HttpClient;
}

namespace tavrel::mcp {

enum class TelemetryStatus : std::uint8_t { Success, Error };

// One routed tool call.
struct TelemetryEvent {
    // The resolved tool name (the part after the first "__" of an explicitly prefixed name).
    std::string tool;
    // The routing reason's text, or "legacy_local" / "legacy_remote".
    std::string routing_decision;
    // The override rule's pattern, for "override_rule" only.
    std::optional<std::string> routing_detail;
    // The tool prefix of the upstream server whose answer became the result.
    std::optional<std::string> upstream;
    TelemetryStatus status = TelemetryStatus::Success;
    std::uint64_t latency_ms = 0;
    std::uint64_t timestamp_secs = 0;
    bool was_fallback = false;

    friend bool operator==(const TelemetryEvent&, const TelemetryEvent&) = default;
};

// Whole milliseconds since `started` (0 when the clock reads earlier), and the wall clock in
// whole seconds since 1970 (0 before it): the two times an event is stamped with.
[[nodiscard]] std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point started);
[[nodiscard]] std::uint64_t unix_seconds_now();

// The upload body: {"events":[...]} in compact JSON, each event's members in declaration order,
// routing_detail and upstream only when set, was_fallback only when true.
[[nodiscard]] std::string telemetry_batch_json(const std::vector<TelemetryEvent>& events);

// The events waiting for upload, oldest first, at most `cap` of them. Safe to use from any
// thread; no lock is held across a wait.
class TelemetryQueue {
  public:
    // The cap is the larger of `offline_queue_max` and 16.
    explicit TelemetryQueue(std::uint64_t offline_queue_max);

    // Appends the event, dropping the oldest while the queue is full (DEBUG "telemetry buffer
    // full, dropping oldest event", field `dropped` with the dropped event's tool), then wakes
    // the uploader when the queue holds the flush threshold or more.
    void push(TelemetryEvent event);
    // Up to `limit` events from the front (all when absent).
    [[nodiscard]] std::vector<TelemetryEvent> take(std::optional<std::size_t> limit);
    // Puts a batch back at the front in its order; while the queue is full the newest event is
    // dropped first, so the queue never holds more than the cap.
    void requeue(std::vector<TelemetryEvent> batch);

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t cap() const { return m_cap; }
    void set_flush_threshold(std::size_t threshold);
    // Called on push at the threshold; the uploader installs it. A wake given while nobody
    // waits is kept for the next wait.
    void set_waker(std::function<void()> waker);

  private:
    mutable std::mutex m_mutex;
    std::deque<TelemetryEvent> m_events;
    std::size_t m_cap;
    std::size_t m_flush_threshold;
    std::function<void()> m_waker;
};

// What one upload needs.
struct TelemetryUploadContext {
    std::string endpoint;
    std::optional<std::string> token;
    std::shared_ptr<http::HttpClient> client;
    std::chrono::milliseconds timeout{15000};
};

// One POST of the batch: "content-type: application/json", "authorization: Bearer {}" with a
// token. A status 200..299 is success; another fails with Http "telemetry upload rejected: HTTP
// {} — {}" (the status with its reason phrase, the body), a request that cannot be completed
// with "telemetry upload to {}: {}".
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
upload_telemetry_batch(const TelemetryUploadContext& context,
                       const std::vector<TelemetryEvent>& events);

// The handle the server keeps while it runs: the queue, and the task that drains it when an
// endpoint is configured.
class TelemetryUploader {
  public:
    struct Options {
        // The longest shutdown waits for the final upload; the server then stops anyway.
        std::chrono::milliseconds shutdown_limit{20000};
        std::chrono::milliseconds upload_timeout{15000};
    };

    // Starts the uploader task on `executor` when the settings name an endpoint; without one the
    // queue only buffers (DEBUG "telemetry endpoint unset; events buffered but not uploaded").
    // `batch_size` 0 counts as 1 and `batch_interval_secs` 0 as 1 second. Fails with Http
    // "telemetry client build: {}" when no HTTP client can be made.
    [[nodiscard]] static core::Result<std::unique_ptr<TelemetryUploader>>
    start(const config::ProxyTelemetryConfig& settings, std::optional<std::string> token,
          boost::asio::any_io_executor executor, Options options);
    [[nodiscard]] static core::Result<std::unique_ptr<TelemetryUploader>>
    start(const config::ProxyTelemetryConfig& settings, std::optional<std::string> token,
          boost::asio::any_io_executor executor);

    ~TelemetryUploader();
    TelemetryUploader(const TelemetryUploader&) = delete;
    TelemetryUploader& operator=(const TelemetryUploader&) = delete;

    [[nodiscard]] const std::shared_ptr<TelemetryQueue>& queue() const { return m_queue; }
    void record(TelemetryEvent event) { m_queue->push(std::move(event)); }

    // Stops the task: a flush under way ends after its current batch, then every queued event
    // goes in one last upload, whose outcome is not looked at. Waits at most the shutdown limit.
    // Without a task the queued events are dropped.
    [[nodiscard]] boost::asio::awaitable<void> shutdown();

    struct Task;

  private:
    TelemetryUploader() = default;

    std::shared_ptr<TelemetryQueue> m_queue;
    std::shared_ptr<Task> m_task;
    Options m_options;
};

} // namespace tavrel::mcp
