// The ULID generator over the secure random generator.
#include "traces/ulid.hpp"

#include <chrono>

#include "platform/crypto.hpp"

namespace tavrel::traces {

std::string encode_ulid(std::uint64_t unix_ms, const std::array<unsigned char, 10>& random) {
    static constexpr char k_crockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    // The 128 bits, most significant first: six bytes of time, ten of randomness.
    std::array<unsigned char, 16> bits{};
    for (int i = 0; i < 6; ++i)
        bits[static_cast<std::size_t>(i)] = static_cast<unsigned char>(unix_ms >> (8 * (5 - i)));
    for (std::size_t i = 0; i < random.size(); ++i)
        bits[6 + i] = random[i];
    // 26 characters of 5 bits hold 130 bits, the top two of which are zero: the first character
    // carries the top 3 bits of the id only. Bit positions count from 129 (the top) down to 0.
    std::string out(26, '0');
    for (int c = 0; c < 26; ++c) {
        unsigned value = 0;
        for (int b = 0; b < 5; ++b) {
            const int position = 129 - 5 * c - b;
            value <<= 1;
            if (position < 128) {
                const int from_top = 127 - position;
                value |= (bits[static_cast<std::size_t>(from_top / 8)] >> (7 - from_top % 8)) & 1U;
            }
        }
        out[static_cast<std::size_t>(c)] = k_crockford[value];
    }
    return out;
}

std::optional<std::string> new_ulid() {
    std::array<unsigned char, 10> random{};
    if (!platform::random_bytes(random))
        return std::nullopt;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return encode_ulid(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), random);
}

} // namespace tavrel::traces
