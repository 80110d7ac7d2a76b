// RFC 3339 formatting and reading over the C++ calendar types.
#include "skills/time.hpp"

#include <cstdio>

namespace tavrel::skills {

namespace chrono = std::chrono;

// Turns time points into RFC 3339 text and back. Formatting splits a point into a calendar date
// and a time of day and always writes UTC with a "Z". Parsing moves one position through the text
// with two small helpers that advance it only on success, checks the ranges once all the text is
// read, and then takes off the offset so that the result is UTC as well. Text of any other form
// gives nothing rather than a guess.
Timestamp now_utc() {
    return chrono::time_point_cast<chrono::nanoseconds>(chrono::system_clock::now());
}

namespace {

struct CivilTime {
    chrono::year_month_day date;
    chrono::hh_mm_ss<chrono::nanoseconds> time{chrono::nanoseconds(0)};
};

CivilTime civil(Timestamp at) {
    // Rounds down rather than towards zero, so the time of day is never negative before 1970: one
    // second before the epoch gives 1969-12-31 and 23:59:59.
    const auto day = chrono::floor<chrono::days>(at);
    return CivilTime{chrono::year_month_day(day), chrono::hh_mm_ss<chrono::nanoseconds>(at - day)};
}

std::string date_text(const chrono::year_month_day& date) {
    // The widest year the calendar type holds still fits: "-32767-12-31" takes 13 bytes with its
    // NUL.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

// Reads exactly `count` digits.
bool read_digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    // On failure `at` stays where it was, but `value` may already be overwritten.
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

// Steps over one character if it is in `one_of`. A miss leaves the position alone, which lets the
// caller treat a part as optional, as with the fraction and the "Z".
bool take(std::string_view text, std::size_t& at, std::string_view one_of) {
    if (at < text.size() && one_of.find(text[at]) != std::string_view::npos) {
        ++at;
        return true;
    }
    return false;
}

} // namespace

std::string format_rfc3339(Timestamp at) {
    const CivilTime t = civil(at);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%sT%02d:%02d:%02d", date_text(t.date).c_str(),
                  static_cast<int>(t.time.hours().count()),
                  static_cast<int>(t.time.minutes().count()),
                  static_cast<int>(t.time.seconds().count()));
    std::string out = buffer;
    const long long nanos = t.time.subseconds().count();
    if (nanos != 0) {
        // Picks the shortest of 3, 6 or 9 digits that loses nothing: 500'000'000 gives ".500",
        // 250'000 gives ".000250" and 1'500 gives ".000001500".
        if (nanos % 1'000'000 == 0)
            std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1'000);
        else
            std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
        out += buffer;
    }
    out += 'Z';
    return out;
}

std::string format_utc_date(Timestamp at) {
    return date_text(civil(at).date);
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
    std::size_t at = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!read_digits(text, at, 4, year) || !take(text, at, "-") ||
        !read_digits(text, at, 2, month) || !take(text, at, "-") ||
        !read_digits(text, at, 2, day) || !take(text, at, "Tt ") ||
        !read_digits(text, at, 2, hour) || !take(text, at, ":") ||
        !read_digits(text, at, 2, minute) || !take(text, at, ":") ||
        !read_digits(text, at, 2, second))
        return std::nullopt;
    long long nanos = 0;
    if (take(text, at, ".")) {
        int count = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits after the ninth are read but dropped, so a finer fraction is cut, not
            // rounded.
            if (count < 9)
                nanos = nanos * 10 + (text[at] - '0');
            ++count;
            ++at;
        }
        if (count == 0)
            return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".5" is read as 5 and multiplied by ten eight
        // times, giving 500'000'000.
        for (; count < 9; ++count)
            nanos *= 10;
    }
    int offset_minutes = 0;
    if (!take(text, at, "Zz")) {
        // The sign is noted before `take` steps over it, because `take` does not say which
        // character it matched.
        const bool east = at < text.size() && text[at] == '+';
        if (!take(text, at, "+-"))
            return std::nullopt;
        int hours = 0;
        int minutes = 0;
        if (!read_digits(text, at, 2, hours) || !take(text, at, ":") ||
            !read_digits(text, at, 2, minutes) || hours > 23 || minutes > 59)
            return std::nullopt;
        // "+02:30" gives 150 and "-05:00" gives -300.
        offset_minutes = (hours * 60 + minutes) * (east ? 1 : -1);
    }
    // Anything left over, even a trailing space, makes the whole text invalid.
    if (at != text.size())
        return std::nullopt;
    // The calendar types accept numbers out of range; ok() then rejects a date such as 2023-02-29.
    const chrono::year_month_day date{chrono::year(year),
                                      chrono::month(static_cast<unsigned>(month)),
                                      chrono::day(static_cast<unsigned>(day))};
    // A leap second reads as the last second of its minute.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // Any fraction given with second 60 is replaced, which keeps the result just before the next
    // minute.
    if (second == 60) {
        second = 59;
        nanos = 999'999'999;
    }
    // An offset east of UTC is subtracted: 12:00 at +02:30 is 09:30 UTC. This may change the date,
    // as 01:00 at +02:00 is 23:00 of the day before.
    Timestamp out = chrono::sys_days(date) + chrono::hours(hour) + chrono::minutes(minute) +
                    chrono::seconds(second) + chrono::nanoseconds(nanos) -
                    chrono::minutes(offset_minutes);
    return out;
}

} // namespace tavrel::skills
