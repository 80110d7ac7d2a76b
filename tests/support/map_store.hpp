// A credential store that answers from a map, for tests of who asks which key: keys listed in
// `failing` answer a store error, and every key asked is noted in order.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/credential_store.hpp"

namespace tavrel::testing {

class MapStore final : public storage::CredentialStore {
  public:
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> failing;
    mutable std::vector<std::string> asked;

    core::Result<void> store(std::string_view, std::string_view) override { return {}; }
    core::Result<std::optional<std::string>> get(std::string_view key) const override {
        asked.emplace_back(key);
        if (failing.contains(key))
            return core::fail(core::CoreError::storage("locked"));
        if (auto found = values.find(key); found != values.end())
            return std::optional<std::string>(found->second);
        return std::optional<std::string>();
    }
    core::Result<void> remove(std::string_view) override { return {}; }
    bool is_available() const override { return true; }
    bool is_writable() const override { return false; }
};

} // namespace tavrel::testing
