// Finding a provider's Jira-only sides.
#include "core/structure_provider.hpp"

#include <string>

#include "core/provider.hpp"

namespace tavrel::core {
namespace {

// Both lookups cross-cast the provider at run time through side_of, so a provider gains a side
// just by also deriving from that interface. The result borrows the provider and must not outlive
// it.
template <class Side>
Result<const Side*> side_of(const Provider& provider, std::string_view operation) {
    // A failed pointer cast gives null, so a successful result never holds one.
    if (const auto* side = dynamic_cast<const Side*>(&provider))
        return side;
    return fail(CoreError::provider_unsupported(std::string(provider.provider_name()),
                                                std::string(operation)));
}

} // namespace

Result<const StructureProvider*> structure_side(const Provider& provider,
                                                std::string_view operation) {
    return side_of<StructureProvider>(provider, operation);
}

Result<const SprintProvider*> sprint_side(const Provider& provider, std::string_view operation) {
    return side_of<SprintProvider>(provider, operation);
}

} // namespace tavrel::core
