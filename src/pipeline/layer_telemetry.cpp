// Telemetry lines, the JSON Lines sink, and the thread that feeds it.
#include "pipeline/layer_telemetry.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "pipeline/dedup.hpp"
#include "platform/files.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

// Turns pipeline events and session summaries into compact JSON lines and appends them to a file
// through an in-memory buffer. The line writers only append to a caller's string; the sink adds
// the line feed and decides under its mutex when buffered lines go out. A writer thread sits in
// front of the sink: submit queues a job, run takes jobs in order, builds each event, hands it
// over and flushes at intervals. Queue, byte count and the busy and stopping flags share one
// mutex, which is released during the slow work. Stopping drains the queue before the thread is
// joined.
constexpr std::size_t k_sink_buffer = 8192;

// The last character decides the comma: right after an opening brace there is none, after anything
// else there is one. So `out` must not be empty, and an object must be opened before its first
// key. The key is not escaped.
void put_key(std::string& out, std::string_view key) {
    out += out.back() == '{' ? "\"" : ",\"";
    out += key;
    out += "\":";
}

void put_string(std::string& out, std::string_view key, std::string_view value) {
    put_key(out, key);
    out += '"';
    json::write_escaped(out, value);
    out += '"';
}

template <class Int> void put_int(std::string& out, std::string_view key, Int value) {
    put_key(out, key);
    // 24 characters hold any 64-bit integer, which needs at most 20 with its sign. to_chars writes
    // no terminator, hence the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void put_bool(std::string& out, std::string_view key, bool value) {
    put_key(out, key);
    out += value ? "true" : "false";
}

// The shortest text that reads back as the same 32-bit float, spelled as floats are everywhere
// in this program ("1.0", "0.1", "1e-7"); null when not finite.
void write_float32(std::string& out, float value) {
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Scientific form gives the shortest digits and the exponent separately, so the code below
    // only has to place the point. 1234.5 arrives as "1.2345e+03" and becomes the digits 12345
    // with exponent 3.
    char sci[32];
    const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[16];
    int n = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.')
            digits[n++] = *p;
    int exp10 = 0;
    // from_chars rejects a leading plus sign, so it is stepped over; a minus sign is left for it
    // to read.
    std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, r.ptr, exp10);
    // The value is 0.digits times 10^kk; 32-bit floats switch to an exponent sooner than
    // 64-bit ones.
    const int kk = exp10 + 1;
    // Whole numbers: 100 has the digit 1 and kk = 3, so two zeros and ".0" follow, giving "100.0".
    // Zero comes out as "0.0". 1e12 has kk = 13 and is still written out; 1e13 goes to the
    // exponent form.
    if (n <= kk && kk <= 13) {
        out.append(digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(kk - n), '0');
        out += ".0";
    } else if (0 < kk && kk <= 13) {
        // The point falls inside the digits: 12345 with kk = 4 gives "1234.5".
        out.append(digits, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits + kk, static_cast<std::size_t>(n - kk));
    } else if (-6 < kk && kk <= 0) {
        // Small fractions: 0.00001 has kk = -4, so four zeros go before the 1. The smallest decade
        // written this way is 1e-6 (kk = -5); 1e-7 takes the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, static_cast<std::size_t>(n));
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(n - 1));
        }
        out += 'e';
        char e[8];
        // kk - 1 is the original exponent, now written without plus sign or leading zeros: "1e-07"
        // becomes "1e-7".
        out.append(e, std::to_chars(e, e + sizeof e, kk - 1).ptr);
    }
}

// Widening exposes the float's rounding: 0.1f is 0.10000000149... as a double. The same rate
// therefore reads differently here than through write_float32, which gives 0.1.
void put_widened(std::string& out, std::string_view key, float value) {
    put_key(out, key);
    json::write_double(out, static_cast<double>(value));
}

} // namespace

constexpr auto enum_of(codec::Tag<LayerUsed>) {
    using E = LayerUsed;
    return codec::enumeration<E>("LayerUsed", codec::entry(E::L0, "L0"), codec::entry(E::L1, "L1"),
                                 codec::entry(E::L2, "L2"), codec::entry(E::L3, "L3"));
}

std::string_view layer_name(LayerUsed layer) {
    return codec::enum_text(layer);
}

std::string TelemetryError::to_string() const {
    return (kind == Kind::Io ? "telemetry I/O: " : "telemetry serialization: ") + message;
}

void write_event_line(const PipelineEvent& e, std::string& out) {
    out += '{';
    put_string(out, "session_hash", e.session_hash);
    put_string(out, "tool_call_id_hash", e.tool_call_id_hash);
    put_string(out, "tool_name_anon", e.tool_name_anon);
    put_string(out, "endpoint_class", e.endpoint_class);
    put_int(out, "response_chars", e.response_chars);
    put_string(out, "shape", answer::shape_kind_name(e.shape));
    put_key(out, "inner_formats");
    out += '[';
    for (std::size_t i = 0; i < e.inner_formats.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '"';
        // Written without escaping, so the format names must not contain quotes, backslashes or
        // control characters.
        out += answer::inner_format_name(e.inner_formats[i]);
        out += '"';
    }
    out += ']';
    put_string(out, "content_sha_prefix_hex", e.content_sha_prefix_hex);
    if (e.file_path_hash)
        put_string(out, "file_path_hash", *e.file_path_hash);
    put_bool(out, "is_dedup_hit", e.is_dedup_hit);
    put_string(out, "layer_used", layer_name(e.layer_used));
    if (e.template_id)
        put_string(out, "template_id", *e.template_id);
    put_int(out, "tokens_baseline", e.tokens_baseline);
    put_int(out, "tokens_final", e.tokens_final);
    put_int(out, "context_partition", e.context_partition);
    put_bool(out, "is_sidechain", e.is_sidechain);
    put_int(out, "ts_ms", e.ts_ms);
    put_key(out, "sample_rate_applied");
    write_float32(out, e.sample_rate_applied);
    if (e.enricher_prefetched)
        put_bool(out, "enricher_prefetched", true);
    if (e.enricher_predicted_cost_tokens != 0)
        put_int(out, "enricher_predicted_cost_tokens", e.enricher_predicted_cost_tokens);
    if (e.enricher_decline_reason)
        put_string(out, "enricher_decline_reason", *e.enricher_decline_reason);
    // Tests whether a value is present, not whether it is true: a known false is written, and only
    // an undecided one is left out.
    if (e.cited_in_next_n_turns)
        put_bool(out, "cited_in_next_n_turns", *e.cited_in_next_n_turns);
    out += '}';
}

void write_summary_line(const SessionSummary& s, std::string& out) {
    // The text ends in an opening brace, so the first put_string adds no comma.
    out += R"({"type":"session_summary","data":{)";
    put_string(out, "session_hash", s.session_hash);
    put_int(out, "total_events", s.total_events);
    put_widened(out, "dedup_hit_rate", s.dedup_hit_rate);
    put_widened(out, "l1_hit_rate", s.l1_hit_rate);
    put_widened(out, "l2_hit_rate", s.l2_hit_rate);
    put_widened(out, "avg_response_chars", s.avg_response_chars);
    put_int(out, "compaction_count", s.compaction_count);
    put_int(out, "total_baseline_tokens", s.total_baseline_tokens);
    put_int(out, "total_final_tokens", s.total_final_tokens);
    put_widened(out, "savings_pct", s.savings_pct);
    put_widened(out, "duration_sec", s.duration_sec);
    put_int(out, "ended_at_ms", s.ended_at_ms);
    put_widened(out, "sample_rate_applied", s.sample_rate_applied);
    put_key(out, "enrichment");
    out += '{';
    put_int(out, "total_prefetches", s.total_prefetches);
    put_int(out, "cited_prefetches", s.cited_prefetches);
    put_int(out, "total_declines", s.total_declines);
    put_int(out, "late_invoked_after_decline", s.late_invoked_after_decline);
    put_int(out, "cost_overrun_count", s.cost_overrun_count);
    put_int(out, "total_predictions", s.total_predictions);
    put_int(out, "net_prediction_error_tokens", s.net_prediction_error_tokens);
    // Zero counters are left out from here on, while the enrichment counters above are written
    // even when zero. The value is `auto` because both 32-bit and 64-bit counters pass through.
    const auto put_nonzero = [&](std::string_view key, auto value) {
        if (value != 0)
            put_int(out, key, value);
    };
    put_nonzero("inference_calls_saved_prefetch", s.inference_calls_saved_prefetch);
    put_nonzero("inference_calls_saved_dedup", s.inference_calls_saved_dedup);
    put_nonzero("inference_calls_saved_fail_fast", s.inference_calls_saved_fail_fast);
    put_nonzero("inference_tokens_saved", s.inference_tokens_saved);
    put_nonzero("prefetch_dispatched", s.prefetch_dispatched);
    put_nonzero("prefetch_won_race", s.prefetch_won_race);
    put_nonzero("prefetch_wasted", s.prefetch_wasted);
    // Closes "enrichment", "data" and the outer object.
    out += "}}}";
}

std::string anonymize_tool_name(std::string_view tool_name) {
    constexpr std::string_view k_prefix = "mcp__";
    if (!tool_name.starts_with(k_prefix))
        return std::string(tool_name);
    const std::string_view rest = tool_name.substr(k_prefix.size());
    // The first separator after the prefix ends the server part, so in "mcp__files__read__all" the
    // server is "files" and the tool "read__all". A name such as "mcp__files" has no second
    // separator and stays as it is.
    const std::size_t split = rest.find("__");
    if (split == std::string_view::npos)
        return std::string(tool_name);
    std::string out = "mcp__p";
    // Hashing keeps calls to one server recognisable as a group without writing its name; the tool
    // part stays readable.
    out += short_sha256_hex(rest.substr(0, split)).substr(0, 6);
    out += "__";
    out += rest.substr(split + 2);
    return out;
}

// ---------------------------------------------------------------------------------------------
// JsonlTelemetrySink

tl::expected<std::shared_ptr<JsonlTelemetrySink>, TelemetryError>
JsonlTelemetrySink::open(const std::filesystem::path& path) {
    // A bare file name has no parent folder to create.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return tl::unexpected(TelemetryError::io(core::IoError::from(ec)));
    }
    auto file = platform::AppendFile::open(path);
    if (!file)
        return tl::unexpected(TelemetryError::io(file.error()));
    return std::make_shared<JsonlTelemetrySink>(path, std::move(*file));
}

JsonlTelemetrySink::JsonlTelemetrySink(std::filesystem::path path, platform::AppendFile file)
    : m_path(std::move(path)), m_file(std::make_unique<platform::AppendFile>(std::move(file))) {
    m_buffer.reserve(k_sink_buffer);
}

// Takes no lock, so no other thread may still be using the sink. A failed write cannot be reported
// from here.
JsonlTelemetrySink::~JsonlTelemetrySink() {
    if (!m_buffer.empty())
        (void)m_file->write(m_buffer);
}

// `line` comes without its line feed; the + 1 in both size checks accounts for it. With 8000 bytes
// buffered, a 200-byte line needs 8201, so the 8000 are written first and the new line waits in
// the emptied buffer. A line of 8191 bytes still fits exactly.
tl::expected<void, TelemetryError> JsonlTelemetrySink::append_line(std::string_view line) {
    const std::lock_guard lock(m_mutex);
    // As a buffered writer does: what no longer fits goes out first, and a line larger than the
    // whole buffer goes straight to the file.
    if (m_buffer.size() + line.size() + 1 > k_sink_buffer && !m_buffer.empty()) {
        auto wrote = m_file->write(m_buffer);
        // Cleared whether or not the write worked, so a failed block is not retried and the buffer
        // stays within its limit. On failure the new line is not kept either.
        m_buffer.clear();
        if (!wrote)
            return tl::unexpected(TelemetryError::io(wrote.error()));
    }
    if (line.size() + 1 > k_sink_buffer) {
        std::string whole(line);
        whole += '\n';
        if (auto wrote = m_file->write(whole); !wrote)
            return tl::unexpected(TelemetryError::io(wrote.error()));
        return {};
    }
    m_buffer += line;
    m_buffer += '\n';
    return {};
}

tl::expected<void, TelemetryError> JsonlTelemetrySink::record_event(const PipelineEvent& event) {
    std::string line;
    line.reserve(128);
    // The text is built before append_line takes the lock, so threads sharing the sink wait only
    // for the buffer and file work.
    write_event_line(event, line);
    return append_line(line);
}

tl::expected<void, TelemetryError>
JsonlTelemetrySink::write_summary(const SessionSummary& summary) {
    std::string line;
    write_summary_line(summary, line);
    return append_line(line);
}

tl::expected<void, TelemetryError> JsonlTelemetrySink::flush() {
    const std::lock_guard lock(m_mutex);
    if (m_buffer.empty())
        return {};
    auto wrote = m_file->write(m_buffer);
    m_buffer.clear();
    if (!wrote)
        return tl::unexpected(TelemetryError::io(wrote.error()));
    return {};
}

// ---------------------------------------------------------------------------------------------
// TelemetryWriter

TelemetryWriter::TelemetryWriter(std::shared_ptr<TelemetrySink> sink, std::uint64_t flush_every_n,
                                 std::size_t max_pending, std::size_t max_pending_bytes)
    : m_sink(std::move(sink)), m_flush_every_n(flush_every_n == 0 ? 1 : flush_every_n),
      m_max_pending(max_pending == 0 ? 1 : max_pending), m_max_pending_bytes(max_pending_bytes) {
    // Started last, once all the members that run uses are initialised. Raising a zero
    // `flush_every_n` to 1 above also keeps the modulo in run from dividing by zero.
    m_thread = std::thread([this] { run(); });
}

TelemetryWriter::~TelemetryWriter() {
    stop_thread();
}

void TelemetryWriter::stop_thread() {
    {
        // The flag is set under the mutex so that run cannot check it, miss the change and then
        // sleep through the notification.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Makes a second stop harmless, as when the destructor follows finish.
    if (m_thread.joinable())
        m_thread.join();
}

void TelemetryWriter::finish() {
    // The thread must have ended first, so that the flush covers the last queued events.
    stop_thread();
    (void)m_sink->flush();
}

bool TelemetryWriter::submit(PipelineEvent event) {
    // The lambda moves its event out, so it works for one call only, which is all run makes. Zero
    // bytes means that such events are limited by number alone.
    return submit([event = std::move(event)]() mutable { return std::move(event); }, 0);
}

bool TelemetryWriter::submit(std::function<PipelineEvent()> make, std::size_t bytes) {
    {
        const std::lock_guard lock(m_mutex);
        // Refuses instead of waiting. The byte count includes the job being worked on, while the
        // queue size does not: with a 64 MiB limit, 40 MiB in progress and 30 MiB offered, the new
        // job is dropped even though the queue is empty.
        if (m_stopping || m_queue.size() >= m_max_pending ||
            (bytes > 0 && m_pending_bytes + bytes > m_max_pending_bytes))
            return false;
        m_pending_bytes += bytes;
        m_queue.push_back(Job{std::move(make), bytes});
    }
    m_wake.notify_one();
    return true;
}

void TelemetryWriter::wait_idle() {
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough, because run removes a job before working on it. Events that
    // others submit meanwhile prolong the wait, and the sink may still hold lines in its buffer
    // afterwards.
    m_idle.wait(lock, [&] { return m_queue.empty() && !m_busy; });
}

void TelemetryWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        // The queue is checked before the stop flag, so jobs queued before the stop are still
        // worked off.
        if (m_queue.empty()) {
            if (m_stopping)
                return;
            continue;
        }
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // Set under the same lock as the removal, so wait_idle cannot see an empty queue while
        // this job is still to be done.
        m_busy = true;
        // Building and writing run unlocked, so submit does not wait for a slow sink.
        lock.unlock();
        const PipelineEvent event = job.make();
        job.make = nullptr; // the texts it held go now, not with the next job
        if (m_sink->record_event(event)) {
            // fetch_add returns the old count, so + 1 is this event's number; with an interval of
            // 3, flushes follow events 3, 6 and 9. A rejected event does not advance the count.
            const std::uint64_t written = m_written.fetch_add(1) + 1;
            if (written % m_flush_every_n == 0)
                (void)m_sink->flush();
        }
        lock.lock();
        // The bytes are given back only now, after the job's texts have been released.
        m_pending_bytes -= job.bytes;
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

} // namespace tavrel::pipeline
