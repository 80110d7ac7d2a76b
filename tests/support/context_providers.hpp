// The providers a context's sections build through one provider's factory, for the tests that a
// factory reads its section and its token.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/provider_sections.hpp"
#include "contexts/contexts.hpp"
#include "core/provider.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::testing {

// Keeps the issue providers a context adds and passes over the rest.
class KeptProviders final : public contexts::ContextSink {
  public:
    std::vector<std::shared_ptr<core::Provider>> providers;

    void ensure_context(std::string_view) override {}
    void add_provider(std::string_view, std::shared_ptr<core::Provider> p) override {
        providers.push_back(std::move(p));
    }
    void add_messenger(std::string_view, std::shared_ptr<core::MessengerProvider>) override {}
    void add_meeting_provider(std::shared_ptr<core::MeetingNotesProvider>) override {}
};

// What the context "work" of `context` adds with `make` the one factory known and the secrets in
// `store`; the context must add something.
template <class Make>
std::vector<std::shared_ptr<core::Provider>>
context_providers(Make make, const storage::CredentialStore& store,
                  const config::ContextConfig& context) {
    contexts::ProviderFactories factories;
    factories.add(make);
    KeptProviders registry;
    EXPECT_TRUE(contexts::add_context_providers(registry, store, "work", context, factories));
    return std::move(registry.providers);
}

} // namespace tavrel::testing
