// Lossy UTF-8 and the context name taken from the current folder.
#include "onboarding/names.hpp"

#include <filesystem>
#include <system_error>

#include "codec/utf8.hpp"

namespace tavrel::onboarding {

// Makes arbitrary bytes valid UTF-8 in one left-to-right pass: ASCII is copied directly, a
// well-formed longer sequence is copied whole, and anything else becomes U+FFFD. The default
// context name runs a folder's name through that pass, since a file system may hand back bytes
// that are not UTF-8.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        const std::size_t length = codec::utf8::sequence_length(bytes, i);
        // Skipping just one byte lets the next one start a sequence of its own: 'a', 0xFF, 'b'
        // becomes 'a', U+FFFD, 'b'.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

std::string default_context_name(const std::optional<std::string>& given) {
    if (given)
        return *given;
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    if (ec)
        return "default";
    const std::filesystem::path name = current.filename();
    if (name.empty())
        return "default";
#ifdef _WIN32
    // On Windows string() would convert to the narrow code page, so the UTF-8 form is requested
    // and its char8_t units are viewed as char.
    const std::u8string text = name.u8string();
    return lossy_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
#else
    return lossy_utf8(name.string());
#endif
}

} // namespace tavrel::onboarding
