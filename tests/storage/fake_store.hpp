// A scripted credential store that counts its calls, and a check that log events hold no secret.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::storage::testing {

class FakeStore final : public CredentialStore {
  public:
    std::map<std::string, std::string, std::less<>> values;
    // When set, the operation fails with Storage and this message.
    std::optional<std::string> get_error;
    std::optional<std::string> store_error;
    std::optional<std::string> remove_error;
    bool writable = true;
    bool available = true;

    mutable int gets = 0;
    mutable int availability_asks = 0;
    int stores = 0;
    int removes = 0;

    core::Result<void> store(std::string_view key, std::string_view value) override {
        ++stores;
        if (store_error)
            return core::fail(core::CoreError::storage(*store_error));
        values.insert_or_assign(std::string(key), std::string(value));
        return {};
    }
    core::Result<std::optional<std::string>> get(std::string_view key) const override {
        ++gets;
        if (get_error)
            return core::fail(core::CoreError::storage(*get_error));
        auto found = values.find(key);
        if (found == values.end())
            return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    core::Result<void> remove(std::string_view key) override {
        ++removes;
        if (remove_error)
            return core::fail(core::CoreError::storage(*remove_error));
        if (auto found = values.find(key); found != values.end())
            values.erase(found);
        return {};
    }
    bool is_available() const override {
        ++availability_asks;
        return available;
    }
    bool is_writable() const override { return writable; }
};

// "=value", "absent" or "!" and the error text: one printable form to compare reads by.
inline std::string shown(const core::Result<std::optional<std::string>>& read) {
    if (!read)
        return "!" + read.error().to_string();
    if (!read->has_value())
        return "absent";
    return "=" + **read;
}

// Every event's message and field values, searched for the secret.
inline void expect_no_secret_logged(const log::Capture& capture, std::string_view secret) {
    for (const log::Event& e : capture.events()) {
        EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
        for (const auto& [name, value] : e.fields) {
            EXPECT_EQ(value.find(secret), std::string::npos) << e.message << " " << name;
        }
    }
}

} // namespace tavrel::storage::testing
