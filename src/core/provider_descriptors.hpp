// Every provider's descriptor, in the provider table's order.
#pragma once

#include <array>

#include "core/provider_descriptor.hpp"
#include "providers/descriptors.hpp"

namespace tavrel::core {

// A provider's word and what its descriptor says of it.
struct DescribedProvider {
    std::string_view word;
    const ProviderDescriptor* descriptor;
};

inline constexpr DescribedProvider k_described_providers[] = {
#define TAVREL_PROVIDER(kind, word, ...) {#word, &providers::word::k_descriptor},
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
};

} // namespace tavrel::core
