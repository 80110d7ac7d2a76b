// Points in time as the skills and trace files write them: RFC 3339 in UTC, "Z" at the end, a
// fraction of 3, 6 or 9 digits only when the sub-second part is not zero.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "codec/record.hpp"

namespace tavrel::skills {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// The system's UTC wall clock at its full precision.
[[nodiscard]] Timestamp now_utc();

// "2025-06-01T09:30:00Z", "…00.125Z", "…00.001500Z", "…00.001234567Z".
[[nodiscard]] std::string format_rfc3339(Timestamp at);
// Any RFC 3339 date and time ("T", "t" or a blank between date and time, "Z", "z" or an offset),
// taken as the UTC instant it denotes; nothing for any other text.
[[nodiscard]] std::optional<Timestamp> parse_rfc3339(std::string_view text);
// The UTC calendar date as "%Y-%m-%d".
[[nodiscard]] std::string format_utc_date(Timestamp at);

// An RFC 3339 text read as the UTC instant it denotes, written in UTC with "Z".
struct Rfc3339Codec {
    template <class Src> static codec::Decoded<Timestamp> read(const Src& src) {
        auto text = codec::Codec<std::string>::read(src);
        if (!text)
            return tl::unexpected(std::move(text.error()));
        if (auto at = parse_rfc3339(*text))
            return *at;
        return tl::unexpected(codec::decode_error(
            src, "input contains invalid characters for an RFC 3339 date and time"));
    }
    static codec::json::Value write(const Timestamp& at) {
        return codec::json::Value(format_rfc3339(at));
    }
};

// The same for a member that may be absent.
struct OptionalRfc3339Codec {
    template <class Src> static codec::Decoded<std::optional<Timestamp>> read(const Src& src) {
        if (src.kind() == codec::SourceKind::Null)
            return std::optional<Timestamp>();
        auto at = Rfc3339Codec::read(src);
        if (!at)
            return tl::unexpected(std::move(at.error()));
        return std::optional<Timestamp>(*at);
    }
    static codec::json::Value write(const std::optional<Timestamp>& at) {
        return at ? Rfc3339Codec::write(*at) : codec::json::Value(nullptr);
    }
};

} // namespace tavrel::skills
