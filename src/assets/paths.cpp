// Path component sanitising and the guarded join under the cache root.
#include "assets/paths.hpp"

#include <system_error>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"
#include "platform/unicode.hpp"

namespace tavrel::assets {

namespace fs = std::filesystem;

std::string sanitize_path_component(std::string_view text) {
    const std::string_view trimmed = platform::trim_white_space(text);
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
        const char c = trimmed[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            const bool kept = codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '-' ||
                              c == '.' || c == '_';
            out.push_back(kept ? c : '_');
            ++i;
            continue;
        }
        // One '_' for the whole character; a byte that starts no well-formed sequence counts as
        // a character of its own.
        const std::size_t length = codec::utf8::sequence_length(trimmed, i);
        out.push_back('_');
        i += length == 0 ? 1 : length;
    }
    if (out.empty())
        return "unnamed";
    if (out.find_first_not_of('.') == std::string::npos)
        return std::string(out.size(), '_');
    return out;
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (p == path.end() || *p != *q)
            return false;
    }
    return true;
}

std::optional<fs::path> safe_join(const fs::path& root, const fs::path& relative) {
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return std::nullopt;
    for (const auto& component : relative) {
        if (component == "..")
            return std::nullopt;
        if (component.has_root_name() || component.has_root_directory())
            return std::nullopt;
    }
    if (relative.empty())
        return root;
    fs::path joined = root / relative;
    if (!starts_with_components(joined, root))
        return std::nullopt;
    // A link inside the cache could lead a stored path to a file outside it; that is only
    // visible once the path exists.
    std::error_code ec;
    if ((void)fs::status(joined, ec); !ec) {
        std::error_code root_ec;
        std::error_code joined_ec;
        const fs::path real_root = fs::canonical(root, root_ec);
        const fs::path real_joined = fs::canonical(joined, joined_ec);
        if (!root_ec && !joined_ec && !starts_with_components(real_joined, real_root))
            return std::nullopt;
    }
    return joined;
}

} // namespace tavrel::assets
