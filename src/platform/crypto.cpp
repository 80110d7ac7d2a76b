// SHA-256, base64, Ed25519 checks and secure random bytes over OpenSSL's libcrypto, opened at the
// first use.
#include "platform/crypto.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/dynamic_library.hpp"

namespace tavrel::platform {

namespace {

// The functions this program calls, bound by name; the headers give only their types.
#define TAVREL_CRYPTO_FUNCTIONS(X)                                                                 \
    X(SHA256)                                                                                      \
    X(RAND_bytes)                                                                                  \
    X(EVP_EncodeBlock)                                                                             \
    X(EVP_DecodeBlock)                                                                             \
    X(EVP_PKEY_new_raw_public_key)                                                                 \
    X(EVP_PKEY_free)                                                                               \
    X(EVP_MD_CTX_new)                                                                              \
    X(EVP_MD_CTX_free)                                                                             \
    X(EVP_DigestVerifyInit)                                                                        \
    X(EVP_DigestVerify)

struct CryptoApi {
#define TAVREL_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    TAVREL_CRYPTO_FUNCTIONS(TAVREL_CRYPTO_MEMBER)
#undef TAVREL_CRYPTO_MEMBER
};

core::Result<const CryptoApi*> bind_crypto() {
    return DynamicLibrary::bind_for_the_process<CryptoApi>(
        {"libcrypto.so.3", "libcrypto-3-x64.dll"},
        [](const DynamicLibrary& library, CryptoApi& api) {
            core::Result<void> bound;
#define TAVREL_CRYPTO_BIND(name)                                                                   \
    if (bound)                                                                                     \
        bound = library.bind(api.name, #name);
            TAVREL_CRYPTO_FUNCTIONS(TAVREL_CRYPTO_BIND)
#undef TAVREL_CRYPTO_BIND
            return bound;
        });
}

const core::Result<const CryptoApi*>& load_crypto() {
    // Thread-safe once: the first caller loads, later ones wait for it and share the outcome.
    static const core::Result<const CryptoApi*> loaded = bind_crypto();
    return loaded;
}

// For the operations that have no failure to report: without the library the program cannot
// keep its promises (digests name cached answers and stored files), so it says why and ends.
const CryptoApi& crypto() {
    const auto& loaded = load_crypto();
    if (!loaded) {
        std::fprintf(stderr, "tavrel: the cryptography library cannot be used: %s\n",
                     loaded.error().message().c_str());
        std::exit(70);
    }
    return **loaded;
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

void prepare_crypto() {
    if (const auto& loaded = load_crypto()) {
        Sha256Digest digest{};
        (*loaded)->SHA256(bytes_of("ready"), 5, digest.data());
    }
}

Sha256Digest sha256(std::string_view data) {
    Sha256Digest digest{};
    crypto().SHA256(bytes_of(data), data.size(), digest.data());
    return digest;
}

std::string sha256_hex(std::string_view data) {
    static constexpr char k_hex_digits[] = "0123456789abcdef";
    const Sha256Digest digest = sha256(data);
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        out.push_back(k_hex_digits[byte >> 4]);
        out.push_back(k_hex_digits[byte & 0xF]);
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    const CryptoApi& api = crypto();
    // The block encoder takes an int count: long inputs go in whole groups of three bytes.
    constexpr std::size_t k_chunk = std::size_t{3} << 28;
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    std::size_t written = 0;
    for (std::size_t done = 0; done < bytes.size(); done += k_chunk) {
        const std::string_view part = bytes.substr(done, k_chunk);
        written += static_cast<std::size_t>(
            api.EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                bytes_of(part), static_cast<int>(part.size())));
    }
    out.resize(written);
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Padding is one or two "=" at the very end; the block decoder would take more, or one
    // inside, as zero bits.
    const std::size_t data_end = text.find_last_not_of('=') + 1;
    const std::size_t padding = text.size() - data_end;
    if (padding > 2 || text.substr(0, data_end).find('=') != std::string_view::npos)
        return std::nullopt;
    const CryptoApi& api = crypto();
    constexpr std::size_t k_chunk = std::size_t{4} << 28;
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t written = 0;
    for (std::size_t done = 0; done < text.size(); done += k_chunk) {
        const std::string_view part = text.substr(done, k_chunk);
        const int n = api.EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                          bytes_of(part), static_cast<int>(part.size()));
        if (n < 0)
            return std::nullopt;
        written += static_cast<std::size_t>(n);
    }
    // The block decoder writes the padding as zero bytes; they are no part of the data.
    out.resize(written - padding);
    return out;
}

bool ed25519_verify(std::span<const unsigned char, 32> public_key, std::string_view message,
                    std::string_view signature) {
    if (signature.size() != 64)
        return false;
    const auto& loaded = load_crypto();
    if (!loaded)
        return false;
    const CryptoApi& api = **loaded;
    const auto free_key = [&api](EVP_PKEY* key) { api.EVP_PKEY_free(key); };
    const auto free_context = [&api](EVP_MD_CTX* context) { api.EVP_MD_CTX_free(context); };
    std::unique_ptr<EVP_PKEY, decltype(free_key)> key(
        api.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                        public_key.size()),
        free_key);
    std::unique_ptr<EVP_MD_CTX, decltype(free_context)> context(api.EVP_MD_CTX_new(), free_context);
    if (!key || !context)
        return false;
    if (api.EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return api.EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(),
                                bytes_of(message), message.size()) == 1;
}

bool random_bytes(std::span<unsigned char> out) {
    const auto& loaded = load_crypto();
    if (!loaded)
        return false;
    // RAND_bytes takes an int count; the callers ask for a few bytes at a time.
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if ((*loaded)->RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1)
            return false;
        done += chunk;
    }
    return true;
}

} // namespace tavrel::platform
