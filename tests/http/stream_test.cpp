// Streamed responses: chunks as they arrive, a paused transfer while nobody reads, cancellation,
// time and size limits, and redirects followed before the stream is handed over; and a caller
// that gives up on a request of either kind.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "http/client.hpp"
#include "http/client_harness.hpp"
#include "http/scripted_server.hpp"

namespace tavrel::http {
namespace stream_test {
namespace {

namespace asio = boost::asio;
using core::CoreError;
using testing::Gate;
using testing::Peer;
using testing::ScriptedServer;
using testing::SeenRequest;

using Harness = testing::ClientHarness;

// Fills in only the address and the headers. Everything else keeps the defaults of Request, so a
// test that needs a time limit, a size limit or cross-origin redirects sets that field on the
// result before opening it.
Request get(std::string url, Headers headers = {}) {
    Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

TEST(HttpStream, ChunksArriveBeforeTheServerFinishes) {
    // Declared before the server, as every gate here is: locals are destroyed in reverse order,
    // and the server's destructor joins the script threads, which may still be using the gate.
    Gate first_read;
    ScriptedServer server([&](Peer& peer) {
        peer.read_request();
        // An extra header line brings its own line ending, because chunked_head adds only the
        // blank line that closes the head.
        peer.chunked_head(200, "X-Stream: yes\r\n");
        peer.chunk("data: one\n\n");
        // The rest is written only once the test holds the first piece.
        if (!first_read.wait())
            return;
        peer.chunk("data: two\n\n");
        peer.end_chunks();
    });
    Harness h;
    auto stream = h.open(get(server.url("/events")));
    ASSERT_TRUE(stream) << stream.error().to_string();
    EXPECT_EQ(stream->status(), 200);
    // Sent as "X-Stream" and asked for in lower case, so the lookup has to ignore case.
    EXPECT_EQ(stream->header("x-stream"), "yes");

    auto one = h.next(*stream);
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(*one, "data: one\n\n");
    // The script writes the second piece only after this. A client that collected the whole body
    // first would still be stuck in the call above until the gate's ten seconds ran out.
    first_read.open();
    auto rest = h.rest(*stream);
    ASSERT_TRUE(rest) << rest.error().to_string();
    EXPECT_EQ(*rest, "data: two\n\n");
    // The end stays the end.
    auto after = h.next(*stream);
    // There are two layers to tell apart: the result holds a value, so nothing failed, and that
    // value is an empty optional, which marks the end of the body.
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, std::nullopt);
}

TEST(HttpStream, TheHeadIsHandedOverBeforeAnyOfTheBody) {
    Gate head_seen;
    ScriptedServer server([&](Peer& peer) {
        peer.read_request();
        // No chunk follows until the gate opens, so open() can return only on the strength of the
        // head. The 404 also shows that an error status is an ordinary response here, with a body
        // to read, and not a failed open.
        peer.chunked_head(404);
        if (!head_seen.wait())
            return;
        peer.chunk("missing");
        peer.end_chunks();
    });
    Harness h;
    auto stream = h.open(get(server.url("/gone")));
    ASSERT_TRUE(stream) << stream.error().to_string();
    EXPECT_EQ(stream->status(), 404);
    head_seen.open();
    auto body = h.rest(*stream);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "missing");
}

// The server writes far more than the socket buffers hold; while the test reads nothing it
// must be held up, and afterwards every byte still arrives, in order.
TEST(HttpStream, AReaderThatWaitsHoldsTheServerBack) {
    // 64 KiB times 1024 pieces makes a body of 64 MiB.
    constexpr std::size_t k_piece = 64 * 1024;
    constexpr std::size_t k_pieces = 1024;
    // Atomic because the script's thread adds to it while the test's thread reads it.
    std::atomic<std::size_t> written{0};
    ScriptedServer server([&](Peer& peer) {
        peer.read_request();
        peer.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(k_piece * k_pieces) +
                   "\r\nConnection: close\r\n\r\n");
        for (std::size_t i = 0; i < k_pieces; ++i) {
            // Piece i is filled with one letter, 'a' for 0, 'z' for 25 and 'a' again for 26, so a
            // lost or swapped piece shows up in the check at the end. The write blocks while the
            // socket buffers are full, which is what holds the script back.
            if (!peer.write(std::string(k_piece, static_cast<char>('a' + i % 26))))
                return;
            // Counted only after the whole piece has been handed to the socket, so a piece that is
            // stuck in a blocked write is not included.
            written += k_piece;
        }
    });
    Harness h;
    Request large = get(server.url("/large"));
    // More than any reply may bring by default; here it is the point.
    large.max_body_bytes = std::nullopt;
    auto stream = h.open(large);
    ASSERT_TRUE(stream) << stream.error().to_string();
    auto first = h.next(*stream);
    ASSERT_TRUE(first && *first);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A quarter is 16 MiB, or 256 pieces. That leaves room for what the socket buffers and the
    // client may take in on their own, while a server that nobody held back could run well past it
    // during the sleep.
    EXPECT_LT(written.load(), k_piece * k_pieces / 4);

    std::string body = **first;
    auto rest = h.rest(*stream);
    ASSERT_TRUE(rest) << rest.error().to_string();
    body += *rest;
    // Has to be an ASSERT: the loop below indexes up to the start of the last piece and would read
    // out of range in a shorter body.
    ASSERT_EQ(body.size(), k_piece * k_pieces);
    for (std::size_t i = 0; i < k_pieces; ++i)
        ASSERT_EQ(body[i * k_piece], static_cast<char>('a' + i % 26)) << i;
}

TEST(HttpStream, DestroyingTheStreamEndsTheTransfer) {
    Gate client_left;
    ScriptedServer server([&](Peer& peer) {
        // One script serves both requests of this test, told apart by target: anything but
        // "/endless" gets a short, complete reply.
        if (peer.read_request().target != "/endless") {
            peer.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            return;
        }
        peer.chunked_head();
        // A bound, so that a client that never lets go fails the test instead of hanging it.
        for (int i = 0; i < 100000; ++i) {
            // At 16 KiB a chunk, the loop's bound comes to about 1.6 GB. While the client is
            // connected but not reading, this write simply blocks; it returns false once the
            // connection is gone, and that opens the gate.
            if (!peer.chunk(std::string(16 * 1024, 'x'))) {
                client_left.open();
                return;
            }
        }
    });
    Harness h;
    {
        // The inner block is the point of the test: the stream is destroyed at its closing brace,
        // with the transfer still under way, before the wait on the gate begins.
        auto stream = h.open(get(server.url("/endless")));
        ASSERT_TRUE(stream) << stream.error().to_string();
        auto piece = h.next(*stream);
        ASSERT_TRUE(piece && *piece);
    }
    EXPECT_TRUE(client_left.wait());
    // The client goes on serving other requests.
    Request again = get(server.url("/again"));
    std::optional<core::Result<Response>> response;
    h.run([&]() -> asio::awaitable<void> { response.emplace(co_await h.client.send(again)); });
    ASSERT_TRUE(*response) << response->error().to_string();
    EXPECT_EQ((*response)->body, "ok");
}

// A coroutine that gives up on its request (it is cancelled, as the server's loop cancels a call
// the agent gave up on) ends the transfer at once: the peer sees the connection closed, and the
// operation answers "the request was cancelled". The client goes on with other requests.
TEST(HttpStream, ACallerThatGivesUpEndsItsTransfer) {
    // The three waits a caller can give up in: send() waiting for a whole reply, open() waiting
    // for the head, and next_chunk() waiting for a piece. Failures print the stage as a number, 0,
    // 1 or 2 in this order.
    enum class Stage { Send, Head, Chunk };
    for (Stage stage : {Stage::Send, Stage::Head, Stage::Chunk}) {
        // Client, signal, gate and server are made anew for each stage, so a cancellation already
        // delivered or a gate already open cannot carry over into the next round.
        Harness h;
        asio::cancellation_signal give_up;
        Gate closed;
        // The script runs on a thread of its own, and a cancellation signal must not be emitted
        // while the loop's thread may be using its slot. It therefore posts the emission to h.io,
        // where it runs between the handlers of the coroutine it cancels.
        ScriptedServer server([&](Peer& peer) {
            if (peer.read_request().target == "/again") {
                peer.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                return;
            }
            // The head, then nothing, for the stream that waits for its first chunk; that one
            // gives up once it holds the head. The others give up now that the request is held.
            if (stage == Stage::Chunk)
                peer.chunked_head();
            else
                asio::post(h.io, [&] { give_up.emit(asio::cancellation_type::terminal); });
            // After the request the script only listens. The gate opens if the client closes or
            // resets the connection; any other error leaves it shut, and the expectation on it
            // fails.
            if (peer.wait_until_closed())
                closed.open();
        });
        std::optional<std::string> outcome;
        const auto started = std::chrono::steady_clock::now();
        // The slot is bound to the completion token, so emitting the signal cancels whatever
        // operation the coroutine is suspended in at that moment. The type is terminal because a
        // coroutine started by co_spawn reacts to that one by default.
        asio::co_spawn(
            h.io,
            [&]() -> asio::awaitable<void> {
                const Request request = get(server.url("/hangs"));
                if (stage == Stage::Send) {
                    auto sent = co_await h.client.send(request);
                    outcome = sent ? std::string("answered") : sent.error().to_string();
                    co_return;
                }
                auto opened = co_await h.client.open(request);
                if (!opened || stage == Stage::Head) {
                    outcome = opened ? std::string("opened") : opened.error().to_string();
                    co_return;
                }
                // Posted rather than emitted on the spot: this thread is busy running the
                // coroutine, so the handler gets its turn only after the coroutine has suspended,
                // and the signal then finds a wait to end.
                asio::post(h.io, [&] { give_up.emit(asio::cancellation_type::terminal); });
                auto chunk = co_await opened->next_chunk();
                outcome = chunk ? std::string("chunk") : chunk.error().to_string();
            },
            asio::bind_cancellation_slot(give_up.slot(), asio::detached));
        // A context whose run() has ended for lack of work stays stopped, and a further run()
        // would return at once. Restarting one that has not run yet does no harm.
        h.io.restart();
        h.io.run();
        EXPECT_EQ(outcome, "HTTP error: the request was cancelled") << static_cast<int>(stage);
        // Far more than a cancellation needs, yet short of the ten seconds a gate waits, so a
        // transfer that ended only by some long time-out does not pass as cancelled.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_TRUE(closed.wait()) << static_cast<int>(stage);

        std::optional<core::Result<Response>> response;
        h.run([&]() -> asio::awaitable<void> {
            response.emplace(co_await h.client.send(get(server.url("/again"))));
        });
        ASSERT_TRUE(*response) << response->error().to_string();
        EXPECT_EQ((*response)->body, "ok");
    }
}

TEST(HttpStream, EveryWaitHasTheTimeLimit) {
    // Keeps both connections open and silent. If a script returned instead, its socket would close
    // and the client would see a broken reply rather than a time-out.
    Gate done;
    ScriptedServer server([&](Peer& peer) {
        auto seen = peer.read_request();
        if (seen.target == "/quiet-head") {
            (void)done.wait();
            return;
        }
        peer.chunked_head();
        // Written straight after the head, so this piece can be on its way long before the reader
        // asks for it.
        peer.chunk("first");
        (void)done.wait();
    });
    Harness h;
    Request quiet_head = get(server.url("/quiet-head"));
    quiet_head.timeout = std::chrono::milliseconds(200);
    auto no_head = h.open(quiet_head);
    ASSERT_FALSE(no_head);
    EXPECT_EQ(no_head.error().kind(), CoreError::Kind::Timeout);

    Request quiet_body = get(server.url("/quiet-body"));
    quiet_body.timeout = std::chrono::milliseconds(200);
    auto stream = h.open(quiet_body);
    ASSERT_TRUE(stream) << stream.error().to_string();
    // Time spent before asking is not the reader's wait: the limit counts from the asking.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The 300 ms sleep is already longer than the 200 ms limit. This read succeeds only if the
    // limit is not counted from the opening of the stream.
    auto first = h.next(*stream);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, "first");
    // Nothing follows "first" and the reply has not ended, so this wait runs into the 200 ms
    // limit.
    auto stalled = h.next(*stream);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind(), CoreError::Kind::Timeout);
    // Lets the waiting scripts return now; otherwise the server's destructor would sit joining
    // them until their gate waits ran out.
    done.open();
}

TEST(HttpStream, TheSizeLimitEndsTheBodyWithAnError) {
    Gate first_read;
    ScriptedServer server([&](Peer& peer) {
        auto seen = peer.read_request();
        if (seen.target == "/declared") {
            // The body is 17 bytes, one over the limit of 16, and the head says so. The refusal
            // can therefore come from open() itself, before any piece is read.
            peer.write("HTTP/1.1 200 OK\r\nContent-Length: 17\r\nConnection: close\r\n\r\n# "
                       "seventeen bytes");
            return;
        }
        peer.chunked_head();
        // With chunks no total is announced. The first 10 bytes fit within 16 and are handed over;
        // the second piece brings the count to 20, so the excess shows only then.
        peer.chunk("0123456789");
        if (!first_read.wait())
            return;
        peer.chunk("0123456789");
        peer.end_chunks();
    });
    Harness h;
    Request declared = get(server.url("/declared"));
    declared.max_body_bytes = 16;
    auto refused = h.open(declared);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Http);
    EXPECT_EQ(refused.error().message(), "response body exceeds 16 bytes");

    Request chunked = get(server.url("/chunked"));
    chunked.max_body_bytes = 16;
    auto stream = h.open(chunked);
    ASSERT_TRUE(stream) << stream.error().to_string();
    auto first = h.next(*stream);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "0123456789");
    first_read.open();
    auto over = h.next(*stream);
    // The reader gets an error and not the 6 bytes that would still have fitted, so a cut-off body
    // cannot be mistaken for a complete one.
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "response body exceeds 16 bytes");
}

// Within the origin every redirect is followed with every header; another origin only when the
// request allows it, and then without the credentials.
TEST(HttpStream, RedirectsAreFollowedAndCredentialsStayOnTheirOrigin) {
    // Guards both lists of requests, which the servers' connection threads append to while the
    // test's thread reads and clears them.
    std::mutex mutex;
    std::vector<SeenRequest> elsewhere_seen;
    // Same host but a port of its own, which is enough to make it another origin.
    ScriptedServer elsewhere([&](Peer& peer) {
        auto seen = peer.read_request();
        {
            std::lock_guard lock(mutex);
            // Recorded before the reply is written, so a test that holds the reply also finds the
            // request in the list.
            elsewhere_seen.push_back(seen);
        }
        peer.chunked_head();
        peer.chunk("landed");
        peer.end_chunks();
    });
    const std::string away = elsewhere.url("/landing");
    std::vector<SeenRequest> origin_seen;
    ScriptedServer origin([&](Peer& peer) {
        auto seen = peer.read_request();
        {
            std::lock_guard lock(mutex);
            origin_seen.push_back(seen);
        }
        if (seen.target == "/start") {
            // The redirect's own body is not part of what the reader gets.
            peer.write("HTTP/1.1 302 Found\r\nLocation: /events\r\nContent-Length: 5\r\n"
                       "Connection: close\r\n\r\nmoved");
        } else if (seen.target == "/events") {
            // The first hop, "/start" to "/events", is a relative one within the origin. This
            // second hop names the other server in full, so one request passes through both kinds
            // of redirect.
            peer.write("HTTP/1.1 307 Temporary\r\nLocation: " + away +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    });
    Harness h;
    const Request start =
        get(origin.url("/start"), {{"Authorization", "Bearer t"}, {"Accept", "text/event-stream"}});
    auto refused = h.open(start);
    ASSERT_FALSE(refused);
    // url("") yields just scheme, host and port, which is how the message names the two origins,
    // without their paths.
    EXPECT_EQ(refused.error().message(),
              "redirect from " + origin.url("") + " to " + elsewhere.url("") +
                  " refused: a request is not followed to another origin");
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(elsewhere_seen.empty());
        // The refused attempt already left "/start" and "/events" here. Clearing them makes the
        // count of two below belong to the second attempt alone.
        origin_seen.clear();
    }

    Request allowed = start;
    allowed.cross_origin_redirects = true;
    auto stream = h.open(allowed);
    ASSERT_TRUE(stream) << stream.error().to_string();
    EXPECT_EQ(stream->status(), 200);
    auto body = h.rest(*stream);
    ASSERT_TRUE(body) << body.error().to_string();
    EXPECT_EQ(*body, "landed");

    std::lock_guard lock(mutex);
    ASSERT_EQ(origin_seen.size(), 2u);
    // Index 1 is "/events", reached by the redirect within the origin, and the credentials are
    // still there.
    EXPECT_EQ(origin_seen[1].header("Authorization"), "Bearer t");
    ASSERT_EQ(elsewhere_seen.size(), 1u);
    EXPECT_EQ(elsewhere_seen[0].header("Authorization"), std::nullopt);
    // Only the credentials are dropped on the way to the other origin; an ordinary header such as
    // Accept goes along.
    EXPECT_EQ(elsewhere_seen[0].header("Accept"), "text/event-stream");
}

TEST(HttpStream, AStreamOutlivingItsClientReportsTheClientGone) {
    Gate done;
    ScriptedServer server([&](Peer& peer) {
        peer.read_request();
        peer.chunked_head();
        (void)done.wait();
    });
    // The loop and the stream are declared outside the client's block, so both are still there to
    // ask for a piece once the client has been destroyed.
    asio::io_context io;
    std::optional<StreamedResponse> stream;
    {
        HttpClient client;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto opened = co_await client.open(get(server.url("/")));
                if (opened)
                    stream.emplace(std::move(*opened));
            },
            asio::detached);
        // Returns with the head received and the body still open, since the script is holding the
        // connection. The client is then destroyed in the middle of a transfer.
        io.run();
    }
    ASSERT_TRUE(stream);
    // The outer optional tells whether the coroutine finished, the result whether the read failed,
    // and the inner optional whether the body had ended. Each is checked in turn below.
    std::optional<core::Result<std::optional<std::string>>> piece;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { piece.emplace(co_await stream->next_chunk()); },
        asio::detached);
    io.restart();
    io.run();
    ASSERT_TRUE(piece);
    ASSERT_FALSE(*piece);
    // A failure, not an empty piece: the reader must not take the loss of the client for the
    // regular end of the body.
    EXPECT_EQ(piece->error().message(), "the HTTP client is closed");
    done.open();
}

} // namespace
} // namespace stream_test
} // namespace tavrel::http
