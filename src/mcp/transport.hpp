// The MCP server's line protocol: one JSON-RPC message a line in, one response a line out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "mcp/jsonrpc.hpp"

namespace tavrel::platform {
class StandardInput;
class StandardOutput;
} // namespace tavrel::platform

namespace tavrel::mcp {

// A failure of the transport. InvalidData is a line the transport itself refused (not UTF-8, not
// a message) or a response it could not write as JSON, InvalidRequest a request whose id no
// response can carry: for both the stream is fine and the next read goes on with the next line.
// Io is a failure of the underlying stream, passed on with its text.
struct TransportError {
    enum class Kind : std::uint8_t { InvalidData, InvalidRequest, Io };

    Kind kind = Kind::Io;
    std::string message;

    [[nodiscard]] static TransportError invalid_data(std::string message) {
        return {Kind::InvalidData, std::move(message)};
    }
    [[nodiscard]] static TransportError invalid_request(std::string message) {
        return {Kind::InvalidRequest, std::move(message)};
    }
    [[nodiscard]] static TransportError io(std::string message) {
        return {Kind::Io, std::move(message)};
    }
    [[nodiscard]] bool is_invalid_data() const { return kind == Kind::InvalidData; }
    [[nodiscard]] bool is_invalid_request() const { return kind == Kind::InvalidRequest; }
    // The line was refused, the stream is fine.
    [[nodiscard]] bool is_refused_line() const { return kind != Kind::Io; }

    friend bool operator==(const TransportError&, const TransportError&) = default;
};

template <class T> using TransportResult = tl::expected<T, TransportError>;

// What a line holds past its first part once it runs long: the blocks it was read into as it
// came, a megabyte each (the last one partly filled), so that nothing of it is copied or grown
// while it is read; joined to the line's text by whoever takes the line, on any thread.
class LineBlocks {
  public:
    [[nodiscard]] std::size_t size() const { return m_size; }
    // Room at the end for at most `most` more bytes (a new block once the last one is full),
    // then took(n) once the first n of it are filled.
    [[nodiscard]] std::span<char> room(std::size_t most);
    void took(std::size_t n);
    // Appends the bytes to `text`, letting each block go once it is copied.
    void move_to(std::string& text);

  private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_size = 0;
    std::size_t m_last = 0;
};

// Where the lines come from.
class LineReader {
  public:
    virtual ~LineReader() = default;
    // Reads the bytes up to and including the next line feed, or up to the end of input, and
    // appends the first `limit` of them to `line`; the rest of a longer line is read and
    // dropped, so a line never holds more memory than that. Returns how many bytes the line
    // had, kept or dropped: 0 only at the end of input. Blocks until then.
    virtual TransportResult<std::size_t> read_line(std::string& line, std::size_t limit) = 0;
    // The same for a coroutine: a reader whose input can be waited on lets the thread run other
    // work meanwhile; by default the line is read as read_line does (a stream or a file never
    // makes it wait long).
    virtual boost::asio::awaitable<TransportResult<std::size_t>> async_read_line(std::string& line,
                                                                                 std::size_t limit);
    // The same, a line that runs long kept in `line` up to where it ran long and in `rest` from
    // there on; by default all of it in `line`, as async_read_line reads it.
    virtual boost::asio::awaitable<TransportResult<std::size_t>>
    async_read_long_line(std::string& line, LineBlocks& rest, std::size_t limit);
};

// Where the responses go.
class ByteWriter {
  public:
    virtual ~ByteWriter() = default;
    virtual TransportResult<void> write(std::string_view bytes) = 0;
    virtual TransportResult<void> flush() = 0;
    // One line in its parts, then a flush (only after the parts were written). By default the
    // parts are written one by one; a writer that can hand them over at once does.
    virtual TransportResult<void> write_line(std::span<const std::string_view> parts);
    // The same for a coroutine: a writer whose output can make it wait lets the thread run other
    // work meanwhile, and a wait cancelled (terminal) ends the write with an Io error, nothing of
    // a line that fits the output written. By default the line is written as write_line does.
    virtual boost::asio::awaitable<TransportResult<void>>
    async_write_line(std::span<const std::string_view> parts);
};

// A C stream (standard input in the server). The stream is not closed here.
class FileLineReader final : public LineReader {
  public:
    explicit FileLineReader(std::FILE* file) : m_file(file) {}
    TransportResult<std::size_t> read_line(std::string& line, std::size_t limit) override;

  private:
    std::FILE* m_file;
};

// The process's standard input, read through an 8 KiB buffer of its own, a megabyte once a line
// runs long, and by a coroutine past a line's first 64 KiB straight into the line's blocks; a
// coroutine waiting for a line holds no thread (platform/standard_input.hpp).
class StandardInputReader final : public LineReader {
  public:
    explicit StandardInputReader(const boost::asio::any_io_executor& executor);
    ~StandardInputReader() override;
    TransportResult<std::size_t> read_line(std::string& line, std::size_t limit) override;
    boost::asio::awaitable<TransportResult<std::size_t>>
    async_read_line(std::string& line, std::size_t limit) override;
    // Past 64 KiB the line is read straight into its blocks.
    boost::asio::awaitable<TransportResult<std::size_t>>
    async_read_long_line(std::string& line, LineBlocks& rest, std::size_t limit) override;

  private:
    // Moves the buffered bytes up to and including a line feed into the line (within the limit),
    // counting them in `n`; true once the line feed was among them.
    bool take_line(std::string& line, std::size_t limit, std::size_t& n);
    // Once the line under way has `n` bytes and the buffer is empty: a long line is read a
    // megabyte at a time from then on, through a pipe grown to match.
    void widen_for(std::size_t n);
    // Reads what comes next into the empty buffer; false at the end of input.
    boost::asio::awaitable<TransportResult<bool>> refill();

    std::unique_ptr<platform::StandardInput> m_input;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// The process's standard output, written directly (platform/standard_output.hpp): a line goes out
// in one piece, a write that a signal interrupts goes on until it is whole, and the parts of a line
// are gathered into that one write without being joined first. The C stream is flushed first and
// not used afterwards.
class StandardOutputWriter final : public ByteWriter {
  public:
    StandardOutputWriter();
    ~StandardOutputWriter() override;
    TransportResult<void> write(std::string_view bytes) override;
    TransportResult<void> flush() override;
    TransportResult<void> write_line(std::span<const std::string_view> parts) override;
    boost::asio::awaitable<TransportResult<void>>
    async_write_line(std::span<const std::string_view> parts) override;

  private:
    std::unique_ptr<platform::StandardOutput> m_output;
    // What write() handed over and flush() has not written yet.
    std::string m_pending;
};

class FileWriter final : public ByteWriter {
  public:
    explicit FileWriter(std::FILE* file) : m_file(file) {}
    TransportResult<void> write(std::string_view bytes) override;
    TransportResult<void> flush() override;

  private:
    std::FILE* m_file;
};

// A C++ stream (tests, in-process callers). The stream must outlive the reader or writer.
class StreamLineReader final : public LineReader {
  public:
    explicit StreamLineReader(std::istream& in) : m_in(&in) {}
    TransportResult<std::size_t> read_line(std::string& line, std::size_t limit) override;

  private:
    std::istream* m_in;
};

class StreamWriter final : public ByteWriter {
  public:
    explicit StreamWriter(std::ostream& out) : m_out(&out) {}
    TransportResult<void> write(std::string_view bytes) override;
    TransportResult<void> flush() override;

  private:
    std::ostream* m_out;
};

// The longest request line read: an agent's largest tool arguments fit many times over, and a
// peer that never sends a line feed cannot make the server hold more.
inline constexpr std::size_t k_max_line_bytes = std::size_t{32} << 20;

// Holds its reader and writer and nothing else: no state passes from one line to the next.
class StdioTransport {
  public:
    StdioTransport(std::unique_ptr<LineReader> reader, std::unique_ptr<ByteWriter> writer,
                   std::size_t max_line_bytes = k_max_line_bytes);
    // Over the process's standard input (8 KiB buffer), read on `executor`, and standard output.
    [[nodiscard]] static StdioTransport standard(const boost::asio::any_io_executor& executor);

    // The next message, read once with its params kept as their text (read_incoming); nullopt
    // at the end of input. Blank lines are skipped. A line longer than the limit fails with
    // "Request line longer than {limit} bytes refused: {excerpt}", one that is not UTF-8 with
    // "stream did not contain valid UTF-8", one that is neither a request nor a notification
    // with "Invalid JSON-RPC message: {excerpt}" (all InvalidData), a request whose id no
    // response can carry with the reason (InvalidRequest); the line is gone and the next call
    // reads the one after it. The excerpt is the line's beginning (`codec::utf8::excerpt`). A
    // reader failure comes back unchanged. Blocks the calling thread until a whole line is
    // there.
    TransportResult<std::optional<IncomingMessage>> read_message();
    // The same for a coroutine, through the reader's async_read_line.
    boost::asio::awaitable<TransportResult<std::optional<IncomingMessage>>> async_read_message();

    // async_read_message in its two steps, for a reader that makes messages of long lines apart
    // from the thread that reads them: the next line as read (`bytes` 0 at the end of input),
    // then what it is: a message, the end of input (no message), nothing at all (a blank line:
    // read on), or the refusal of the line. The second may run on any thread; it joins the
    // line's blocks to its text first.
    struct ReadLine {
        std::string text;
        LineBlocks rest;
        std::size_t bytes = 0;

        // What the line kept, its text and its blocks.
        [[nodiscard]] std::size_t kept() const { return text.size() + rest.size(); }
    };
    using Classified = TransportResult<std::optional<std::optional<IncomingMessage>>>;
    boost::asio::awaitable<TransportResult<ReadLine>> async_read_line();
    [[nodiscard]] static Classified classify_line(ReadLine& line, std::size_t max_line_bytes);
    [[nodiscard]] std::size_t max_line_bytes() const { return m_max_line_bytes; }

    // The response as one compact JSON line, handed to the writer as one line in its parts
    // (ByteWriter::write_line), which flushes only after a successful write.
    TransportResult<void> write_response(const JsonRpcResponse& response);
    // The same two for a coroutine, through the writer's async_write_line: while the output has
    // no room the thread goes on with other work.
    boost::asio::awaitable<TransportResult<void>>
    async_write_response(const JsonRpcResponse& response);
    boost::asio::awaitable<TransportResult<void>> async_write_notification(std::string_view method);

  private:
    std::unique_ptr<LineReader> m_reader;
    std::unique_ptr<ByteWriter> m_writer;
    std::size_t m_max_line_bytes;
};

// The text without Unicode White_Space at either end (the text is UTF-8); U+FEFF is kept.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

} // namespace tavrel::mcp
