// Reading messages a line at a time and writing responses a line at a time.
#include "mcp/transport.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

#include "codec/utf8.hpp"
#include "core/error.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/standard_input.hpp"
#include "platform/standard_output.hpp"

namespace tavrel::mcp {

namespace {

TransportError errno_error(int code, std::string_view fallback) {
    if (code == 0)
        return TransportError::io(std::string(fallback));
    return TransportError::io(core::IoError::from_errno(code).message);
}

// The code point of the well-formed sequence at p, and its length.
char32_t decode_at(std::string_view s, std::size_t p, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    len = codec::utf8::sequence_length(s, p);
    if (len == 0) {
        // Not reached for checked text; treat the byte as a character of its own.
        len = 1;
        return 0xfffd;
    }
    char32_t c = len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[p + k]) & 0x3f);
    return c;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

} // namespace

// Only the ends are read: a request line of many megabytes is trimmed in a few bytes. Read
// backwards, the last character is the one a forward reading ends with: every byte that is not a
// continuation byte begins a character (a sequence that is not well formed is one byte a
// character, none of them white space), so the last character begins at the last such byte when
// it is well formed and ends exactly at the end; otherwise its last byte is one of its own.
std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 1;
        if (!is_unicode_space(decode_at(text, begin, len)))
            break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!is_unicode_space(last))
                break;
            --end;
            continue;
        }
        // The byte that begins the last character: at most three continuation bytes back.
        std::size_t first = end - 1;
        while (first > begin && first + 3 >= end &&
               (static_cast<unsigned char>(text[first]) & 0xc0) == 0x80)
            --first;
        std::size_t len = 0;
        if (codec::utf8::sequence_length(text, first) != end - first ||
            !is_unicode_space(decode_at(text, first, len)))
            break;
        end = first;
    }
    return text.substr(begin, end - begin);
}

TransportResult<std::size_t> FileLineReader::read_line(std::string& line, std::size_t limit) {
    std::size_t n = 0;
    for (;;) {
        int c = std::getc(m_file);
        if (c == EOF) {
            if (std::ferror(m_file)) {
                int code = errno;
                // Cleared so that a later call tries the stream again rather than failing on
                // the old flag.
                std::clearerr(m_file);
                return tl::unexpected(errno_error(code, "read from standard input failed"));
            }
            return n;
        }
        if (n < limit)
            line.push_back(static_cast<char>(c));
        ++n;
        if (c == '\n')
            return n;
    }
}

boost::asio::awaitable<TransportResult<std::size_t>>
LineReader::async_read_line(std::string& line, std::size_t limit) {
    co_return read_line(line, limit);
}

boost::asio::awaitable<TransportResult<std::size_t>>
LineReader::async_read_long_line(std::string& line, LineBlocks&, std::size_t limit) {
    co_return co_await async_read_line(line, limit);
}

namespace {

constexpr std::size_t k_line_block = std::size_t{1} << 20;

} // namespace

std::span<char> LineBlocks::room(std::size_t most) {
    if (m_blocks.empty() || m_last == k_line_block) {
        // Not zeroed: the read fills what is used of it.
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(k_line_block));
        m_last = 0;
    }
    return {m_blocks.back().get() + m_last, std::min(most, k_line_block - m_last)};
}

void LineBlocks::took(std::size_t n) {
    m_last += n;
    m_size += n;
}

void LineBlocks::move_to(std::string& text) {
    if (m_size == 0)
        return;
    text.reserve(text.size() + m_size);
    std::size_t left = m_size;
    for (auto& block : m_blocks) {
        const std::size_t part = std::min(left, k_line_block);
        text.append(block.get(), part);
        left -= part;
        block.reset();
    }
    m_blocks.clear();
    m_size = 0;
    m_last = 0;
}

namespace {

constexpr std::size_t k_stdin_buffer = 8192;
// A line this long is read in reads of up to a megabyte, from a pipe grown to a megabyte (what an
// unprivileged process may ask on Linux): a line of 30 MiB then takes some 30 hand-overs between
// its writer and this reader instead of 3,840, each a wait to be scheduled on a busy machine.
constexpr std::size_t k_long_input = 64 * 1024;
constexpr std::size_t k_long_buffer = std::size_t{1} << 20;

TransportError input_error(const core::CoreError& error) {
    return TransportError::io(error.message().empty() ? error.to_string() : error.message());
}

} // namespace

StandardInputReader::StandardInputReader(const boost::asio::any_io_executor& executor)
    : m_input(std::make_unique<platform::StandardInput>(executor)),
      m_buffer(std::make_unique<char[]>(k_stdin_buffer)), m_capacity(k_stdin_buffer) {}

StandardInputReader::~StandardInputReader() = default;

bool StandardInputReader::take_line(std::string& line, std::size_t limit, std::size_t& n) {
    const char* begin = m_buffer.get() + m_begin;
    const char* end = m_buffer.get() + m_end;
    const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
    const char* stop = feed ? feed + 1 : end;
    const auto count = static_cast<std::size_t>(stop - begin);
    if (n < limit)
        line.append(begin, std::min(count, limit - n));
    n += count;
    m_begin += count;
    return feed != nullptr;
}

void StandardInputReader::widen_for(std::size_t n) {
    if (n < k_long_input || m_capacity >= k_long_buffer)
        return;
    m_buffer = std::make_unique<char[]>(k_long_buffer);
    m_capacity = k_long_buffer;
    m_begin = m_end = 0;
    m_input->expect_long_input(k_long_buffer);
}

TransportResult<std::size_t> StandardInputReader::read_line(std::string& line, std::size_t limit) {
    std::size_t n = 0;
    for (;;) {
        if (m_begin < m_end && take_line(line, limit, n))
            return n;
        widen_for(n);
        auto read = m_input->read_some_blocking(m_buffer.get(), m_capacity);
        if (!read)
            return tl::unexpected(input_error(read.error()));
        if (*read == 0)
            return n;
        m_begin = 0;
        m_end = *read;
    }
}

boost::asio::awaitable<TransportResult<bool>> StandardInputReader::refill() {
    auto read = co_await m_input->read_some(m_buffer.get(), m_capacity);
    if (!read)
        co_return tl::unexpected(input_error(read.error()));
    if (*read == 0)
        co_return false;
    m_begin = 0;
    m_end = *read;
    co_return true;
}

boost::asio::awaitable<TransportResult<std::size_t>>
StandardInputReader::async_read_line(std::string& line, std::size_t limit) {
    std::size_t n = 0;
    for (;;) {
        if (m_begin < m_end && take_line(line, limit, n))
            co_return n;
        widen_for(n);
        auto more = co_await refill();
        if (!more)
            co_return tl::unexpected(std::move(more).error());
        if (!*more)
            co_return n;
    }
}

boost::asio::awaitable<TransportResult<std::size_t>>
StandardInputReader::async_read_long_line(std::string& line, LineBlocks& rest, std::size_t limit) {
    std::size_t n = 0;
    for (;;) {
        if (m_begin < m_end && take_line(line, limit, n))
            co_return n;
        widen_for(n);
        if (n < k_long_input || n >= limit) {
            // Short so far, or past the limit (what comes is dropped): through the buffer.
            auto more = co_await refill();
            if (!more)
                co_return tl::unexpected(std::move(more).error());
            if (!*more)
                co_return n;
            continue;
        }
        // Long: read where the line keeps it, never beyond the limit.
        const std::span<char> room = rest.room(limit - n);
        auto read = co_await m_input->read_some(room.data(), room.size());
        if (!read)
            co_return tl::unexpected(input_error(read.error()));
        if (*read == 0)
            co_return n;
        const char* feed = static_cast<const char*>(std::memchr(room.data(), '\n', *read));
        const std::size_t taken =
            feed != nullptr ? static_cast<std::size_t>(feed - room.data()) + 1 : *read;
        rest.took(taken);
        n += taken;
        if (feed != nullptr) {
            // What came after the line feed begins the next line. The buffer is empty and holds
            // a megabyte, more than one read brings.
            m_begin = 0;
            m_end = *read - taken;
            std::memcpy(m_buffer.get(), room.data() + taken, m_end);
            co_return n;
        }
    }
}

TransportResult<void> ByteWriter::write_line(std::span<const std::string_view> parts) {
    for (std::string_view part : parts) {
        if (auto written = write(part); !written)
            return written;
    }
    return flush();
}

boost::asio::awaitable<TransportResult<void>>
ByteWriter::async_write_line(std::span<const std::string_view> parts) {
    co_return write_line(parts);
}

StandardOutputWriter::StandardOutputWriter()
    : m_output(std::make_unique<platform::StandardOutput>()) {
    // Whatever went to the C stream before goes out ahead of the first line.
    std::fflush(stdout);
}

StandardOutputWriter::~StandardOutputWriter() = default;

namespace {

TransportError output_error(const core::CoreError& error) {
    return TransportError::io(error.message().empty() ? error.to_string() : error.message());
}

} // namespace

TransportResult<void> StandardOutputWriter::write(std::string_view bytes) {
    m_pending.append(bytes);
    return {};
}

TransportResult<void> StandardOutputWriter::flush() {
    if (m_pending.empty())
        return {};
    const std::string_view parts[] = {m_pending};
    auto written = m_output->write(parts);
    m_pending.clear();
    if (!written)
        return tl::unexpected(output_error(written.error()));
    return {};
}

TransportResult<void> StandardOutputWriter::write_line(std::span<const std::string_view> parts) {
    if (auto flushed = flush(); !flushed)
        return flushed;
    if (auto written = m_output->write(parts); !written)
        return tl::unexpected(output_error(written.error()));
    return {};
}

boost::asio::awaitable<TransportResult<void>>
StandardOutputWriter::async_write_line(std::span<const std::string_view> parts) {
    if (auto flushed = flush(); !flushed)
        co_return flushed;
    if (auto written = co_await m_output->async_write(parts); !written)
        co_return tl::unexpected(output_error(written.error()));
    co_return TransportResult<void>{};
}

TransportResult<void> FileWriter::write(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        return tl::unexpected(errno_error(errno, "failed to write whole buffer"));
    return {};
}

TransportResult<void> FileWriter::flush() {
    errno = 0;
    if (std::fflush(m_file) != 0)
        return tl::unexpected(errno_error(errno, "flush failed"));
    return {};
}

TransportResult<std::size_t> StreamLineReader::read_line(std::string& line, std::size_t limit) {
    using Traits = std::istream::traits_type;
    std::istream::sentry ready(*m_in, true);
    if (!ready)
        return m_in->bad() ? TransportResult<std::size_t>(
                                 tl::unexpected(TransportError::io("stream read failed")))
                           : std::size_t{0};
    // Straight from the buffer: a line of many megabytes is read at memory speed.
    std::streambuf* buffer = m_in->rdbuf();
    std::size_t n = 0;
    for (;;) {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            m_in->setstate(std::ios::eofbit);
            return n;
        }
        if (n < limit)
            line.push_back(static_cast<char>(c));
        ++n;
        if (c == '\n')
            return n;
    }
}

TransportResult<void> StreamWriter::write(std::string_view bytes) {
    m_out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!*m_out)
        return tl::unexpected(TransportError::io("failed to write whole buffer"));
    return {};
}

TransportResult<void> StreamWriter::flush() {
    m_out->flush();
    if (!*m_out)
        return tl::unexpected(TransportError::io("flush failed"));
    return {};
}

StdioTransport::StdioTransport(std::unique_ptr<LineReader> reader,
                               std::unique_ptr<ByteWriter> writer, std::size_t max_line_bytes)
    : m_reader(std::move(reader)), m_writer(std::move(writer)), m_max_line_bytes(max_line_bytes) {}

StdioTransport StdioTransport::standard(const boost::asio::any_io_executor& executor) {
    // Each response leaves in one write, however many parts it has: each write to a pipe wakes
    // the reader, and a line cut in two by a signal would reach it half.
    return StdioTransport(std::make_unique<StandardInputReader>(executor),
                          std::make_unique<StandardOutputWriter>());
}

TransportResult<std::optional<IncomingMessage>> StdioTransport::read_message() {
    for (;;) {
        std::string line;
        auto n = m_reader->read_line(line, m_max_line_bytes);
        if (!n)
            return tl::unexpected(std::move(n.error()));
        ReadLine read{std::move(line), {}, *n};
        auto message = classify_line(read, m_max_line_bytes);
        if (!message)
            return tl::unexpected(std::move(message.error()));
        if (*message)
            return std::move(**message);
    }
}

boost::asio::awaitable<TransportResult<std::optional<IncomingMessage>>>
StdioTransport::async_read_message() {
    for (;;) {
        auto line = co_await async_read_line();
        if (!line)
            co_return tl::unexpected(std::move(line.error()));
        auto message = classify_line(*line, m_max_line_bytes);
        if (!message)
            co_return tl::unexpected(std::move(message.error()));
        if (*message)
            co_return std::move(**message);
    }
}

boost::asio::awaitable<TransportResult<StdioTransport::ReadLine>>
StdioTransport::async_read_line() {
    ReadLine line;
    auto n = co_await m_reader->async_read_long_line(line.text, line.rest, m_max_line_bytes);
    if (!n)
        co_return tl::unexpected(std::move(n.error()));
    line.bytes = *n;
    co_return line;
}

StdioTransport::Classified StdioTransport::classify_line(ReadLine& read,
                                                         std::size_t max_line_bytes) {
    using Classified = std::optional<std::optional<IncomingMessage>>;
    read.rest.move_to(read.text);
    const std::string& line = read.text;
    const std::size_t n = read.bytes;
    if (n == 0)
        return Classified(std::optional<IncomingMessage>());
    if (n > line.size()) {
        // The line is gone already: what was kept of it is only its beginning.
        std::string message =
            "Request line longer than " + std::to_string(max_line_bytes) +
            " bytes refused: " + codec::utf8::lossy(codec::utf8::head(line, 200)) +
            "\xE2\x80\xA6 (" + std::to_string(n) + " bytes)";
        log::warn(log::targets::mcp_transport, message);
        return tl::unexpected(TransportError::invalid_data(std::move(message)));
    }
    if (!codec::utf8::is_valid(line))
        return tl::unexpected(TransportError::invalid_data("stream did not contain valid UTF-8"));
    std::string_view trimmed = trim_unicode_space(line);
    // Skipped rather than taken for the end of the session: a peer that writes an empty line
    // between messages means nothing by it.
    if (trimmed.empty())
        return Classified();
    if (log::enabled(log::Level::Debug))
        log::debug(log::targets::mcp_transport, "Received: " + log::peer_value(trimmed));
    auto message = read_incoming(trimmed);
    if (message)
        return Classified(std::optional<IncomingMessage>(std::move(*message)));
    if (message.error().kind == LineRefusal::Kind::InvalidRequest) {
        log::warn(log::targets::mcp_transport,
                  "Refused request: " + message.error().reason + ": " + log::peer_value(trimmed));
        return tl::unexpected(TransportError::invalid_request(std::move(message.error().reason)));
    }
    // The reasons stay out of both texts: the peer gets the beginning of its own line back,
    // nothing more.
    const std::string shown = log::peer_value(trimmed);
    log::warn(log::targets::mcp_transport, "Failed to parse message: " + shown);
    return tl::unexpected(TransportError::invalid_data("Invalid JSON-RPC message: " + shown));
}

namespace {

// One line as the writer takes it: its text whole, or a written result between its head and its
// end, referred to where the response holds it.
struct OutgoingLine {
    std::string text;
    const JsonRpcResponse* result = nullptr;

    [[nodiscard]] std::vector<std::string_view> parts() const {
        if (result == nullptr)
            return {text};
        std::vector<std::string_view> parts = written_result_parts(*result);
        parts.insert(parts.begin(), text);
        parts.emplace_back("}\n");
        return parts;
    }
};

// One message's compact text as a line, logged at DEBUG.
OutgoingLine text_line(std::string text) {
    // What goes out carries what peers sent (ids, upstream results): shown by its beginning.
    if (log::enabled(log::Level::Debug))
        log::debug(log::targets::mcp_transport, "Sending: " + log::peer_value(text));
    text.push_back('\n');
    return {std::move(text)};
}

OutgoingLine response_line(const JsonRpcResponse& response) {
    // A written result (the tool list, up to tens of megabytes) goes out in its parts rather
    // than copied whole into one line first. Text that needs mending, in the result or in the
    // head (a peer's id), takes the joined path, which mends the line as a whole; the shared
    // texts were checked where they were made.
    if (response.written_result && !log::enabled(log::Level::Debug)) {
        std::string head = written_response_head(response);
        if (codec::utf8::is_valid(head) &&
            (response.written_result_checked || codec::utf8::is_valid(*response.written_result)))
            return {std::move(head), &response};
    }
    return text_line(write_json(response));
}

OutgoingLine notification_line(std::string_view method) {
    codec::json::Object notification;
    notification.append("jsonrpc", "2.0");
    notification.append("method", std::string(method));
    return text_line(codec::json::write(codec::json::Value(std::move(notification))));
}

} // namespace

TransportResult<void> StdioTransport::write_response(const JsonRpcResponse& response) {
    const OutgoingLine line = response_line(response);
    return m_writer->write_line(line.parts());
}

boost::asio::awaitable<TransportResult<void>>
StdioTransport::async_write_response(const JsonRpcResponse& response) {
    const OutgoingLine line = response_line(response);
    const auto parts = line.parts();
    co_return co_await m_writer->async_write_line(parts);
}

boost::asio::awaitable<TransportResult<void>>
StdioTransport::async_write_notification(std::string_view method) {
    const OutgoingLine line = notification_line(method);
    const auto parts = line.parts();
    co_return co_await m_writer->async_write_line(parts);
}

} // namespace tavrel::mcp
