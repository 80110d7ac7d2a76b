// Request bodies streamed from a file or a reader, and multipart parts read from files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "http/client_harness.hpp"
#include "http/scripted_server.hpp"

namespace tavrel::http {
namespace upload_test {
namespace {

using core::CoreError;
using testing::Peer;
using testing::ScriptedServer;
using testing::SeenRequest;

// Records each request and answers 200 "ok"; "/redirect" sends the client to "/final" with 307.
// Every connection serves one request and says so.
class RecordingServer {
  public:
    // The script runs on one thread per connection, so the list is locked for each entry. The
    // entry is made before the reply goes out, so a test that has its response can rely on seen()
    // containing the request.
    RecordingServer()
        : m_server([this](Peer& peer) {
              auto seen = peer.read_request();
              {
                  std::lock_guard lock(m_mutex);
                  m_seen.push_back(seen);
              }
              // The chunked reply carries two chunks of hexadecimal size a, 10 bytes each, so its
              // body is 20 bytes long with no Content-Length to announce it.
              if (seen.target == "/redirect")
                  peer.write("HTTP/1.1 307 Again\r\nLocation: /final\r\nContent-Length: "
                             "0\r\nConnection: close\r\n\r\n");
              else if (seen.target == "/chunked-reply")
                  peer.write(
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                      "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n");
              else
                  peer.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
          }) {}

    [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }
    // Returns a copy made under the lock, so the caller can index it freely while connections are
    // still adding entries.
    [[nodiscard]] std::vector<SeenRequest> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

  private:
    std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
    // Must stay the last member: it is built after the mutex and the list its script uses, and
    // destroyed before them, which joins the script threads while both still exist.
    ScriptedServer m_server;
};

using Harness = testing::ClientHarness;

class TempFile {
  public:
    // The process id keeps test processes that run side by side apart. Within one process the name
    // alone has to be unique, as a second file of that name would overwrite the first.
    TempFile(std::string name, const std::string& content)
        : m_path(std::filesystem::temp_directory_path() /
                 ("tavrel-http-" + std::to_string(::getpid()) + "-" + name)) {
        // The stream is a temporary, closed and flushed at the end of this statement, so the
        // content is on disk before anyone opens the path. Binary mode keeps line endings as
        // given.
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(m_path); }
    [[nodiscard]] std::string path() const { return m_path.string(); }

  private:
    std::filesystem::path m_path;
};

// A reader handing out `text` in pieces of at most `step` bytes.
BodyReader reader_of(std::string text, std::size_t step) {
    // Shared, so that copies of the reader go on from one common position instead of each starting
    // over at the beginning.
    auto offset = std::make_shared<std::size_t>(0);
    return [text = std::move(text), step, offset](char* buffer,
                                                  std::size_t size) -> core::Result<std::size_t> {
        // With 300003 bytes, a step of 1000 and a buffer at least that large, this gives 300
        // pieces of 1000, one of 3, and then 0, which tells the client that the body is over.
        std::size_t n = std::min({step, size, text.size() - *offset});
        text.copy(buffer, n, *offset);
        *offset += n;
        return n;
    };
}

TEST(HttpUpload, StreamedBodiesArriveWhole) {
    // The different ending makes a lost or misplaced tail visible, and the length, 300003, is not
    // a multiple of either reader's step.
    const std::string content = std::string(300000, 'f') + "end";
    TempFile file("body.bin", content);
    RecordingServer server;
    Harness h;
    struct Case {
        const char* name;
        Request request;
        // How the body was framed: its Content-Length, or none for chunked.
        std::optional<std::string> length;
    };
    std::vector<Case> cases;
    {
        Request from_file;
        from_file.method = "PUT";
        // No size is given here; the expected Content-Length has to come from the file itself.
        from_file.body_file = file.path();
        cases.push_back({"file", std::move(from_file), std::to_string(content.size())});
        Request sized;
        sized.method = "POST";
        sized.body_reader = reader_of(content, 1000);
        sized.body_size = content.size();
        cases.push_back({"sized reader", std::move(sized), std::to_string(content.size())});
        Request unsized;
        unsized.method = "PATCH";
        // With neither a file nor a size there is no length to announce, so this body has to go
        // out chunked.
        unsized.body_reader = reader_of(content, 7000);
        cases.push_back({"unsized reader", std::move(unsized), std::nullopt});
    }
    for (auto& c : cases) {
        // Copied first, because the request is moved into send() below and is not to be read after
        // that.
        const std::string method = c.request.method;
        c.request.url = server.url("/upload");
        c.request.headers = {{"Content-Type", "application/octet-stream"}};
        auto response = h.send(std::move(c.request));
        ASSERT_TRUE(response) << c.name << ": " << response.error().to_string();
        auto seen = server.seen().back();
        EXPECT_EQ(seen.method, method) << c.name;
        EXPECT_EQ(seen.header("Content-Length"), c.length) << c.name;
        EXPECT_EQ(seen.header("Transfer-Encoding"),
                  c.length ? std::nullopt : std::optional<std::string>("chunked"))
            << c.name;
        // A client that sent Expect would hold its body back for an interim reply, and the script
        // does not write one.
        EXPECT_EQ(seen.header("Expect"), std::nullopt) << c.name;
        EXPECT_EQ(seen.body.size(), content.size()) << c.name;
        // Compared as a plain bool, so that a mismatch does not print two strings of 300 KB each.
        EXPECT_TRUE(seen.body == content) << c.name;
    }
}

TEST(HttpUpload, AFileBodyIsSentAgainOnARedirectAndAReaderIsNot) {
    TempFile file("again.txt", "file body");
    RecordingServer server;
    Harness h;

    Request from_file;
    // The redirect is a 307, which asks for the same method and body again. A file can be read a
    // second time from its start, while a reader has already given its bytes away.
    from_file.method = "POST";
    from_file.url = server.url("/redirect");
    from_file.body_file = file.path();
    auto resent = h.send(std::move(from_file));
    ASSERT_TRUE(resent) << resent.error().to_string();
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/final");
    EXPECT_EQ(seen[1].body, "file body");

    Request from_reader;
    from_reader.method = "POST";
    from_reader.url = server.url("/redirect");
    from_reader.body_reader = reader_of("reader body", 100);
    auto refused = h.send(std::move(from_reader));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Http);
    EXPECT_EQ(refused.error().message(),
              "redirect refused: the streamed request body cannot be sent again");
    // Two requests from the file upload and one to "/redirect" from the reader: the refusal came
    // before anything was sent to "/final".
    EXPECT_EQ(server.seen().size(), 3u);
}

TEST(HttpUpload, BodiesThatCannotBeReadAreErrors) {
    RecordingServer server;
    Harness h;

    Request missing;
    missing.method = "PUT";
    missing.url = server.url("/upload");
    missing.body_file = "/nonexistent/tavrel/body.bin";
    auto unopened = h.send(std::move(missing));
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error().kind(), CoreError::Kind::Http);
    EXPECT_EQ(unopened.error().message(),
              "failed to open the request body file "
              "/nonexistent/tavrel/body.bin: No such file or directory");

    Request failing;
    failing.method = "POST";
    failing.url = server.url("/upload");
    // Fails on its very first call. The client wraps the reader's own message in one that says
    // what it was doing, and reports the kind as Http although the cause was of another kind.
    failing.body_reader = [](char*, std::size_t) -> core::Result<std::size_t> {
        return core::fail(CoreError::other("disk went away"));
    };
    auto aborted = h.send(std::move(failing));
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error().kind(), CoreError::Kind::Http);
    EXPECT_EQ(aborted.error().message(), "failed to read the request body: disk went away");

    Request part;
    part.method = "POST";
    part.url = server.url("/upload");
    // The last field is the path to read from. Unlike the error for a body file, the one for a
    // part names the path without the system's reason.
    part.parts = {Part{"file", {}, {}, {}, "/nonexistent/tavrel/part.bin"}};
    auto no_part = h.send(std::move(part));
    ASSERT_FALSE(no_part);
    EXPECT_EQ(no_part.error().message(),
              "failed to open the upload file /nonexistent/tavrel/part.bin");
}

TEST(HttpUpload, PartsFromFilesCarryTheFileAndItsName) {
    TempFile file("notes.txt", "line one\nline two\n");
    RecordingServer server;
    Harness h;
    Request upload;
    upload.method = "POST";
    upload.url = server.url("/upload");
    // The first part gives a type but no file name, the second a file name but no type. The
    // expected body shows what is filled in: the file's own name for the one, text/plain for the
    // other.
    upload.parts = {Part{"file", {}, {}, "text/plain", file.path()},
                    Part{"renamed", {}, "shown.txt", {}, file.path()}};
    auto response = h.send(std::move(upload));
    ASSERT_TRUE(response) << response.error().to_string();
    auto seen = server.seen().at(0);
    auto type = seen.header("Content-Type").value_or("");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // The first '=' in the header is the one before the boundary value. In the body each delimiter
    // is that value with two dashes in front, and the closing one has two more behind.
    std::string boundary = "--" + type.substr(type.find('=') + 1);
    const std::string own_name = std::filesystem::path(file.path()).filename().string();
    // The file's content ends in a newline of its own; the line ending after it belongs to the
    // next delimiter and is not part of the content.
    std::string expected =
        boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + own_name +
        "\"\r\nContent-Type: text/plain\r\n\r\nline one\nline two\n\r\n" + boundary +
        "\r\nContent-Disposition: form-data; name=\"renamed\"; "
        "filename=\"shown.txt\"\r\nContent-Type: text/plain\r\n\r\n"
        "line one\nline two\n\r\n" +
        boundary + "--\r\n";
    EXPECT_EQ(seen.body, expected);
}

TEST(HttpUpload, AChunkedReplyIsMeasuredAsItArrives) {
    RecordingServer server;
    Harness h;
    // The body is exactly 20 bytes, so the pair pins the edge: a limit of 20 lets it through, and
    // 19 is exceeded by a single byte.
    for (std::size_t limit : {20u, 19u}) {
        Request request;
        request.url = server.url("/chunked-reply");
        request.max_body_bytes = limit;
        auto response = h.send(std::move(request));
        if (limit == 20u) {
            ASSERT_TRUE(response) << response.error().to_string();
            EXPECT_EQ(response->body, "01234567890123456789");
        } else {
            // With the reply chunked, the excess shows only while the second piece comes in, yet
            // send() still answers with the error and not with the first 19 bytes.
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().message(), "response body exceeds 19 bytes");
        }
    }
}

} // namespace
} // namespace upload_test
} // namespace tavrel::http
