// Where the tests find the project, their fixtures and the programs they run. The build writes
// these paths into one small generated source, so no other unit carries a folder of its clone.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::testing {

const std::filesystem::path& source_dir();   // the project root
const std::filesystem::path& fixtures_dir(); // tests/fixtures
const std::string& program_path();           // the tavrel program
const std::string& test_server_path();       // the test build of the program (tests/e2e)

} // namespace tavrel::testing
