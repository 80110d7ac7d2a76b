// The thread that runs one client's transfers through a curl multi handle: it adds what callers
// submit, resumes and cancels streamed transfers, enforces the streams' time limits, and hands
// every outcome back.
#include "http/transfer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tavrel::http::detail {

namespace {

// The ring of a kept tail, whose oldest byte stands at `oldest`, turned in place so that it
// reads from that byte on. Blocks are swapped through a buffer of a megabyte by memcpy (the
// rotation of Gries and Mills) until one side fits the buffer, which then goes round the other
// with one memmove: a pass or two over the ring at the speed of a copy, and no second ring.
void turn_ring(std::string& ring, std::size_t oldest) {
    constexpr std::size_t k_buffer_bytes = std::size_t{1} << 20;
    char* first = ring.data();
    // [first, first + newest) was written last and goes after [.., + older).
    std::size_t newest = oldest;
    std::size_t older = ring.size() - oldest;
    if (newest == 0 || older == 0)
        return;
    const auto buffer = std::make_unique_for_overwrite<char[]>(k_buffer_bytes);
    const auto swap_blocks = [&](char* a, char* b, std::size_t length) {
        for (std::size_t done = 0; done < length; done += k_buffer_bytes) {
            const std::size_t step = std::min(k_buffer_bytes, length - done);
            std::memcpy(buffer.get(), a + done, step);
            std::memcpy(a + done, b + done, step);
            std::memcpy(b + done, buffer.get(), step);
        }
    };
    while (newest > k_buffer_bytes && older > k_buffer_bytes) {
        if (newest <= older) {
            // [N][O1 O2], |O1| = |N|: O1 is in its place, [N][O2] is left to turn.
            swap_blocks(first, first + newest, newest);
            first += newest;
            older -= newest;
        } else {
            // [N1 N2][O], |N1| = |O|: O is in its place, [N2][N1] is left to turn.
            swap_blocks(first, first + newest, older);
            first += older;
            newest -= older;
        }
    }
    if (newest <= k_buffer_bytes) {
        std::memcpy(buffer.get(), first, newest);
        std::memmove(first, first + newest, older);
        std::memcpy(first + older, buffer.get(), newest);
    } else {
        std::memcpy(buffer.get(), first + newest, older);
        std::memmove(first + older, first, newest);
        std::memcpy(first, buffer.get(), older);
    }
}

// When the wait that starts now runs out; none for a stream without a limit.
std::optional<Clock::time_point> wait_deadline(StreamChannel& channel) {
    std::chrono::milliseconds limit{0};
    {
        std::lock_guard lock(channel.mutex);
        limit = channel.timeout;
    }
    if (limit == k_no_time_limit)
        return std::nullopt;
    return Clock::now() + limit;
}

} // namespace

CurlThread::~CurlThread() {
    stop();
    if (m_multi)
        curl().multi_cleanup(m_multi);
}

void CurlThread::start() {
    std::lock_guard lock(m_mutex);
    (void)start_locked();
}

bool CurlThread::start_locked() {
    if (m_stopping)
        return false;
    if (!m_started) {
        // A transfer's make_job, or the start ahead of it, has loaded libcurl by then.
        m_multi = curl().multi_init();
        m_thread = std::thread([this] { run(); });
        m_started = true;
    }
    return true;
}

void CurlThread::wake_up() {
    curl().multi_wakeup(m_multi);
}

void CurlThread::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_joined)
            return;
        m_stopping = true;
        m_joined = true;
        if (!m_started)
            return;
    }
    wake_up();
    m_thread.join();
}

void CurlThread::submit(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(m_mutex);
        if (start_locked()) {
            m_incoming.push_back(std::move(job));
            job = nullptr;
        }
    }
    if (job) {
        close(*job);
        return;
    }
    wake_up();
}

void CurlThread::command(Command what, std::shared_ptr<StreamChannel> channel) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_started)
            return;
        m_commands.emplace_back(what, std::move(channel));
    }
    wake_up();
}

void CurlThread::abort(std::shared_ptr<JobTicket> ticket) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_started)
            return;
        m_aborts.push_back(std::move(ticket));
    }
    wake_up();
}

void CurlThread::close(Job& job) {
    Outcome closed;
    closed.code = CURLE_ABORTED_BY_CALLBACK;
    closed.error = k_closed_text;
    deliver(job, std::move(closed));
}

void CurlThread::deliver(Job& job, Outcome out) {
    if (!job.stream) {
        job.done(std::move(out));
        return;
    }
    std::function<void()> wake;
    {
        std::lock_guard lock(job.stream->mutex);
        auto& kept = job.stream->outcome;
        kept.code = out.code;
        kept.error = std::move(out.error);
        kept.redirect_url = std::move(out.redirect_url);
        kept.too_large = out.too_large;
        kept.head_too_large = out.head_too_large;
        if (!job.stream->head_ready) {
            kept.status = out.status;
            kept.headers = std::move(out.headers);
        }
        job.stream->finished = true;
        job.stream->job = nullptr;
        wake = job.stream->take_wake();
    }
    run_outside_lock(std::move(wake));
}

void CurlThread::finish(Job& job, CURLcode code) {
    // A body refused while curl_easy_pause handed over kept data is reported only by that call;
    // the transfer itself may then end as if all was well.
    if (code == CURLE_OK && !job.failure.empty())
        code = CURLE_WRITE_ERROR;
    auto& out = job.outcome;
    out.code = code;
    out.head_in = job.head_done;
    out.body_received = job.received_bytes;
    if (code != CURLE_OK) {
        if (!job.failure.empty())
            out.error = job.failure;
        else
            out.error = job.error_buffer[0] != '\0' ? job.error_buffer : curl().easy_strerror(code);
        // curl runs out of room for a header field past its own limit, and names a whole head
        // past its limit in words of its own: either way the head is what was too large.
        out.head_too_large =
            !job.head_done && out.status != 0 &&
            (code == CURLE_OUT_OF_MEMORY ||
             std::string_view(out.error).starts_with("Too large response headers"));
        return;
    }
    if (job.keep_tail && job.max_body_bytes && job.body_bytes > *job.max_body_bytes) {
        turn_ring(out.body, job.ring_next);
        out.dropped_bytes = job.body_bytes - out.body.size();
    }
    curl().easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &out.status);
    char* target = nullptr;
    if (curl().easy_getinfo(job.easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
        out.redirect_url = target;
}

void CurlThread::run() {
    std::unordered_map<CURL*, std::unique_ptr<Job>> active;
    auto remove = [&](Job& job) {
        curl().multi_remove_handle(m_multi, job.easy);
        auto owned = std::move(active.at(job.easy));
        active.erase(job.easy);
        if (owned->ticket)
            owned->ticket->job = nullptr;
        return owned;
    };
    for (;;) {
        std::deque<std::pair<Command, std::shared_ptr<StreamChannel>>> todo;
        std::deque<std::shared_ptr<JobTicket>> aborts;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            while (!m_incoming.empty()) {
                auto job = std::move(m_incoming.front());
                m_incoming.pop_front();
                if (job->stream) {
                    job->stream->job = job.get();
                    job->deadline = wait_deadline(*job->stream);
                }
                if (job->ticket)
                    job->ticket->job = job.get();
                curl().multi_add_handle(m_multi, job->easy);
                active.emplace(job->easy, std::move(job));
            }
            todo.swap(m_commands);
            aborts.swap(m_aborts);
        }
        // A transfer that ended meanwhile has left its ticket empty.
        for (auto& ticket : aborts) {
            if (Job* job = ticket->job) {
                auto ended = remove(*job);
                Outcome out;
                out.code = CURLE_ABORTED_BY_CALLBACK;
                out.error = k_cancelled_text;
                deliver(*ended, std::move(out));
            }
        }
        for (auto& [what, channel] : todo) {
            Job* job = channel->job;
            if (!job)
                continue;
            if (what == Command::Cancel) {
                channel->job = nullptr;
                remove(*job);
                continue;
            }
            {
                // The chunk may have come in before this command did.
                std::lock_guard lock(channel->mutex);
                if (!channel->wants_data)
                    continue;
            }
            job->deadline = wait_deadline(*channel);
            if (job->paused) {
                job->paused = false;
                // May hand the kept data to on_body at once, from inside this call; a refusal
                // there (the body past its limit) ends the transfer now.
                if (curl().easy_pause(job->easy, CURLPAUSE_CONT) != CURLE_OK &&
                    !job->failure.empty()) {
                    auto ended = remove(*job);
                    finish(*ended, CURLE_WRITE_ERROR);
                    deliver(*ended, std::move(ended->outcome));
                }
            }
        }

        int running = 0;
        curl().multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl().multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = active.find(message->easy_handle);
            if (found == active.end())
                continue;
            auto job = remove(*found->second);
            finish(*job, message->data.result);
            deliver(*job, std::move(job->outcome));
        }

        // A stream's reader waits no longer than its time limit, for the head or a chunk.
        auto now = Clock::now();
        auto wait = std::chrono::milliseconds(1000);
        std::vector<Job*> expired;
        for (auto& [easy, job] : active) {
            if (!job->deadline)
                continue;
            if (*job->deadline <= now) {
                expired.push_back(job.get());
                continue;
            }
            wait =
                std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*job->deadline - now));
        }
        for (Job* timed_out : expired) {
            auto job = remove(*timed_out);
            Outcome out;
            out.code = CURLE_OPERATION_TIMEDOUT;
            out.error = k_wait_ran_out_text;
            deliver(*job, std::move(out));
        }
        if (expired.empty())
            curl().multi_poll(m_multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    std::lock_guard lock(m_mutex);
    for (auto& job : m_incoming)
        active.emplace(job->easy, std::move(job));
    m_incoming.clear();
    for (auto& [easy, job] : active) {
        curl().multi_remove_handle(m_multi, easy);
        close(*job);
    }
}

} // namespace tavrel::http::detail
