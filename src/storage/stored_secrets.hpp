// The secrets kept in the operating system's store under the program's service name, whatever key
// holds them: what a trace must not show is every credential the program keeps, not only those
// the environment names.
#pragma once

#include <string>
#include <vector>

namespace tavrel::storage {

// The readable secrets of the keychain ("tavrel-tools"); none when TAVREL_SKIP_KEYCHAIN is set or
// no keychain answers. Never prompts.
[[nodiscard]] std::vector<std::string> stored_secret_values();

} // namespace tavrel::storage
