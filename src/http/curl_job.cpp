// One transfer: its curl handle set up from a request, and the callbacks that collect the reply
// (the head, the body within its limit, a streamed body chunk by chunk) and feed an upload.
#include "http/transfer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/ascii.hpp"
#include "http/growth.hpp"
#include "http/url.hpp"
#include "platform/large_buffer.hpp"

namespace tavrel::http::detail {

namespace {

// Only these are ever fetched, for the first request and for every redirect.
constexpr const char* k_protocols = "http,https";

// How much of a streamed body is read ahead of its reader before the transfer waits for it.
constexpr std::size_t k_read_ahead_bytes = 1 << 20;

// What curl reads from the connection at a time: a large reply then takes fewer rounds.
constexpr long k_receive_buffer_bytes = 256 * 1024;

using codec::ascii::iequals;
using codec::ascii::to_lower;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A decimal without sign or spaces; saturates, as any length that large is over every limit.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + (c - '0');
    }
    return value;
}

std::string too_large_text(std::size_t limit) {
    return "response body exceeds " + std::to_string(limit) + " bytes";
}

void refuse_as_too_large(Job& job) {
    job.failure = too_large_text(*job.max_body_bytes);
    job.outcome.too_large = true;
}

// How much of a reply that is no success, and declares a body past its limit, is read: enough
// for the excerpt its error carries, and for an HTML page's title.
constexpr std::size_t k_error_head_bytes = 64 * 1024;

// Counts the body against its limit; false once it is exceeded (the transfer is then stopped).
bool within_limit(Job& job, std::size_t more) {
    job.body_bytes += more;
    if ((job.max_body_bytes && job.body_bytes > *job.max_body_bytes) ||
        (job.error_head_only && job.body_bytes > k_error_head_bytes)) {
        refuse_as_too_large(job);
        return false;
    }
    return true;
}

// A whole body's next piece: kept within the limit, and past it only the part that still fits,
// which the error's excerpt is taken from.
bool take_whole(Job& job, std::string_view data) {
    const std::uint64_t before = job.body_bytes;
    if (within_limit(job, data.size())) {
        append_within(job.outcome.body, data, job.max_body_bytes);
        return true;
    }
    const std::uint64_t room = job.error_head_only ? k_error_head_bytes : *job.max_body_bytes;
    if (before < room)
        append_within(job.outcome.body, data.substr(0, static_cast<std::size_t>(room - before)),
                      job.max_body_bytes);
    return false;
}

// A kept tail: the body fills up to the limit, then every later byte overwrites the oldest one
// (the ring is turned the right way round when the transfer ends).
void keep_tail(Job& job, std::string_view data) {
    const std::size_t limit = *job.max_body_bytes;
    std::string& body = job.outcome.body;
    job.body_bytes += data.size();
    if (limit == 0)
        return;
    const auto skipped =
        static_cast<std::size_t>(std::min<std::uint64_t>(job.tail_skip, data.size()));
    job.tail_skip -= skipped;
    data.remove_prefix(skipped);
    if (body.size() < limit) {
        const std::size_t fill = std::min(limit - body.size(), data.size());
        append_within(body, data.substr(0, fill), limit);
        data.remove_prefix(fill);
    }
    if (data.size() >= limit && limit > 0) {
        data.remove_prefix(data.size() - limit);
        job.ring_next = 0;
    }
    while (!data.empty()) {
        const std::size_t piece = std::min(limit - job.ring_next, data.size());
        std::copy_n(data.data(), piece, body.begin() + static_cast<std::ptrdiff_t>(job.ring_next));
        job.ring_next = (job.ring_next + piece) % limit;
        data.remove_prefix(piece);
    }
}

// The next piece of the body as it is meant (decoded): kept whole, as a tail, or in the chunk the
// stream's reader takes next. False once it is refused (the transfer is then stopped).
bool take_piece(Job& job, std::string_view piece) {
    if (!job.stream) {
        if (job.keep_tail && job.max_body_bytes) {
            keep_tail(job, piece);
            return true;
        }
        return take_whole(job, piece);
    }
    std::function<void()> wake;
    {
        std::lock_guard lock(job.stream->mutex);
        std::optional<std::string>& chunk = job.stream->chunk;
        if (job.stream->body_limit_lifted)
            job.max_body_bytes.reset();
        // A stream without a cap bounds its own pieces, but not what one compressed read
        // unpacks to before the reader sees it.
        if (!job.max_body_bytes && chunk &&
            chunk->size() + piece.size() > k_default_max_body_bytes) {
            job.failure = "a piece of the compressed reply unpacks to more than " +
                          std::to_string(k_default_max_body_bytes) + " bytes";
            return false;
        }
        if (!within_limit(job, piece.size()))
            return false;
        if (!chunk)
            chunk.emplace();
        chunk->append(piece);
        if (job.stream->wants_data) {
            job.stream->wants_data = false;
            job.deadline.reset();
            wake = job.stream->take_wake();
        }
    }
    run_outside_lock(std::move(wake));
    return true;
}

// The stream's reader is that far behind: curl keeps this data and hands it over again once
// resumed. Short of that the data waits in the chunk the reader takes next, so that a fast peer
// is not held to one round trip between the threads per piece.
bool reader_behind(Job& job, std::size_t length) {
    std::lock_guard lock(job.stream->mutex);
    const std::optional<std::string>& chunk = job.stream->chunk;
    const std::size_t ahead = chunk ? chunk->size() : 0;
    if (ahead > 0 && ahead + length > k_read_ahead_bytes) {
        job.paused = true;
        return true;
    }
    return false;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    const size_t length = size * count;
    if (job.stream && !job.discard_body && reader_behind(job, length))
        return CURL_WRITEFUNC_PAUSE;
    job.received_bytes += length;
    if (job.discard_body)
        return length;
    if (!job.decoder)
        return take_piece(job, std::string_view(data, length)) ? length : 0;
    auto fed = job.decoder->feed(std::string_view(data, length),
                                 [&job](std::string_view piece) { return take_piece(job, piece); });
    if (!fed) {
        job.failure = fed.error().message();
        return 0;
    }
    return *fed == BodyDecoder::Fed::Taken ? length : 0;
}

// The end of a header block: a final response's head is complete.
bool on_head_end(Job& job, long status) {
    if (status < 200)
        return true;
    job.head_done = true;
    auto& headers = job.outcome.headers;
    if (is_redirect(status) && find_header(headers, "Location")) {
        job.discard_body = true;
        return true;
    }
    const auto coding = find_header(headers, "Content-Encoding");
    // The body is decoded here, not by curl: its decoder reads a gzip body of one member only.
    if (!job.head_request && coding) {
        auto decoder = BodyDecoder::for_encoding(*coding);
        if (!decoder) {
            job.failure = decoder.error().message();
            return false;
        }
        job.decoder = std::move(*decoder);
    }
    auto declared = find_header(headers, "Content-Length");
    auto length = declared && !job.head_request ? parse_length(trim(*declared)) : std::nullopt;
    // A declared length over the limit is refused before any of the body is read (a kept tail
    // reads on); a compressed body's length says nothing about its decoded size.
    if (length && job.max_body_bytes && !job.keep_tail && !coding &&
        *length > *job.max_body_bytes) {
        // A failure's reply is read as far as its error needs; a success's is refused unread.
        if (status < 300 || job.stream) {
            refuse_as_too_large(job);
            return false;
        }
        job.error_head_only = true;
        length.reset();
    }
    // A kept tail of a body of known length starts where the tail will: the head is let go as it
    // comes, and the tail is written once, in order, with no ring to turn at the end. curl holds
    // such a body to its length (a peer that sends less fails the transfer as a partial file, and
    // no byte past it is read), so what is kept is the tail the ring would hold. A chunked body's
    // length is no such promise: curl reads past it, and a shorter one would keep too little.
    job.tail_skip = length && job.max_body_bytes && job.keep_tail && !coding && !job.stream &&
                            !find_header(headers, "Transfer-Encoding") &&
                            *length > *job.max_body_bytes
                        ? *length - *job.max_body_bytes
                        : 0;
    // The declared length is room made at once rather than by growing, but only a hint: a peer
    // may say anything, so never more than the limit (or, with none, the default one).
    if (length && !job.stream) {
        const std::uint64_t room =
            std::min<std::uint64_t>(*length, job.max_body_bytes.value_or(k_default_max_body_bytes));
        job.outcome.body.reserve(static_cast<std::size_t>(room));
        platform::advise_large_buffer(job.outcome.body.data(), job.outcome.body.capacity());
    }
    if (job.stream) {
        std::function<void()> wake;
        {
            std::lock_guard lock(job.stream->mutex);
            job.stream->head_ready = true;
            job.stream->outcome.status = status;
            job.stream->outcome.headers = headers;
            job.deadline.reset();
            wake = job.stream->take_wake();
        }
        run_outside_lock(std::move(wake));
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    auto& headers = job.outcome.headers;
    if (job.head_done)
        return length;
    // An interim reply (100 Continue) has its own block: only the final reply's fields count.
    if (line.starts_with("HTTP/")) {
        headers.clear();
        std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
        job.outcome.status = static_cast<long>(parse_length(trim(rest).substr(0, 3)).value_or(0));
    } else if (trim(line).empty()) {
        if (!on_head_end(job, job.outcome.status))
            return 0;
    } else if (line.front() == ' ' || line.front() == '\t') {
        if (!headers.empty()) {
            headers.back().second += ' ';
            headers.back().second += trim(line);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        headers.emplace_back(std::string(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
    }
    return length;
}

size_t on_read_file(char* buffer, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    size_t read = std::fread(buffer, 1, size * count, job.body_file);
    if (read == 0 && std::ferror(job.body_file)) {
        job.failure = "failed to read the request body file";
        return CURL_READFUNC_ABORT;
    }
    return read;
}

int on_seek_file(void* user, curl_off_t offset, int origin) {
    auto& job = *static_cast<Job*>(user);
    return fseeko(job.body_file, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                          : CURL_SEEKFUNC_FAIL;
}

size_t on_read_reader(char* buffer, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    auto produced = job.body_reader(buffer, size * count);
    if (!produced) {
        job.failure = "failed to read the request body: " + produced.error().to_string();
        return CURL_READFUNC_ABORT;
    }
    return std::min(*produced, size * count);
}

// One part of the URL as curl reads it; empty when it has none.
std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl().url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
        return {};
    std::string out(text);
    curl().free(text);
    return out;
}

// The URL as curl reads it, when that reading is the one every check of ours made (origin_of):
// curl's scheme, port and host, its host read as canonical_host reads it, are ours, and the host
// then goes in our spelling ("127.1" as "127.0.0.1", "[0:0::1]" as "[::1]", "bücher.example" as
// "xn--bcher-kva.example"), whatever curl's own rules would make of it. A URL with a host that
// origin_of cannot read as one host ("127.1.", a name a resolver looks up where it resembles an
// address) is not fetched; one with no host origin_of reads at all goes as curl reads it, and no
// credential goes with it (CredentialGate). A refusal says which of these it is.
core::Result<CURLU*> read_url(const Request& request) {
    CURLU* url = curl().url();
    if (url == nullptr)
        return core::fail(core::CoreError::http("failed to start a transfer"));
    const auto refuse = [&](std::string_view why) -> core::Result<CURLU*> {
        curl().url_cleanup(url);
        return core::fail(core::CoreError::http(unreadable_url_text(request.url, request.url_key) +
                                                ": " + std::string(why)));
    };
    if (curl().url_set(url, CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return refuse("it is no URL a transfer can be made to");
    const auto ours = origin_of(request.url);
    if (!ours) {
        if (const auto written = written_host(request.url))
            return refuse("its host " + *written +
                          " is neither a name nor an address that reads "
                          "one way");
        return url;
    }
    const std::string host = url_part(url, CURLUPART_HOST);
    const auto theirs = canonical_host(host);
    const std::string port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const std::string scheme = to_lower(url_part(url, CURLUPART_SCHEME));
    if (!theirs || *theirs != ours->host || scheme != ours->scheme ||
        port != std::to_string(ours->port) || !url_part(url, CURLUPART_ZONEID).empty())
        return refuse("it reads as " + scheme + "://" + host + ":" + port +
                      " to the transfer and as " + origin_text(*ours) +
                      " to the check of where credentials go");
    if (host != ours->host &&
        curl().url_set(url, CURLUPART_HOST, ours->host.c_str(), 0) != CURLUE_OK)
        return refuse("its host cannot be handed to the transfer as " + ours->host);
    return url;
}

// Whether the transfer connects to this machine: its host as the URL handed to curl names it.
bool connects_to_loopback(CURLU* url) {
    const auto host = canonical_host(url_part(url, CURLUPART_HOST));
    return host && is_loopback_host(*host);
}

// The method goes as given whatever body option curl was told about.
void set_method(CURL* easy, const std::string& method, const char* implied) {
    if (method != implied)
        curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
}

} // namespace

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [field, value] : headers) {
        if (iequals(field, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

Job::~Job() {
    if (easy)
        curl().easy_cleanup(easy);
    if (url)
        curl().url_cleanup(url);
    if (mime)
        curl().mime_free(mime);
    if (header_list)
        curl().slist_free_all(header_list);
    if (body_file)
        std::fclose(body_file);
}

core::Result<HandedUrl> handed_url(const std::string& url) {
    const auto& loaded = load_curl();
    if (!loaded)
        return core::fail(loaded.error().clone());
    Request request;
    request.url = url;
    auto read = read_url(request);
    if (!read)
        return core::fail(std::move(read).error());
    HandedUrl out{url_part(*read, CURLUPART_SCHEME), url_part(*read, CURLUPART_HOST),
                  url_part(*read, CURLUPART_PORT, CURLU_DEFAULT_PORT), connects_to_loopback(*read)};
    curl().url_cleanup(*read);
    return out;
}

core::Result<std::unique_ptr<Job>> make_job(const Request& request,
                                            std::shared_ptr<const std::string> body) {
    const auto& loaded = load_curl();
    if (!loaded)
        return core::fail(loaded.error().clone());
    auto job = std::make_unique<Job>();
    auto url = read_url(request);
    if (!url)
        return core::fail(std::move(url).error());
    job->url = *url;
    CURL* easy = curl().easy_init();
    if (!easy)
        return core::fail(core::CoreError::http("failed to start a transfer"));
    job->easy = easy;
    job->max_body_bytes = request.max_body_bytes;
    job->keep_tail = request.keep_tail;
    curl().easy_setopt(easy, CURLOPT_PRIVATE, job.get());
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, job->error_buffer);
    curl().easy_setopt(easy, CURLOPT_CURLU, job->url);
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, k_protocols);
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, k_protocols);
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, k_receive_buffer_bytes);
    // A proxy's CONNECT reply would otherwise read as the head of the response.
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Loopback is this machine, which is why a credential may go there over plain http: a proxy
    // (http_proxy, ALL_PROXY, ...) would read the request in clear and fetch its own loopback
    // instead. An empty proxy is none, whatever the environment says; the user's proxy and
    // no_proxy go on deciding for every other host.
    if (connects_to_loopback(job->url))
        curl().easy_setopt(easy, CURLOPT_PROXY, "");
    curl().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, k_accepted_codings);
    curl().easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, job.get());
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, job.get());

    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
        has_expect = has_expect || iequals(name, "Expect");
        // curl drops "Name:" with nothing after it; "Name;" is how it sends an empty field.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        job->header_list = curl().slist_append(job->header_list, line.c_str());
    }
    // Waiting for 100 Continue before a large body only costs a round trip with our peers.
    if (!has_expect)
        job->header_list = curl().slist_append(job->header_list, "Expect:");
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, job->header_list);

    if (request.method == "GET") {
        curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
        job->head_request = true;
    } else {
        curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.parts.empty()) {
        job->mime = curl().mime_init(easy);
        for (const auto& part : request.parts) {
            curl_mimepart* field = curl().mime_addpart(job->mime);
            curl().mime_name(field, part.name.c_str());
            if (!part.path.empty()) {
                if (curl().mime_filedata(field, part.path.c_str()) != CURLE_OK)
                    return core::fail(
                        core::CoreError::http("failed to open the upload file " + part.path));
            } else {
                curl().mime_data(field, part.data.data(), part.data.size());
            }
            if (!part.filename.empty())
                curl().mime_filename(field, part.filename.c_str());
            if (!part.content_type.empty())
                curl().mime_type(field, part.content_type.c_str());
        }
        curl().easy_setopt(easy, CURLOPT_MIMEPOST, job->mime);
        set_method(easy, request.method, "POST");
    } else if (!request.body_file.empty()) {
        job->body_file = std::fopen(request.body_file.c_str(), "rb");
        if (!job->body_file)
            return core::fail(core::CoreError::http("failed to open the request body file " +
                                                    request.body_file + ": " +
                                                    std::strerror(errno)));
        curl_off_t size = -1;
        if (fseeko(job->body_file, 0, SEEK_END) == 0) {
            size = static_cast<curl_off_t>(ftello(job->body_file));
            fseeko(job->body_file, 0, SEEK_SET);
        }
        curl().easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl().easy_setopt(easy, CURLOPT_READFUNCTION, on_read_file);
        curl().easy_setopt(easy, CURLOPT_READDATA, job.get());
        curl().easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek_file);
        curl().easy_setopt(easy, CURLOPT_SEEKDATA, job.get());
        curl().easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, size);
        set_method(easy, request.method, "PUT");
    } else if (request.body_reader) {
        job->body_reader = request.body_reader;
        // A reused connection the peer has just closed would need the body sent again.
        curl().easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl().easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl().easy_setopt(easy, CURLOPT_READFUNCTION, on_read_reader);
        curl().easy_setopt(easy, CURLOPT_READDATA, job.get());
        curl().easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                           request.body_size ? static_cast<curl_off_t>(*request.body_size)
                                             : curl_off_t{-1});
        set_method(easy, request.method, "PUT");
    } else if (body && !body->empty()) {
        // The job holds the text as long as curl may read it.
        job->body = std::move(body);
        curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(job->body->size()));
        curl().easy_setopt(easy, CURLOPT_POSTFIELDS, job->body->data());
        set_method(easy, request.method, "POST");
    } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
               request.method == "PATCH") {
        curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size()));
        curl().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        // POSTFIELDS turns the request into a POST; the method given wins.
        set_method(easy, request.method, "POST");
    }
    return job;
}

} // namespace tavrel::http::detail
