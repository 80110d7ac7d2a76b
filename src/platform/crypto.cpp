// SHA-256 and secure random bytes over OpenSSL's libcrypto.
#include "platform/crypto.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include <openssl/rand.h>
#include <openssl/sha.h>

namespace tavrel::platform {

std::string sha256_hex(std::string_view data) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    static constexpr char k_hex_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        out.push_back(k_hex_digits[byte >> 4]);
        out.push_back(k_hex_digits[byte & 0xF]);
    }
    return out;
}

bool random_bytes(std::span<unsigned char> out) {
    // RAND_bytes takes an int count; the callers ask for a few bytes at a time.
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1)
            return false;
        done += chunk;
    }
    return true;
}

} // namespace tavrel::platform
