// How much of a reply the client holds: the cap every request has, counted on decoded bytes, the
// kept tail of a reply past it, and the room a declared length makes.
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "http/client.hpp"
#include "http/client_harness.hpp"
#include "http/scripted_server.hpp"

namespace tavrel::http {
namespace limits_test {
namespace {

using core::CoreError;
using testing::Peer;
using testing::ScriptedServer;

using Harness = testing::ClientHarness;

// The body of a streamed reply to its end, and whether the stream says it was cut at the limit.
std::pair<core::Result<std::string>, bool> read_streamed(Harness& h, Request request) {
    auto stream = h.open(std::move(request));
    if (!stream)
        return {core::fail(std::move(stream).error()), false};
    auto body = h.rest(*stream);
    return {std::move(body), stream->body_too_large()};
}

Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

// One gzip member holding `size` zero bytes: a few kilobytes that unpack a thousandfold.
std::string gzip_of_zeros(std::size_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::size_t left = size;;) {
        const std::size_t piece = std::min(left, zeros.size());
        left -= piece;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(piece);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        if (left == 0)
            break;
    }
    deflateEnd(&z);
    return out;
}

// One gzip member holding `text`.
std::string gzip_of(std::string_view text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Members of a few megabytes each, as a server that compresses a reply piece by piece sends.
std::string member_text(char letter) {
    std::string text(std::size_t{5} << 19, letter);
    for (std::size_t i = 0; i < text.size(); i += 4096)
        text[i] = '\n';
    return text;
}

// `size` bytes counting up in letters from 'a'.
std::string counting_letters(std::size_t size) {
    std::string body(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

// Replies a test peer gives by path: endless, compressed, declared or chunked.
void serve(Peer& peer) {
    const auto seen = peer.read_request();
    const std::string& path = seen.target;
    if (path == "/endless") {
        // A 200 whose body never ends: only the client's cap stops it.
        peer.chunked_head();
        const std::string piece(64 * 1024, 'e');
        while (peer.chunk(piece)) {
        }
    } else if (path == "/bomb") {
        // Zeros, far more once unpacked than on the wire.
        const std::string member = gzip_of_zeros(std::size_t{48} << 20);
        peer.chunked_head(200, "Content-Encoding: gzip\r\n");
        if (peer.chunk(member))
            peer.end_chunks();
    } else if (path == "/small-gzip") {
        const std::string member = gzip_of_zeros(1000);
        peer.write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(member.size()) + "\r\nConnection: close\r\n\r\n" + member);
    } else if (path == "/members") {
        // Three gzip members end to end, and the zero bytes some servers pad with.
        const std::string body = gzip_of(member_text('a')) + gzip_of(member_text('b')) +
                                 gzip_of("end") + std::string(8, '\0');
        peer.write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    } else if (path == "/not-gzip" || path == "/brotli") {
        const bool brotli = path == "/brotli";
        peer.write(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + (brotli ? "br" : "gzip") +
                   "\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot gzip!");
    } else if (path.starts_with("/declared/")) {
        // "/declared/N": N bytes counting up in letters, with their length.
        const std::size_t size = std::stoul(path.substr(10));
        peer.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                   "\r\nConnection: close\r\n\r\n" + counting_letters(size));
    } else if (path.starts_with("/sent-chunked/")) {
        // "/sent-chunked/N[/M]": the same N bytes in chunks of an odd size, with a Content-Length
        // of M beside them when it is given, which the chunks overrule.
        const std::string sizes = path.substr(14);
        const std::size_t slash = sizes.find('/');
        const std::size_t size = std::stoul(sizes.substr(0, slash));
        const std::string body = counting_letters(size);
        peer.chunked_head(200, slash == std::string::npos
                                   ? std::string()
                                   : "Content-Length: " + sizes.substr(slash + 1) + "\r\n");
        for (std::size_t at = 0; at < body.size(); at += 65537)
            peer.chunk(std::string_view(body).substr(at, 65537));
        peer.end_chunks();
    } else if (path == "/chunked") {
        peer.chunked_head();
        for (const char* piece : {"0123456789", "abcdefghij", "ABCDEFGHIJ"})
            peer.chunk(piece);
        peer.end_chunks();
    } else if (path == "/failure-past-the-cap") {
        // A service's failure whose page is far longer than any cap, as one that dumps its state.
        peer.write(
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 41943040\r\n"
            "Connection: close\r\n\r\n{\"err\":\"Team not authorized\",\"ECODE\":\"OAUTH_027\"," +
            std::string(200 * 1024, ' '));
        peer.wait_until_closed();
    } else if (path == "/chunked-failure") {
        peer.chunked_head(503, "Retry-After: 9\r\n");
        for (const char* piece : {"{\"message\":", "\"down for maintenance\"", "}"})
            peer.chunk(piece);
        peer.end_chunks();
    } else if (path.starts_with("/stalls/")) {
        // "/stalls/N": a head that promises a hundred bytes, then N of them, then nothing.
        peer.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" +
                   std::string(std::stoul(path.substr(8)), 's'));
        peer.wait_until_closed();
    } else if (path == "/huge-field") {
        peer.write("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(1 << 20, 'f') +
                   "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        peer.wait_until_closed();
    } else if (path == "/many-fields") {
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 20000; ++i)
            head += "X-Field-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
        peer.write(head + "Content-Length: 2\r\nConnection: close\r\n\r\nok");
        peer.wait_until_closed();
    } else if (path == "/lying") {
        // Declares a gigabyte and sends a line.
        peer.write("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\nConnection: close\r\n\r\n"
                   "short\n");
    }
}

std::string letters(std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += static_cast<char>('a' + i % 26);
    return out;
}

// A request that names no cap has one: an endless reply, one that unpacks to far more than it
// sends, or one that declares more, ends at it with the cap in the error, whether read whole or
// streamed.
TEST(HttpLimits, EveryReplyHasACapCountedOnDecodedBytes) {
    ScriptedServer server(serve);
    Harness h;
    const std::string capped =
        "response body exceeds " + std::to_string(k_default_max_body_bytes) + " bytes";
    for (const char* path : {"/endless", "/bomb", "/lying"}) {
        auto whole = h.send(get(server.url(path)));
        ASSERT_FALSE(whole) << path;
        EXPECT_EQ(whole.error().kind(), CoreError::Kind::Http) << path;
        EXPECT_EQ(whole.error().message(), capped) << path;

        auto [streamed, too_large] = read_streamed(h, get(server.url(path)));
        ASSERT_FALSE(streamed) << path;
        EXPECT_EQ(streamed.error().message(), capped) << path;
        // A declared length past the cap is refused before there is a stream to ask.
        EXPECT_TRUE(too_large || std::string_view(path) == "/lying") << path;
    }
    // Compressed replies within the cap arrive unpacked; a stream that ends well was not cut.
    auto small = h.send(get(server.url("/small-gzip")));
    ASSERT_TRUE(small) << small.error().to_string();
    EXPECT_EQ(small->body, std::string(1000, '\0'));
    auto [whole, too_large] = read_streamed(h, get(server.url("/chunked")));
    ASSERT_TRUE(whole) << whole.error().to_string();
    EXPECT_FALSE(too_large);
}

// A gzip body may be several members end to end: each is decoded in turn, whole and streamed;
// a body that does not decode says what the server sent.
TEST(HttpLimits, CompressedRepliesDecodeEveryMember) {
    ScriptedServer server(serve);
    Harness h;
    const std::string whole = member_text('a') + member_text('b') + "end";
    auto members = h.send(get(server.url("/members")));
    ASSERT_TRUE(members) << members.error().to_string();
    EXPECT_TRUE(members->body == whole) << members->body.size() << " bytes";
    auto [streamed, too_large] = read_streamed(h, get(server.url("/members")));
    ASSERT_TRUE(streamed) << streamed.error().to_string();
    EXPECT_TRUE(*streamed == whole) << streamed->size() << " bytes";

    const std::pair<const char*, const char*> refused[] = {
        {"/not-gzip", "the server sent a gzip body that does not decode (incorrect header check)"},
        {"/brotli", "the server sent its body in the content coding 'br', which is not read here"},
    };
    for (const auto& [path, text] : refused) {
        auto reply = h.send(get(server.url(path)));
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error().to_string(), std::string("HTTP error: ") + text);
    }
}

// A failure past the cap is still the failure the service reported: its status decides the
// error's kind, and its first bytes are the excerpt, whether or not it declared its length.
TEST(HttpLimits, AFailurePastTheCapKeepsItsStatusAndItsHead) {
    ScriptedServer server(serve);
    Harness h;
    auto big = h.send(get(server.url("/failure-past-the-cap")));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind(), CoreError::Kind::ServerError) << big.error().to_string();
    EXPECT_EQ(big.error().status(), 500);
    const std::string head = "response body exceeds " + std::to_string(k_default_max_body_bytes) +
                             " bytes; it begins: {\"err\":\"Team not authorized\",\"ECODE\":"
                             "\"OAUTH_027\",";
    EXPECT_TRUE(big.error().message().starts_with(head)) << big.error().message();
    EXPECT_TRUE(big.error().message().ends_with("\xE2\x80\xA6")) << big.error().message();

    struct Case {
        std::size_t limit;
        CoreError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {10, CoreError::Kind::ServerError,
         "Server error (503): response body exceeds 10 bytes; it begins: {\"message\"\xE2\x80\xA6"},
        {1000, CoreError::Kind::Http, ""},
    };
    for (const auto& c : cases) {
        Request request = get(server.url("/chunked-failure"));
        request.max_body_bytes = c.limit;
        auto reply = h.send(request);
        if (c.text.empty()) {
            ASSERT_TRUE(reply) << reply.error().to_string();
            EXPECT_EQ(reply->status, 503);
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind(), c.kind);
        EXPECT_EQ(reply.error().to_string(), c.text);
    }
}

// A reply past the cap of a request that keeps its tail arrives whole but for its head, and says
// how much went, however the pieces fell: its head let go unkept when its length is declared, a
// ring turned at the end when it is not (or when chunks overrule the length declared), and a
// reply shorter than it declared is no tail at all.
TEST(HttpLimits, AKeptTailIsTheLastBytesOfTheReply) {
    struct Case {
        const char* path;
        std::size_t limit;
        std::string body;
        std::uint64_t dropped;
    };
    const Case cases[] = {
        {"/declared/10", 16, letters(0, 10), 0},
        {"/declared/16", 16, letters(0, 16), 0},
        {"/declared/17", 16, letters(1, 17), 1},
        {"/declared/1000000", 100000, letters(900000, 1000000), 900000},
        // Rings of some megabytes, their oldest byte at a third, a half and a quarter of them.
        {"/declared/11234567", 3333333, letters(7901234, 11234567), 7901234},
        {"/declared/10000000", 4000000, letters(6000000, 10000000), 6000000},
        {"/declared/9500000", 4000000, letters(5500000, 9500000), 5500000},
        {"/sent-chunked/11234567", 3333333, letters(7901234, 11234567), 7901234},
        {"/sent-chunked/10000000", 4000000, letters(6000000, 10000000), 6000000},
        {"/sent-chunked/9500000", 4000000, letters(5500000, 9500000), 5500000},
        {"/sent-chunked/1000000/2000000", 100000, letters(900000, 1000000), 900000},
        {"/sent-chunked/1000000/500000", 100000, letters(900000, 1000000), 900000},
        {"/chunked", 16, "efghijABCDEFGHIJ", 14},
        {"/chunked", 10, "ABCDEFGHIJ", 20},
        {"/chunked", 7, "DEFGHIJ", 23},
        {"/chunked", 0, "", 30},
    };
    ScriptedServer server(serve);
    Harness h;
    for (const auto& c : cases) {
        Request request = get(server.url(c.path));
        request.max_body_bytes = c.limit;
        request.keep_tail = true;
        auto reply = h.send(request);
        ASSERT_TRUE(reply) << c.path << " " << c.limit << ": " << reply.error().to_string();
        EXPECT_EQ(reply->body, c.body) << c.path << " " << c.limit;
        EXPECT_EQ(reply->dropped_bytes, c.dropped) << c.path << " " << c.limit;
    }
    Request lying = get(server.url("/lying"));
    lying.max_body_bytes = 16;
    lying.keep_tail = true;
    auto short_reply = h.send(lying);
    ASSERT_FALSE(short_reply) << short_reply->body;
    EXPECT_EQ(short_reply.error().kind(), CoreError::Kind::Http) << short_reply.error().to_string();
}

// The declared length is room made at once, never past the cap: a peer that declares a gigabyte
// gets no gigabyte of room.
TEST(HttpLimits, TheDeclaredLengthMakesTheRoomButNeverPastTheCap) {
    ScriptedServer server(serve);
    Harness h;
    const std::size_t size = 3'000'001;
    auto sized = h.send(get(server.url("/declared/" + std::to_string(size))));
    ASSERT_TRUE(sized) << sized.error().to_string();
    EXPECT_EQ(sized->body.size(), size);
    EXPECT_EQ(sized->body.capacity(), size);

    Request tail = get(server.url("/declared/" + std::to_string(size)));
    tail.max_body_bytes = 1'000'000;
    tail.keep_tail = true;
    auto kept = h.send(tail);
    ASSERT_TRUE(kept) << kept.error().to_string();
    EXPECT_EQ(kept->body.size(), 1'000'000u);
    EXPECT_EQ(kept->body.capacity(), 1'000'000u);
}

// A reply that stops after its head, or part way through its body, is said to have stalled after
// the bytes it brought, not to have brought nothing; a head too large to read, in one field or in
// all of them, is said to be that, read whole or streamed.
TEST(HttpLimits, AStalledBodyAndAHeadTooLargeAreSaidAsSuch) {
    ScriptedServer server(serve);
    Harness h;
    const std::string origin = server.url("");
    struct Case {
        const char* path;
        std::string error;
        // A stream is handed over once its head is in; what stalls after it is its reader's.
        bool streamed_too;
    };
    const Case cases[] = {
        {"/stalls/0",
         "Request timeout: the reply from " + origin +
             " stalled after 0 bytes of its body, not complete within 500 ms",
         false},
        {"/stalls/3",
         "Request timeout: the reply from " + origin +
             " stalled after 3 bytes of its body, not complete within 500 ms",
         false},
        {"/huge-field", "HTTP error: the response header from " + origin + " is too large", true},
        {"/many-fields", "HTTP error: the response header from " + origin + " is too large", true},
    };
    for (const auto& c : cases) {
        Request request = get(server.url(c.path));
        request.timeout = std::chrono::milliseconds(500);
        auto reply = h.send(request);
        EXPECT_EQ(reply ? std::string("a reply") : reply.error().to_string(), c.error) << c.path;
        if (!c.streamed_too)
            continue;
        auto opened = h.open(request);
        EXPECT_EQ(opened ? std::string("a stream") : opened.error().to_string(), c.error) << c.path;
    }
}

} // namespace
} // namespace limits_test
} // namespace tavrel::http
