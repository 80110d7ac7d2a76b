// Text from bytes that may not be UTF-8.
#include "codec/utf8.hpp"

namespace tavrel::codec::utf8 {

std::string lossy(std::string_view bytes) {
    if (is_valid(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    for (std::size_t p = 0; p < bytes.size();) {
        if (static_cast<unsigned char>(bytes[p]) < 0x80) {
            out.push_back(bytes[p++]);
            continue;
        }
        const std::size_t length = sequence_length(bytes, p);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            ++p;
        } else {
            out.append(bytes.substr(p, length));
            p += length;
        }
    }
    return out;
}

} // namespace tavrel::codec::utf8
