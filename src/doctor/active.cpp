// The doctor's view of the contexts: the one assembly the server and the commands read.
#include "doctor/active.hpp"

namespace tavrel::doctor {

std::optional<contexts::Assembly> context_assembly(const DoctorContext& context) {
    if (context.config)
        return contexts::plan_contexts(*context.config, context.env_only, context.environment);
    // No file where one is looked for: the server starts from the defaults and the environment.
    if (context.config_file && !context.config_file_exists)
        return contexts::plan_contexts(config::Config{}, context.env_only, context.environment);
    return std::nullopt;
}

std::optional<contexts::PlannedContext> active_context(const contexts::Assembly& assembly) {
    if (!assembly.active)
        return std::nullopt;
    return assembly.find(*assembly.active);
}

} // namespace tavrel::doctor
