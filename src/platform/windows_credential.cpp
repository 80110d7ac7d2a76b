// The Credential Manager record of a tavrel credential, its limits, its blob and its error texts.
#include "platform/windows_credential.hpp"

#include "platform/unicode.hpp"

namespace tavrel::platform::wincred {
namespace {

// Readers ignore it; it only tells a person looking at the entry who wrote it.
constexpr std::string_view k_comment = "Written by tavrel";

} // namespace

// The key is checked before the service, so a call where both are bad reports "username". The
// record is filled first and measured afterwards, since the target limit applies to the joined
// text: key "token" and service "tavrel" give the target "token.tavrel".
KeychainResult<Record> make_record(std::string_view service, std::string_view key) {
    // A NUL byte is well-formed UTF-8, so the validity test lets it through and it needs its own
    // search. A NUL-terminated Windows string would end at it.
    if (!is_valid_utf8(key) || key.find('\0') != std::string_view::npos) {
        return tl::unexpected(KeychainError::bad_name("username"));
    }
    if (!is_valid_utf8(service) || service.find('\0') != std::string_view::npos) {
        return tl::unexpected(KeychainError::bad_name("service"));
    }
    Record record;
    record.target_name.reserve(key.size() + 1 + service.size());
    record.target_name.append(key).append(".").append(service);
    record.user_name = std::string(key);
    record.comment = std::string(k_comment);
    // Sizes are bytes, not characters, and the limit itself is allowed: 513 bytes pass, 514 fail.
    // This test comes before the target's, so an overlong key is reported as the username.
    if (record.user_name.size() > k_max_user_name) {
        return tl::unexpected(KeychainError::too_long("username", k_max_user_name));
    }
    if (record.target_name.size() > k_max_target_name) {
        return tl::unexpected(KeychainError::too_long("target", k_max_target_name));
    }
    if (record.target_alias.size() > k_max_target_alias) {
        return tl::unexpected(KeychainError::too_long("target_alias", k_max_target_alias));
    }
    if (record.comment.size() > k_max_comment) {
        return tl::unexpected(KeychainError::too_long("comment", k_max_comment));
    }
    return record;
}

KeychainResult<std::string> encode_blob(std::string_view secret) {
    const std::u16string units = utf8_to_utf16(secret);
    // Each UTF-16 unit takes two bytes, so 1280 units just fit into 2560. A character beyond
    // U+FFFF counts as two units.
    if (units.size() * 2 > k_max_blob) {
        return tl::unexpected(KeychainError::too_long("password", k_max_blob));
    }
    std::string blob;
    blob.reserve(units.size() * 2);
    for (char16_t unit : units) {
        // Low byte first, whatever the byte order of the machine: U+20AC is stored as AC 20.
        blob.push_back(static_cast<char>(unit & 0xFF));
        blob.push_back(static_cast<char>(unit >> 8));
    }
    return blob;
}

KeychainResult<std::string> decode_blob(std::string_view blob) {
    // Besides refusing half a unit, this keeps blob[i + 1] in range in the loop below.
    if (blob.size() % 2 != 0)
        return tl::unexpected(KeychainError::bad_encoding());
    std::u16string units;
    units.reserve(blob.size() / 2);
    for (std::size_t i = 0; i < blob.size(); i += 2) {
        // Going through unsigned char matters where char is signed: a byte of 0x80 or more would
        // otherwise be sign-extended and its set bits would spoil the high half of the unit. AC 20
        // reads back as 0x20AC.
        const auto low = static_cast<unsigned char>(blob[i]);
        const auto high = static_cast<unsigned char>(blob[i + 1]);
        units.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    std::optional<std::string> text = utf16_to_utf8(units);
    if (!text)
        return tl::unexpected(KeychainError::bad_encoding());
    return std::move(*text);
}

std::string windows_error_name(std::uint32_t code) {
    switch (code) {
    case k_error_no_such_logon_session:
        return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case k_error_not_found:
        return "Windows ERROR_NOT_FOUND";
    case 2202:
        return "Windows ERROR_BAD_USERNAME";
    case 1004:
        return "Windows ERROR_INVALID_FLAGS";
    case 87:
        return "Windows ERROR_INVALID_PARAMETER";
    default:
        // Other codes keep their decimal number, so 5 gives "Windows error code 5".
        return "Windows error code " + std::to_string(code);
    }
}

KeychainError from_windows_error(std::uint32_t code) {
    // A missing entry gets its own error without any Windows text, so callers can tell it from a
    // store that failed.
    if (code == k_error_not_found)
        return KeychainError::no_entry();
    if (code == k_error_no_such_logon_session) {
        return KeychainError::no_storage_access(windows_error_name(code));
    }
    return KeychainError::platform_failure(windows_error_name(code));
}

} // namespace tavrel::platform::wincred
