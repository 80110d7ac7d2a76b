// `tavrel config`: single settings of the file in effect (a project's .tavrel.toml, else the
// per-user file), secrets in the credential store, the whole configuration with its secrets
// masked, where it comes from, and the hosts a project's file may send credentials to.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "core/result.hpp"
#include "http/url.hpp"

namespace tavrel::config {
struct Config;
} // namespace tavrel::config

namespace tavrel::cli {

// Prints to `out` (standard output by default).
[[nodiscard]] core::Result<void> run_config(const ConfigCommand& command);
[[nodiscard]] core::Result<void> run_config(const ConfigCommand& command, std::ostream& out);

// A setting as `config set` takes it: its key and value.
struct Setting {
    std::string key;
    std::string value;
    friend bool operator==(const Setting&, const Setting&) = default;
};

// Every setting of `config` that `config set` can give and that differs from its default, by the
// key `set` would be given for that file: the active context's own fields by their short key
// (`github.base_url`), another context's by `contexts.NAME.` (the top-level sections as the
// context "default"), then the proxy's. Unset and empty values are left out.
[[nodiscard]] std::vector<Setting> changed_settings(const config::Config& config);

// Trusts `origin` for `credential` (http::TrustedOrigin::credential) in the per-user file, as
// `config trust-host` does, and says so on `out`: "Trusted https://ghe.example.com:8443 for
// github{why} ({file})".
[[nodiscard]] core::Result<void> record_trust(const http::Origin& origin,
                                              const std::string& credential, std::string_view why,
                                              std::ostream& out);

// A secret as it may be shown: more than 8 characters give the first 4, "..." and the last 4;
// shorter ones one "*" per character. Characters are Unicode scalar values, not bytes.
[[nodiscard]] std::string mask_secret(std::string_view secret);

} // namespace tavrel::cli
