// Content codings undone with zlib, which is opened at the first compressed reply (libcurl has it
// loaded by then): curl's own decoder stops after a gzip body's first member.
#include "http/body_decoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "codec/ascii.hpp"
#include "platform/dynamic_library.hpp"

namespace tavrel::http::detail {

namespace {

// The types come from zlib.h through decltype, so each pointer keeps the header's exact signature
// though the functions are looked up at run time. inflateInit2 is a macro there; the function that
// can be looked up is inflateInit2_.
struct ZlibApi {
    decltype(&::inflateInit2_) init = nullptr;
    decltype(&::inflate) inflate = nullptr;
    decltype(&::inflateReset) reset = nullptr;
    decltype(&::inflateEnd) end = nullptr;
};

core::Result<const ZlibApi*> bind_zlib() {
    auto bound = platform::DynamicLibrary::bind_for_the_process<ZlibApi>(
        {"libz.so.1"}, [](const platform::DynamicLibrary& library, ZlibApi& api) {
            // The first symbol that cannot be bound ends the chain, and its error is the one
            // returned.
            core::Result<void> each = library.bind(api.init, "inflateInit2_");
            if (each)
                each = library.bind(api.inflate, "inflate");
            if (each)
                each = library.bind(api.reset, "inflateReset");
            if (each)
                each = library.bind(api.end, "inflateEnd");
            return each;
        });
    if (!bound)
        return core::fail(core::CoreError::http("the compression library cannot be used: " +
                                                bound.error().message()));
    return *bound;
}

// The static is set once, even when several threads ask at the same time. A failure is kept as
// well: later compressed replies get the same error without another try at loading.
const core::Result<const ZlibApi*>& zlib() {
    static const core::Result<const ZlibApi*> loaded = bind_zlib();
    return loaded;
}

enum class Coding { Gzip, Deflate };

// zlib's window bits: a gzip wrapper, a zlib wrapper, or none (a raw deflate stream, which
// some servers send as "deflate").
constexpr int k_gzip_bits = MAX_WBITS + 16;
constexpr int k_zlib_bits = MAX_WBITS;
constexpr int k_raw_bits = -MAX_WBITS;

// What is unpacked at a time.
constexpr std::size_t k_output_bytes = 64 * 1024;

} // namespace

// zlib's inner state points back at the z_stream it was set up with, so a State must stay at one
// address: it cannot be copied and lives behind a unique_ptr.
struct BodyDecoder::State {
    const ZlibApi* z = nullptr;
    Coding coding = Coding::Gzip;
    z_stream stream{};
    bool initialised = false;
    // A member ended: the next byte begins another one.
    bool between_members = false;
    // A deflate stream ended; what follows is not read.
    bool finished = false;
    // A "deflate" body without its zlib wrapping is read again as raw deflate.
    bool raw = false;
    bool first_piece = true;
    bool any_output = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (initialised)
            z->end(&stream);
    }

    // Begins a fresh stream with the given window bits, ending an earlier one first so that its
    // memory is not leaked. After a failure `initialised` is false, and the destructor then ends
    // nothing.
    bool start(int bits) {
        if (initialised)
            z->end(&stream);
        stream = z_stream{};
        initialised =
            z->init(&stream, bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) == Z_OK;
        return initialised;
    }

    [[nodiscard]] std::string_view name() const {
        return coding == Coding::Gzip ? "gzip" : "deflate";
    }
};

BodyDecoder::BodyDecoder(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Defined here, where State is complete, as unique_ptr needs in order to delete it.
BodyDecoder::~BodyDecoder() = default;

core::Result<std::unique_ptr<BodyDecoder>>
BodyDecoder::for_encoding(std::string_view content_encoding) {
    while (!content_encoding.empty() && content_encoding.front() == ' ')
        content_encoding.remove_prefix(1);
    while (!content_encoding.empty() && content_encoding.back() == ' ')
        content_encoding.remove_suffix(1);
    using codec::ascii::iequals;
    if (content_encoding.empty() || iequals(content_encoding, "identity"))
        return std::unique_ptr<BodyDecoder>();
    auto state = std::make_unique<State>();
    // The whole value is compared, so a list such as "gzip, deflate" matches neither name and ends
    // in the error below.
    if (iequals(content_encoding, "gzip") || iequals(content_encoding, "x-gzip"))
        state->coding = Coding::Gzip;
    else if (iequals(content_encoding, "deflate"))
        state->coding = Coding::Deflate;
    else
        return core::fail(core::CoreError::http("the server sent its body in the content coding '" +
                                                std::string(content_encoding) +
                                                "', which is not read here"));
    const auto& loaded = zlib();
    if (!loaded)
        return core::fail(loaded.error().clone());
    state->z = *loaded;
    if (!state->start(state->coding == Coding::Gzip ? k_gzip_bits : k_zlib_bits))
        return core::fail(core::CoreError::http("failed to start decoding the reply"));
    // make_unique cannot reach the private constructor.
    return std::unique_ptr<BodyDecoder>(new BodyDecoder(std::move(state)));
}

core::Result<BodyDecoder::Fed>
BodyDecoder::feed(std::string_view data, const std::function<bool(std::string_view)>& take) {
    State& s = *m_state;
    const bool first = std::exchange(s.first_piece, false);
    // zlib declares its input pointer without const but does not write through it. The pointer is
    // set anew at each call, as the caller's bytes are only used during it.
    s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.stream.avail_in = static_cast<uInt>(data.size());
    unsigned char out[k_output_bytes];
    const auto undecodable = [&] {
        return core::fail(core::CoreError::http(
            "the server sent a " + std::string(s.name()) + " body that does not decode (" +
            std::string(s.stream.msg != nullptr ? s.stream.msg : "invalid data") + ")"));
    };
    // Each turn unpacks at most 64 KiB: a piece that unpacks to 150 KiB reaches `take` as 64, 64
    // and 22 KiB.
    for (;;) {
        if (s.finished)
            return Fed::Taken;
        // The flag outlasts the call, so the next member may begin in a later piece, and zero
        // padding may run on over several.
        if (s.between_members) {
            if (s.stream.avail_in == 0)
                return Fed::Taken;
            const auto* rest = s.stream.next_in;
            if (std::all_of(rest, rest + s.stream.avail_in, [](Bytef b) { return b == 0; }))
                return Fed::Taken;
            // Another member follows: gzip bodies may be several joined end to end.
            if (s.z->reset(&s.stream) != Z_OK)
                return undecodable();
            s.between_members = false;
        }
        s.stream.next_out = out;
        s.stream.avail_out = sizeof out;
        const int result = s.z->inflate(&s.stream, Z_NO_FLUSH);
        const std::size_t produced = sizeof out - s.stream.avail_out;
        // Handed on before the result is looked at, so that what came out along with the end of a
        // member, or ahead of an error, is not lost.
        if (produced > 0) {
            s.any_output = true;
            if (!take(std::string_view(reinterpret_cast<const char*>(out), produced)))
                return Fed::Stopped;
        }
        switch (result) {
        case Z_STREAM_END:
            if (s.coding == Coding::Gzip)
                s.between_members = true;
            else
                s.finished = true;
            continue;
        case Z_OK:
            // A full output buffer may mean that zlib holds more, even with all input read, so
            // only spare room in it ends the call.
            if (s.stream.avail_in == 0 && s.stream.avail_out != 0)
                return Fed::Taken;
            continue;
        case Z_BUF_ERROR:
            // Nothing more to unpack until more of the body comes.
            return Fed::Taken;
        case Z_DATA_ERROR:
            // The second try is possible only while `data` still holds the body from its first
            // byte and `take` has been given nothing; `raw` keeps it to one.
            if (s.coding == Coding::Deflate && !s.raw && !s.any_output && first) {
                s.raw = true;
                if (!s.start(k_raw_bits))
                    return undecodable();
                // start() cleared the stream, and its input with it, so the piece is given again
                // from the beginning.
                s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
                s.stream.avail_in = static_cast<uInt>(data.size());
                continue;
            }
            return undecodable();
        default:
            return undecodable();
        }
    }
}

} // namespace tavrel::http::detail
