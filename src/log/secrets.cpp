// The held credentials and their masking.
#include "log/secrets.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "codec/excerpt.hpp"

namespace tavrel::log {
namespace {

std::mutex g_mutex;
// Each once, in the order they were held.
std::vector<std::string> g_secrets;
// Made anew whenever a credential joins: masking takes the current one and works without the
// lock, so that threads masking answers never wait on each other.
std::shared_ptr<const SecretMask> g_mask;

void hold_locked(std::string_view value) {
    if (value.size() < k_min_secret_bytes ||
        std::find(g_secrets.begin(), g_secrets.end(), value) != g_secrets.end())
        return;
    g_secrets.emplace_back(value);
}

} // namespace

void hold_secret(std::string_view value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && blank(value.back()))
        value.remove_suffix(1);
    std::lock_guard lock(g_mutex);
    const std::size_t before = g_secrets.size();
    hold_locked(value);
    if (const std::size_t colon = value.find(':'); colon != std::string_view::npos)
        hold_locked(value.substr(colon + 1));
    if (g_secrets.size() != before)
        g_mask = std::make_shared<const SecretMask>(g_secrets, k_min_secret_bytes);
}

namespace {

std::shared_ptr<const SecretMask> current_mask() {
    std::lock_guard lock(g_mutex);
    return g_mask;
}

} // namespace

std::string mask_held_secrets(std::string text) {
    const auto mask = current_mask();
    // Returned by name, not through a conditional, which would copy a text it leaves as it is.
    if (!mask)
        return text;
    return mask->mask(std::move(text), k_secret_marker);
}

std::vector<TextSpan> held_secret_spans(std::string_view text) {
    const auto mask = current_mask();
    return mask ? mask->find(text) : std::vector<TextSpan>();
}

void forget_held_secrets() {
    std::lock_guard lock(g_mutex);
    g_secrets.clear();
    g_mask.reset();
}

std::vector<TextSpan> url_password_spans(std::string_view text) {
    std::vector<TextSpan> out;
    for (std::size_t at = text.find("://"); at != std::string_view::npos;
         at = text.find("://", at + 3)) {
        const std::size_t authority = at + 3;
        const std::size_t end =
            std::min(text.find_first_of("/?# \t\r\n\"'<>`", authority), text.size());
        const std::size_t host = text.substr(0, end).rfind('@');
        if (host == std::string_view::npos || host < authority)
            continue;
        const std::size_t colon = text.find(':', authority);
        if (colon >= host || colon + 1 == host)
            continue;
        const std::string_view password = text.substr(colon + 1, host - colon - 1);
        if (password == k_secret_marker || password.starts_with("<redacted:"))
            continue;
        out.push_back({colon + 1, host});
    }
    return out;
}

std::string mask_url_passwords(std::string text) {
    const std::vector<TextSpan> spans = url_password_spans(text);
    if (spans.empty())
        return text;
    return with_spans_replaced(text, spans, k_secret_marker);
}

std::string mask_shown_secrets(std::string text) {
    return mask_url_passwords(mask_held_secrets(std::move(text)));
}

bool shows_no_secret(std::string_view text) {
    // Held credentials are masked first; none found, the URL passwords are looked for in the text
    // as it came.
    return held_secret_spans(text).empty() && url_password_spans(text).empty();
}

std::string quoted_excerpt(std::string_view text) {
    if (shows_no_secret(text))
        return codec::body_excerpt(text);
    return codec::body_excerpt(mask_shown_secrets(std::string(text)));
}

} // namespace tavrel::log
