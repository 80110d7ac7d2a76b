// UTF-8 decoding, White_Space and the UTF-16 conversions are written here; case mapping beyond
// ASCII is ICU's.
#include "platform/unicode.hpp"

#include <cstdint>
#include <memory>

#ifdef _WIN32
// The ICU that ships with Windows 10 (1903) and later.
#include <icu.h>
#else
#include <unicode/ucasemap.h>
#include <unicode/uidna.h>

#include "platform/dynamic_library.hpp"
#endif

#include "codec/ascii.hpp"

namespace tavrel::platform {
namespace {

// One decoding step: a length above zero says how far the caller may advance, while zero means it
// must choose between stopping, refusing and skipping a byte. The code point then means nothing,
// as it reads 0 just as a real NUL does, so test the length first.
struct Decoded {
    char32_t code_point;
    std::size_t length; // 0 when the bytes at this place are not a well-formed sequence
};

// Needs `at` below text.size(), as the lead byte is read before any length check. The lead gives
// the length and the top bits, and each continuation byte adds six more: E2 82 AC starts as 2,
// becomes 0x82, then 0x20AC.
Decoded decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms of ASCII and leads above F4 only values past
    // U+10FFFF, so they fall to the refusal below, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    // Checked before the loop so that a sequence cut off by the end of the text is refused rather
    // than read past it.
    if (left < length)
        return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {0, 0};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // The lead byte alone does not rule out every bad value: E0 80 80 would be an overlong 0, ED
    // A0 80 the surrogate U+D800, and F4 90 80 80 would give 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0, 0};
    return {cp, length};
}

// The last character ending just before `end`, read backwards.
Decoded decode_utf8_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    std::size_t steps = 0;
    // Steps back over continuation bytes to a possible lead; three steps are enough because the
    // longest sequence has four bytes. `end` must be at least 1.
    while (start > 0 && steps < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
        ++steps;
    }
    Decoded d = decode_utf8(text, start);
    // The sequence must finish exactly at `end`. For "a" followed by a stray 80, the walk reaches
    // "a", whose length 1 is not the 2 bytes covered, so the stray byte is not taken for part of
    // it.
    if (d.length != end - start)
        return {0, 0};
    return d;
}

// Does no checking of its own: the caller must pass neither a surrogate nor a value above
// U+10FFFF. utf16_to_utf8 keeps to this by pairing or refusing surrogates first.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                                 UErrorCode*);

// The ICU entry points map_case needs, reached through pointers so that its code is the same
// whether they are linked directly or bound at run time.
struct CaseApi {
    decltype(&ucasemap_open) open = nullptr;
    decltype(&ucasemap_close) close = nullptr;
    CaseFunction to_lower = nullptr;
    CaseFunction to_upper = nullptr;
};

#ifdef _WIN32
const CaseApi* case_api() {
    static const CaseApi api{&ucasemap_open, &ucasemap_close, &ucasemap_utf8ToLower,
                             &ucasemap_utf8ToUpper};
    return &api;
}
#else
// ICU's names carry its version ("ucasemap_open_72"), as its headers rename them.
#define TAVREL_ICU_NAME_TEXT(name) #name
// The extra level lets the preprocessor expand ICU's renaming macro before the name becomes a
// string; using # directly would give the name without its version.
#define TAVREL_ICU_NAME(name) TAVREL_ICU_NAME_TEXT(name)

// ICU's common library, opened once for every function of it the program binds, and kept.
const DynamicLibrary* icu_library() {
    // The static is initialised once, even with several threads arriving together, and a failed
    // open is remembered as null, so it is not tried again.
    static const auto opened = [] {
        // Asks for the version the headers were compiled against, since the names bound later
        // carry that same version.
        auto library = DynamicLibrary::open({"libicuuc.so." U_ICU_VERSION_SHORT});
        return library ? std::make_unique<const DynamicLibrary>(std::move(*library)) : nullptr;
    }();
    return opened.get();
}

const CaseApi* bind_case_api() {
    const DynamicLibrary* icu = icu_library();
    if (icu == nullptr)
        return nullptr;
    // Static because the caller receives a pointer to it. If any name fails to bind, null is
    // returned instead, so a half-filled table never gets out.
    static CaseApi api;
    if (!icu->bind(api.open, TAVREL_ICU_NAME(ucasemap_open)) ||
        !icu->bind(api.close, TAVREL_ICU_NAME(ucasemap_close)) ||
        !icu->bind(api.to_lower, TAVREL_ICU_NAME(ucasemap_utf8ToLower)) ||
        !icu->bind(api.to_upper, TAVREL_ICU_NAME(ucasemap_utf8ToUpper)))
        return nullptr;
    return &api;
}

// The case tables are ICU's, opened the first time a text beyond ASCII needs them.
const CaseApi* case_api() {
    // Runs the binding once and keeps its result, null included; this also keeps two threads from
    // filling the shared table at the same time.
    static const CaseApi* const api = bind_case_api();
    return api;
}
#endif

struct IdnaApi {
    decltype(&uidna_openUTS46) open = nullptr;
    decltype(&uidna_close) close = nullptr;
    decltype(&uidna_nameToASCII_UTF8) to_ascii = nullptr;
};

#ifdef _WIN32
const IdnaApi* idna_api() {
    static const IdnaApi api{&uidna_openUTS46, &uidna_close, &uidna_nameToASCII_UTF8};
    return &api;
}
#else
const IdnaApi* bind_idna_api() {
    const DynamicLibrary* icu = icu_library();
    if (icu == nullptr)
        return nullptr;
    static IdnaApi api;
    if (!icu->bind(api.open, TAVREL_ICU_NAME(uidna_openUTS46)) ||
        !icu->bind(api.close, TAVREL_ICU_NAME(uidna_close)) ||
        !icu->bind(api.to_ascii, TAVREL_ICU_NAME(uidna_nameToASCII_UTF8)))
        return nullptr;
    return &api;
}

// Opened the first time a host beyond ASCII is read.
const IdnaApi* idna_api() {
    static const IdnaApi* const api = bind_idna_api();
    return api;
}
#endif

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Without the tables the text stays as it is, as it does when ICU refuses it.
std::string map_case(std::string_view text, bool upper) {
    if (text.empty())
        return {};
    // Plain ASCII is finished here, without loading ICU, so it maps even where the library is
    // absent.
    if (is_ascii(text)) {
        // ASCII maps onto ASCII in the root locale, one letter at a time.
        std::string out(text);
        for (char& c : out)
            c = upper ? (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c)
                      : codec::ascii::to_lower(c);
        return out;
    }
    const CaseApi* icu = case_api();
    if (icu == nullptr)
        return std::string(text);
    const CaseFunction function = upper ? icu->to_upper : icu->to_lower;
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no Turkish or Lithuanian rules, whatever the user's settings.
    std::unique_ptr<UCaseMap, decltype(icu->close)> map(icu->open("", 0, &status), icu->close);
    if (U_FAILURE(status))
        return std::string(text);
    const auto length = static_cast<int32_t>(text.size());
    // Full mappings can grow a character to three; one retry with the exact size covers the rest.
    std::string out(text.size() * 3, '\0');
    // When the buffer is too small ICU still returns the full length required, which sizes the
    // second attempt.
    int32_t needed = function(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                              length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // ICU functions return at once when handed a failed status, so the retry would do nothing
        // without this reset.
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(needed), '\0');
        needed = function(map.get(), out.data(), needed, text.data(), length, &status);
    }
    // An exactly sized buffer leaves no room for a terminating NUL; ICU reports that as a warning,
    // which U_FAILURE does not count.
    if (U_FAILURE(status))
        return std::string(text);
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode_utf8(text, i);
        if (d.length == 0)
            return false;
        i += d.length;
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Returns a view into `text`, so the caller must keep those bytes alive. Malformed bytes stop the
// trimming on their side and are kept. For E3 80 80 61 20, begin moves to 3 and end to 4, leaving
// "a".
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Decoded d = decode_utf8(text, begin);
        if (d.length == 0 || !is_white_space(d.code_point))
            break;
        begin += d.length;
    }
    std::size_t end = text.size();
    // Keeps `end` above zero, as decode_utf8_before requires, and ends the loop at once when the
    // text was all white space.
    while (end > begin) {
        Decoded d = decode_utf8_before(text, end);
        if (d.length == 0 || !is_white_space(d.code_point))
            break;
        end -= d.length;
    }
    return text.substr(begin, end - begin);
}

bool contains_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode_utf8(text, i);
        if (d.length == 0) {
            // A malformed byte is stepped over alone, so white space after it is still found.
            ++i;
            continue;
        }
        if (is_white_space(d.code_point))
            return true;
        i += d.length;
    }
    return false;
}

// The result may differ in length from the input: "ß" becomes "SS".
std::string to_upper(std::string_view text) {
    return map_case(text, true);
}

std::string to_lower(std::string_view text) {
    return map_case(text, false);
}

// Gives the Punycode form of a host name, "bücher" becoming "xn--bcher-kva". Unlike map_case, it
// does not fall back to the input: no ICU or a refused name gives nullopt.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    const IdnaApi* icu = idna_api();
    if (icu == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps characters such as "ß" distinct instead of turning them
    // into "ss". The STD3 rules are not requested, so an underscore is not refused.
    constexpr uint32_t k_options = UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                                   UIDNA_CHECK_CONTEXTJ;
    std::unique_ptr<UIDNA, decltype(icu->close)> idna(icu->open(k_options, &status), icu->close);
    if (U_FAILURE(status))
        return std::nullopt;
    const auto length = static_cast<int32_t>(domain.size());
    // A label grows at most to "xn--" and its digits; one retry with the exact size covers more.
    std::string out(domain.size() * 4 + 16, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t written = icu->to_ascii(idna.get(), domain.data(), length, out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        out.assign(static_cast<std::size_t>(written), '\0');
        written =
            icu->to_ascii(idna.get(), domain.data(), length, out.data(), written, &info, &status);
    }
    // The standard checks neither hyphens nor DNS lengths (CheckHyphens and VerifyDnsLength
    // false): ICU reports them, and they are no refusal here.
    constexpr uint32_t k_not_checked =
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    // Two separate reports: `status` tells whether the call worked, `info.errors` what is wrong
    // with the name itself, which can be set while the status is a success.
    if (U_FAILURE(status) || (info.errors & ~k_not_checked) != 0)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: one to three bytes give one unit, four bytes give two, and a malformed
    // byte gives one.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode_utf8(text, i);
        char32_t cp = d.code_point;
        if (d.length == 0) {
            // Each undecodable byte becomes one U+FFFD and moves on by one, so this conversion
            // never fails and always advances.
            cp = 0xFFFD;
            d.length = 1;
        }
        if (cp >= 0x10000) {
            // A pair carries 20 bits, ten in each half. U+1F600 less 0x10000 is 0xF600, giving
            // D800 + 3D and DC00 + 200, that is D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += d.length;
    }
    return out;
}

// Strict where utf8_to_utf16 replaces: an unpaired surrogate anywhere refuses the whole text, and
// nothing converted so far is returned.
std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size())
                return std::nullopt;
            char32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            // Skips the low half just used; otherwise the next round would meet it alone and
            // refuse the text.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

} // namespace tavrel::platform
