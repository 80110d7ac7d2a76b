// Reading the cache's settings texts: the root folder, sizes and durations.
#include "assets/settings.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "codec/ascii.hpp"
#include "platform/known_folders.hpp"
#include "platform/unicode.hpp"

namespace tavrel::assets {

namespace fs = std::filesystem;

// Turns the cache's settings texts into an absolute folder, a byte count or a count of seconds.
// Sizes and durations take the same route: the text is trimmed, split_number_and_unit separates
// number from unit, and each part is judged by itself with the unit in lower case. Sizes are
// computed as doubles and may have a fraction, while durations stay in integers throughout. A text
// that cannot be read gives a Config error quoting the trouble, and a folder that cannot be
// determined gives a CacheDir error.
AssetResult<fs::path> resolve_cache_root(const std::optional<std::string>& cache_dir) {
    if (!cache_dir) {
        auto base = platform::cache_folder();
        if (!base)
            return asset_fail(AssetError::cache_dir("unable to determine OS cache directory"));
        return *base / "tavrel-tools" / "assets";
    }
    const std::string& text = *cache_dir;
    fs::path path(text);
    // A folder under the home folder needs one: without it the text would silently be taken as a
    // folder named "~" in whatever folder the program was started from.
    std::optional<std::string_view> under_home;
    // Only these spellings are expanded. Anything else starting with a tilde, such as "~name/x",
    // is read as an ordinary relative path.
    if (text == "~")
        under_home = std::string_view();
    else if (text.starts_with("~/"))
        under_home = std::string_view(text).substr(2);
    else if (text.starts_with("$HOME/"))
        under_home = std::string_view(text).substr(6);
    if (under_home) {
        auto home = platform::home_folder();
        if (!home)
            return asset_fail(AssetError::cache_dir(
                "cache_dir " + text + " is under the home folder, and no home folder is set"));
        // A set but empty rest stands for the home folder itself, from "~" or "~/".
        path = under_home->empty() ? *home : *home / fs::path(std::string(*under_home));
    }
    if (path.is_absolute())
        return path;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec)
        return asset_fail(
            AssetError::cache_dir("cannot resolve relative cache_dir: " + ec.message()));
    // Joining an empty path would add a trailing separator, so an empty text gives the working
    // folder as it is.
    return text.empty() ? cwd : cwd / path;
}

// Only the character set is looked at, not whether the run is a number: "1-2k" splits into "1-2"
// and "k", and the callers refuse the first part. Exponents are not known, so "1e3" becomes "1"
// with the unit "e3". The results are views into `text`, which has to outlive them.
std::pair<std::string_view, std::string_view> split_number_and_unit(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() &&
           (codec::ascii::is_digit(text[end]) || text[end] == '-' || text[end] == '.'))
        ++end;
    return {platform::trim_white_space(text.substr(0, end)),
            platform::trim_white_space(text.substr(end))};
}

namespace {

// A decimal number with an optional leading minus, digits and at most one point (2, 1.5, .5, 5.);
// a value too large for a double is infinite and one too small is zero, as a correctly rounding
// reader makes them.
std::optional<double> read_decimal(std::string_view text) {
    // The characters are checked by hand because std::from_chars would also take words such as
    // "inf" and "nan". One minus is removed here, so a second one fails in the loop.
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative)
        digits.remove_prefix(1);
    std::size_t points = 0;
    std::size_t figures = 0;
    bool nonzero_whole = false;
    bool whole_part = true;
    for (char c : digits) {
        if (c == '.') {
            ++points;
            whole_part = false;
        } else if (codec::ascii::is_digit(c)) {
            ++figures;
            if (whole_part && c != '0')
                nonzero_whole = true;
        } else {
            return std::nullopt;
        }
    }
    // Refuses an empty text, a lone "-" or "." and "1.2.3".
    if (figures == 0 || points > 1)
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                           std::chars_format::fixed);
    // from_chars reports too large and too small with the same code and leaves `value` unset, so a
    // nonzero digit before the point tells them apart: four hundred nines become infinite, while
    // "0." followed by four hundred zeros and a 1 becomes zero.
    if (ec == std::errc::result_out_of_range)
        value = nonzero_whole ? HUGE_VAL : 0.0;
    else if (ec != std::errc() || ptr != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

// A bare letter is a power of 1000 and a letter with "i" a power of 1024. parse_size has already
// lowered the unit and cut a final "b", so "KB" arrives as "k", "GiB" as "gi" and "B" as the empty
// text.
std::optional<double> size_multiplier(std::string_view unit) {
    if (unit.empty() || unit == "b")
        return 1.0;
    if (unit == "k")
        return 1e3;
    if (unit == "m")
        return 1e6;
    if (unit == "g")
        return 1e9;
    if (unit == "t")
        return 1e12;
    if (unit == "ki")
        return 1024.0;
    if (unit == "mi")
        return 1048576.0;
    if (unit == "gi")
        return 1073741824.0;
    if (unit == "ti")
        return 1099511627776.0;
    return std::nullopt;
}

// Matches single letters only, so "min" and "days" are refused. Here "m" is a minute, whereas in
// size_multiplier it is a million.
std::optional<std::uint64_t> duration_unit_seconds(std::string_view unit) {
    if (unit == "s")
        return 1;
    if (unit == "m")
        return 60;
    if (unit == "h")
        return 3600;
    if (unit == "d")
        return 86400;
    if (unit == "w")
        return 604800;
    return std::nullopt;
}

} // namespace

AssetResult<std::uint64_t> parse_size(std::string_view text) {
    const std::string_view trimmed = platform::trim_white_space(text);
    if (trimmed.empty())
        return asset_fail(AssetError::config("size value is empty"));
    const auto [number, unit] = split_number_and_unit(trimmed);
    const auto value = read_decimal(number);
    if (!value)
        return asset_fail(AssetError::config("invalid size number: " + std::string(number)));
    if (!std::isfinite(*value))
        return asset_fail(AssetError::config("non-finite size number: " + std::string(text)));
    // "-0" reads as negative zero, which is not below 0, and so passes as 0 bytes.
    if (*value < 0)
        return asset_fail(AssetError::config("negative size: " + std::string(text)));
    // Lowered before the final "b" is cut, so "kB" and "KB" are the same unit. An unknown unit is
    // quoted in this shortened form: "5XB" is reported as "x".
    std::string lowered = codec::ascii::to_lower(unit);
    if (!lowered.empty() && lowered.back() == 'b')
        lowered.pop_back();
    const auto multiplier = size_multiplier(lowered);
    if (!multiplier)
        return asset_fail(AssetError::config("unknown size unit: " + lowered));
    // "1.5KB" gives 1.5 × 1000 = 1500. The limit is written as 2^64 because a double holds that
    // exactly, while the largest 64-bit integer would round up to it.
    const double bytes = *value * *multiplier;
    constexpr double k_two_to_64 = 18446744073709551616.0;
    if (!std::isfinite(bytes) || bytes < 0 || bytes > k_two_to_64)
        return asset_fail(AssetError::config("size overflows u64 bytes: " + std::string(text)));
    // Only 2^64 itself gets here, as from "16777216Ti"; casting it would be undefined, so it
    // becomes the largest value.
    if (bytes >= k_two_to_64)
        return std::numeric_limits<std::uint64_t>::max();
    // The cast drops any fraction of a byte: "1.0005k" gives 1000.
    return static_cast<std::uint64_t>(bytes);
}

AssetResult<std::uint64_t> parse_duration(std::string_view text) {
    const std::string_view trimmed = platform::trim_white_space(text);
    if (trimmed.empty())
        return asset_fail(AssetError::config("duration value is empty"));
    const auto [number, unit] = split_number_and_unit(trimmed);
    if (unit.empty())
        return asset_fail(AssetError::config("duration requires a unit suffix (s/m/h/d/w): " +
                                             std::string(text)));
    std::uint64_t count = 0;
    // The splitter lets '-' and '.' into the number, but a duration takes digits only: "1.5h" and
    // "-1d" are refused, and "90m" gives 90 × 60 = 5400.
    const bool digits_only =
        !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
    // A count too large for 64 bits fails here and is reported as an invalid number, not as an
    // overflow.
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
    if (!digits_only || ec != std::errc() || ptr != number.data() + number.size())
        return asset_fail(AssetError::config("invalid duration number: " + std::string(number)));
    const std::string lowered = codec::ascii::to_lower(unit);
    const auto seconds = duration_unit_seconds(lowered);
    if (!seconds)
        return asset_fail(AssetError::config("unknown duration unit: " + lowered));
    // Dividing the limit avoids a product that could wrap. For weeks the largest count is
    // 30,500,568,904,943.
    if (count > std::numeric_limits<std::uint64_t>::max() / *seconds)
        return asset_fail(
            AssetError::config("duration overflows u64 seconds: " + std::string(text)));
    return count * *seconds;
}

} // namespace tavrel::assets
