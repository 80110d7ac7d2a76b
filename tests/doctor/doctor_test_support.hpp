// What the doctor tests share: running a check to its end, contexts made from configuration
// text, and a credential store whose keys can be made to fail.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "codec/toml.hpp"
#include "config/config.hpp"
#include "doctor/check.hpp"
#include "doctor/checks.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::doctor::testing {

// Runs a coroutine on a fresh runtime until everything it started has ended.
template <class T> T run_to_end(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::optional<T> value;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T result) {
        if (error)
            std::rethrow_exception(error);
        value = std::move(result);
    });
    io.run();
    return std::move(*value);
}

// Values by key; a key listed in `failing` answers a Storage error with its text.
class FakeStore final : public storage::CredentialStore {
  public:
    std::map<std::string, std::string, std::less<>> values;
    std::map<std::string, std::string, std::less<>> failing;

    core::Result<void> store(std::string_view key, std::string_view value) override {
        values[std::string(key)] = std::string(value);
        return {};
    }
    core::Result<std::optional<std::string>> get(std::string_view key) const override {
        if (auto f = failing.find(key); f != failing.end())
            return core::fail(core::CoreError::storage(f->second));
        if (auto v = values.find(key); v != values.end())
            return std::optional<std::string>(v->second);
        return std::optional<std::string>();
    }
    core::Result<void> remove(std::string_view key) override {
        values.erase(std::string(key));
        return {};
    }
    bool is_available() const override { return true; }
    bool is_writable() const override { return true; }
};

inline config::Config config_from(std::string_view toml) {
    auto parsed = config::read_config_document(toml);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().display);
    return parsed ? std::move(*parsed) : config::Config{};
}

// A context whose file existed and parsed as `toml`.
inline DoctorContext context_with(std::string_view toml, std::shared_ptr<FakeStore> store,
                                  bool verbose = false) {
    DoctorContext context;
    context.config_file = "/cfg/tavrel-tools/config.toml";
    context.config_file_exists = true;
    context.config = config_from(toml);
    context.credential_store = std::move(store);
    context.verbose = verbose;
    context.services.network_time_limit = std::chrono::milliseconds(2000);
    return context;
}

inline const DoctorCheck& check_named(std::string_view id) {
    static const auto checks = all_checks();
    for (const auto& check : checks)
        if (check->id() == id)
            return *check;
    ADD_FAILURE() << "no check " << id;
    return *checks.front();
}

inline CheckResult run_check(std::string_view id, const DoctorContext& context) {
    return run_to_end(check_named(id).run(context));
}

} // namespace tavrel::doctor::testing
