// The variables of upstream servers.
#include "config/upstream_variables.hpp"

#include "platform/unicode.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::config {
namespace {

// Turns an upstream server's name into the name of its URL variable, and such a variable back into
// a server name and token key. Both directions measure with this prefix and suffix. The way back
// is lossy: "code.search" and "code-search" share a variable, which reads back as "code-search".
constexpr std::string_view k_prefix = "TAVREL_";
constexpr std::string_view k_suffix = "_URL";

} // namespace

std::string upstream_url_variable(std::string_view server_name) {
    return std::string(k_prefix) + storage::env_var_key(server_name) + std::string(k_suffix);
}

bool is_upstream_variable(std::string_view name) {
    // "TAVREL_URL" matches both ends through one shared underscore; the length test rejects it
    // before the subtraction below could wrap.
    if (name.size() < k_prefix.size() + k_suffix.size() || !name.starts_with(k_prefix) ||
        !name.ends_with(k_suffix))
        return false;
    const std::string_view middle =
        name.substr(k_prefix.size(), name.size() - k_prefix.size() - k_suffix.size());
    return !middle.starts_with("CONTEXTS_") && name != "TAVREL_REMOTE_CONFIG_URL";
}

std::string env_only_server_name(std::string_view variable) {
    // Expects a name is_upstream_variable accepted, since the length is unchecked here.
    std::string name = platform::to_lower(
        variable.substr(k_prefix.size(), variable.size() - k_prefix.size() - k_suffix.size()));
    for (char& c : name)
        if (c == '_')
            c = '-';
    return name;
}

std::string env_only_token_key(std::string_view server_name) {
    return std::string(server_name) + ".token";
}

} // namespace tavrel::config
