// Known folders from the XDG variables, HOME, and the fallbacks when they are unusable.
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "platform/scoped_env.hpp"

namespace tavrel::platform {
namespace known_folders_test {
namespace {

using testing::ScopedEnv;
using Path = std::filesystem::path;

// Each case pairs a HOME and an XDG value with the folder expected from them, and check() puts
// both into the environment before it asks for the folder. An XDG value counts only when it is an
// absolute path in valid UTF-8; otherwise the folder is built below HOME. The last test covers
// HOME itself, which falls back to the user database.
struct FolderCase {
    const char* what;
    const char* home; // nullptr: unset
    const char* xdg;  // nullptr: unset
    std::optional<Path> expected;
};

void check(const char* variable, std::optional<Path> (*folder)(), const FolderCase& c) {
    ScopedEnv env;
    // A null pointer unsets the variable while "" sets it to nothing, so the cases can tell the
    // two apart.
    if (c.home)
        env.set("HOME", c.home);
    else
        env.unset("HOME");
    if (c.xdg)
        env.set(variable, c.xdg);
    else
        env.unset(variable);
    // The folder is asked for only now, after both variables are in place.
    EXPECT_EQ(folder(), c.expected) << variable << ": " << c.what;
}

TEST(KnownFolders, ConfigFolderIsTheProgramsFolderInTheXdgConfigHome) {
    const FolderCase cases[] = {
        {"XDG value", "/home/u", "/xdg/config", Path("/xdg/config/tavrel-tools")},
        {"no XDG value", "/home/u", nullptr, Path("/home/u/.config/tavrel-tools")},
        {"empty XDG value", "/home/u", "", Path("/home/u/.config/tavrel-tools")},
        {"relative XDG value is ignored", "/home/u", "rel/config",
         Path("/home/u/.config/tavrel-tools")},
        {"XDG value not UTF-8 counts as unset", "/home/u", "/x\xFF",
         Path("/home/u/.config/tavrel-tools")},
        {"XDG value without HOME", nullptr, "/xdg/config", Path("/xdg/config/tavrel-tools")},
    };
    for (const auto& c : cases)
        check("XDG_CONFIG_HOME", &config_folder, c);
}

TEST(KnownFolders, DataAndCacheFoldersFollowTheirOwnVariables) {
    // Unlike the configuration folder, these two are the bare base folders, with no program name
    // added.
    const FolderCase data[] = {
        {"XDG value", "/home/u", "/xdg/data", Path("/xdg/data")},
        {"no XDG value", "/home/u", nullptr, Path("/home/u/.local/share")},
        {"relative XDG value is ignored", "/home/u", "./data", Path("/home/u/.local/share")},
    };
    for (const auto& c : data)
        check("XDG_DATA_HOME", &data_local_folder, c);
    const FolderCase cache[] = {
        {"XDG value", "/home/u", "/xdg/cache", Path("/xdg/cache")},
        {"no XDG value", "/home/u", nullptr, Path("/home/u/.cache")},
        {"relative XDG value is ignored", "/home/u", "cache", Path("/home/u/.cache")},
    };
    for (const auto& c : cache)
        check("XDG_CACHE_HOME", &cache_folder, c);
}

TEST(KnownFolders, HomeComesFromHomeElseFromTheUserDatabase) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    EXPECT_EQ(home_folder(), Path("/home/u"));
    // Without a usable HOME the user's entry still names a home (root's, in a container).
    env.unset("HOME");
    // May be empty where the user has no entry. The checks below therefore compare with this
    // answer instead of a fixed path: a relative or empty HOME must give the same result as none
    // at all.
    auto from_database = home_folder();
    if (from_database) {
        EXPECT_TRUE(from_database->is_absolute());
    }
    env.set("HOME", "relative/home");
    EXPECT_EQ(home_folder(), from_database);
    env.set("HOME", "");
    EXPECT_EQ(home_folder(), from_database);
}

} // namespace
} // namespace known_folders_test
} // namespace tavrel::platform
