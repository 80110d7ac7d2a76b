// The held credentials and their masking.
#include "log/secrets.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tavrel::log {
namespace {

std::mutex g_mutex;
// Longest first; each once.
std::vector<std::string> g_secrets;

} // namespace

void hold_secret(std::string_view value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && blank(value.back()))
        value.remove_suffix(1);
    if (value.size() < k_min_secret_bytes)
        return;
    std::lock_guard lock(g_mutex);
    if (std::find(g_secrets.begin(), g_secrets.end(), value) != g_secrets.end())
        return;
    const auto place =
        std::find_if(g_secrets.begin(), g_secrets.end(),
                     [&](const std::string& held) { return held.size() < value.size(); });
    g_secrets.insert(place, std::string(value));
}

std::string mask_held_secrets(std::string text) {
    std::lock_guard lock(g_mutex);
    for (const std::string& secret : g_secrets) {
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + k_secret_marker.size()))
            text.replace(at, secret.size(), k_secret_marker);
    }
    return text;
}

void forget_held_secrets() {
    std::lock_guard lock(g_mutex);
    g_secrets.clear();
}

} // namespace tavrel::log
