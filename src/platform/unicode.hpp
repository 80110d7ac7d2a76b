// Text helpers over UTF-8 that several layers share: validity, Unicode case mapping, White_Space
// trimming and the UTF-16 conversions the Windows interfaces need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::platform {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);
// The text without White_Space characters at either end; ill-formed bytes count as text.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
// True when any character of the text is White_Space.
[[nodiscard]] bool contains_white_space(std::string_view text);

// Full Unicode case mapping with no language rules ("straße" gives "STRASSE"). Ill-formed bytes
// are kept as they are.
[[nodiscard]] std::string to_upper(std::string_view text);
[[nodiscard]] std::string to_lower(std::string_view text);

// A domain as the URL standard's "domain to ASCII" maps it, by UTS #46 (ICU's): nontransitional,
// CheckBidi and CheckJoiners, no STD3 rules, hyphens and DNS lengths not checked.
// "BÜCHER.example" is "xn--bcher-kva.example", a full-width "ＡＰＩ.github.com" is
// "api.github.com". None when the mapping refuses the domain, or ICU cannot be opened: no other
// reading of the letters stands in for the standard's.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8; absent when the text holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);

} // namespace tavrel::platform
