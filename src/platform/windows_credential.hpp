// The form of a tavrel credential in the Windows Credential Manager, kept apart from the calls so
// that it is checked on every system: entries written by one run must be found by the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/keychain.hpp"

namespace tavrel::platform::wincred {

// Limits of the Credential Manager, counted in bytes of the UTF-8 text (the blob in its own
// bytes, two per UTF-16 code unit).
inline constexpr std::size_t k_max_user_name = 513;
inline constexpr std::size_t k_max_target_name = 32767;
inline constexpr std::size_t k_max_target_alias = 256;
inline constexpr std::size_t k_max_comment = 256;
inline constexpr std::size_t k_max_blob = 2560;

inline constexpr std::uint32_t k_error_not_found = 1168;
inline constexpr std::uint32_t k_error_no_such_logon_session = 1312;

// The text members of the generic credential; the fixed members (type, flags, persistence) are
// set where the record is written.
struct Record {
    std::string target_name; // "{key}.{service}"
    std::string user_name;   // the key
    std::string target_alias;
    std::string comment;
};

// Builds and checks the record of (service, key).
[[nodiscard]] KeychainResult<Record> make_record(std::string_view service, std::string_view key);
// The secret as UTF-16 little-endian bytes without a terminator; TooLong past the blob limit.
[[nodiscard]] KeychainResult<std::string> encode_blob(std::string_view secret);
// The secret back from the blob; BadEncoding for an odd length or an unpaired surrogate.
[[nodiscard]] KeychainResult<std::string> decode_blob(std::string_view blob);

// "Windows ERROR_NOT_FOUND" for the codes the program names, else "Windows error code {}".
[[nodiscard]] std::string windows_error_name(std::uint32_t code);
// A failed call's error: NoEntry, NoStorageAccess (no logon session) or PlatformFailure.
[[nodiscard]] KeychainError from_windows_error(std::uint32_t code);

} // namespace tavrel::platform::wincred
