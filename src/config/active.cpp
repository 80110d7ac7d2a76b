// Context lookup and the choice of the active context.
#include "config/active.hpp"

#include <algorithm>

namespace tavrel::config {

std::optional<ContextConfig> legacy_default_context(const Config& config) {
    if (!has_any_section(config))
        return std::nullopt;
    ContextConfig context;
#define TAVREL_PROVIDER(kind, word, Section, ...) context.word = config.word;
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    return context;
}

std::optional<ContextConfig> get_context(const Config& config, std::string_view name) {
    if (auto found = config.contexts.find(std::string(name)); found != config.contexts.end())
        return found->second;
    // An explicit entry "default" wins over the top-level sections; the two are never merged.
    if (name == k_default_context)
        return legacy_default_context(config);
    return std::nullopt;
}

std::vector<std::string> context_names(const Config& config) {
    std::vector<std::string> names;
    names.reserve(config.contexts.size() + 1);
    for (const auto& [name, context] : config.contexts)
        names.push_back(name);
    if (!config.contexts.contains(std::string(k_default_context)) &&
        legacy_default_context(config)) {
        names.emplace_back(k_default_context);
    }
    // The map is already in byte order; only an added "default" may be out of place.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> active_context_name(const Config& config) {
    if (config.active_context && get_context(config, *config.active_context))
        return *config.active_context;
    if (get_context(config, k_default_context))
        return std::string(k_default_context);
    std::vector<std::string> names = context_names(config);
    if (names.empty())
        return std::nullopt;
    return std::move(names.front());
}

} // namespace tavrel::config
