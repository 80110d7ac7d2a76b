// `tavrel proxy add | remove` against real files. (Adds that store a token in the keychain are in
// cmd_keychain_test.cpp, which runs under a throw-away Secret Service.)
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cmd_fixture.hpp"
#include "cli/cmd_proxy.hpp"
#include "config/load.hpp"
#include "config/proxy.hpp"

namespace tavrel::cli {
namespace cmd_proxy_test {
namespace {

namespace fs = std::filesystem;
using test_support::CommandTest;
using test_support::describe;

// Runs `proxy add` and `proxy remove` on config files on disk and checks both the message and the
// file left behind. The two run overloads turn a result into one string: a leading "=" marks
// success and is followed by the output, while a failure gives the error text alone. The file is
// then compared as raw text, to show its exact form or that it was left untouched, or loaded again
// through servers, which makes one line of each entry. Both fixtures are plain aliases of
// CommandTest, which supplies the paths of the global and project files.
std::string run(const ProxyCommand::Add& add) {
    std::ostringstream out;
    auto result = run_proxy_add(add, out);
    return result ? "=" + out.str() : describe(result.error());
}

// Encodes the result like the overload for Add; the argument's type selects between them.
std::string run(const ProxyCommand::Remove& remove) {
    std::ostringstream out;
    auto result = run_proxy_remove(remove, out);
    return result ? "=" + out.str() : describe(result.error());
}

// Sets the two required values and leaves the transport, authentication, token and force at their
// defaults, for a test to change.
ProxyCommand::Add add(std::string name, std::string url) {
    ProxyCommand::Add a;
    a.name = std::move(name);
    a.url = std::move(url);
    return a;
}

// name, url, transport, auth_type and token key ("-" for none) of each configured server.
std::vector<std::string> servers(const fs::path& file) {
    auto loaded = config::load_config_from(file);
    EXPECT_TRUE(loaded.has_value());
    std::vector<std::string> out;
    // The check above records a failure but does not leave the function, and an ASSERT cannot be
    // used in one that returns a value. Without this return the loop would dereference a result
    // that holds no config.
    if (!loaded)
        return out;
    // The order of the file is kept, so a test can also check where an entry ended up.
    for (const auto& s : loaded->proxy_mcp_servers)
        out.push_back(s.name + " " + s.url + " " + s.transport + " " + s.auth_type + " " +
                      s.token_key.value_or("-"));
    return out;
}

using ProxyAdd = CommandTest;

TEST_F(ProxyAdd, WritesTheServerAndSummarises) {
    EXPECT_EQ(run(add("s", "https://u.example.com/mcp")),
              "=Added proxy 's' -> https://u.example.com/mcp\n"
              "  transport: streamable-http\n"
              "  auth_type: none\n"
              "\n"
              "Config saved to: " +
                  global_file().string() + "\n");
    // The transport is written out although it is the default for an add. An entry without that
    // line loads as sse, as the removal test shows, so leaving it out would change the server on
    // the next load. No token_key line appears when there is none.
    EXPECT_EQ(read(global_file()), "[[proxy_mcp_servers]]\n"
                                   "name = \"s\"\n"
                                   "url = \"https://u.example.com/mcp\"\n"
                                   "auth_type = \"none\"\n"
                                   "transport = \"streamable-http\"\n");
}

struct AddCase {
    const char* what;
    ProxyCommand::Add add;
    std::string summary_tail; // the lines after "Added proxy ..."
    // The one entry expected in the file, in the form that servers gives.
    std::string server;
};

TEST_F(ProxyAdd, TransportAndAuthenticationFollowTheOptions) {
    // Each case starts from the same plain add and changes just the options it is about.
    auto with = [](auto change) {
        ProxyCommand::Add a = add("s", "https://u.example");
        change(a);
        return a;
    };
    const std::vector<AddCase> cases = {
        {"sse", with([](auto& a) { a.transport = ProxyTransport::Sse; }),
         "  transport: sse\n  auth_type: none\n", "s https://u.example sse none -"},
        {"a token key alone makes bearer", with([](auto& a) { a.token_key = "K"; }),
         "  transport: streamable-http\n  auth_type: bearer\n  token_key: K\n",
         "s https://u.example streamable-http bearer K"},
        {"an explicit auth type wins", with([](auto& a) {
             a.token_key = "K";
             a.auth_type = config::ProxyAuthType::ApiKey;
         }),
         "  transport: streamable-http\n  auth_type: api_key\n  token_key: K\n",
         "s https://u.example streamable-http api_key K"},
        {"none with a key", with([](auto& a) {
             // An explicit None is told apart from an auth type left unset: unset with a key
             // becomes bearer, while None stays none. The key is still shown and saved.
             a.token_key = "K";
             a.auth_type = config::ProxyAuthType::None;
         }),
         "  transport: streamable-http\n  auth_type: none\n  token_key: K\n",
         "s https://u.example streamable-http none K"},
    };
    for (const auto& c : cases) {
        // Every case adds the name 's', so the file of the case before must go or the add would be
        // refused as a duplicate.
        fs::remove(global_file());
        EXPECT_EQ(run(c.add), "=Added proxy 's' -> https://u.example\n" + c.summary_tail +
                                  "\nConfig saved to: " + global_file().string() + "\n")
            << c.what;
        EXPECT_EQ(servers(global_file()), std::vector<std::string>{c.server}) << c.what;
    }
}

TEST_F(ProxyAdd, AnExistingNameNeedsForceAndMovesToTheEnd) {
    // The first character is enough to tell success. These are assertions because the order
    // checked below depends on all three entries being there.
    ASSERT_EQ(run(add("s", "https://u1.example")).substr(0, 1), "=");
    ASSERT_EQ(run(add("t", "https://u.example")).substr(0, 1), "=");
    ASSERT_EQ(run(add("u", "https://u.example")).substr(0, 1), "=");
    const std::string before = read(global_file());

    EXPECT_EQ(run(add("s", "https://u2.example")),
              "Proxy 's' already exists. Use --force to overwrite.");
    // The refused add must not rewrite the file, not even with the same servers in it.
    EXPECT_EQ(read(global_file()), before);

    auto forced = add("s", "https://u2.example");
    forced.force = true;
    EXPECT_EQ(run(forced), "=Overwriting existing proxy 's'\n"
                           "Added proxy 's' -> https://u2.example\n"
                           "  transport: streamable-http\n"
                           "  auth_type: none\n"
                           "\n"
                           "Config saved to: " +
                               global_file().string() + "\n");
    // The old entry is dropped and the new one appended, so s, t, u becomes t, u, s and not a list
    // with two entries named s.
    EXPECT_EQ(servers(global_file()),
              (std::vector<std::string>{"t https://u.example streamable-http none -",
                                        "u https://u.example streamable-http none -",
                                        "s https://u2.example streamable-http none -"}));

    // Names differ by case.
    ASSERT_EQ(run(add("S", "https://u3.example")).substr(0, 1), "=");
    EXPECT_EQ(servers(global_file()).size(), 4u);
}

TEST_F(ProxyAdd, ATokenIsRefusedWhileTheKeychainIsSwitchedOff) {
    auto a = add("s", "https://u.example");
    // The token itself, unlike token_key, which names one. No line here sets TAVREL_SKIP_KEYCHAIN,
    // so the test relies on it being set before the body runs.
    a.token = "tok-secret-value";
    const std::string out = run(a);
    // The name 's' yields both the keychain entry 'proxy.s.token' and the variable
    // TAVREL_PROXY_S_TOKEN. Comparing the whole message also shows that the token's text is not
    // repeated in it.
    EXPECT_EQ(out, "Failed to store token in keychain as 'proxy.s.token' <- Storage error: the "
                   "secret 'proxy.s.token' was not stored: TAVREL_SKIP_KEYCHAIN is set, which "
                   "keeps secrets in environment variables only (set TAVREL_PROXY_S_TOKEN "
                   "instead, or unset TAVREL_SKIP_KEYCHAIN to use the keychain)");
    // Nothing half done: no server without its token.
    EXPECT_FALSE(fs::exists(global_file()));
}

TEST_F(ProxyAdd, TheProjectFileIsChangedWhenThereIsOne) {
    // The file has to exist before the add, since that is what makes the command choose it over
    // the global one. Its path is reported relative to the project.
    write(project_file(), "[github]\nowner = \"o\"\nrepo = \"r\"\n");
    EXPECT_EQ(run(add("s", "https://u.example")), "=Added proxy 's' -> https://u.example\n"
                                                  "  transport: streamable-http\n"
                                                  "  auth_type: none\n"
                                                  "\n"
                                                  "Config saved to: .tavrel.toml\n");
    EXPECT_EQ(servers(project_file()),
              std::vector<std::string>{"s https://u.example streamable-http none -"});
    EXPECT_FALSE(fs::exists(global_file()));
}

// Without a scheme the HTTP library would guess plain http and send the token in clear.
TEST_F(ProxyAdd, RefusesAUrlWithoutHttpOrHttps) {
    // A host with a port, a host with a path, another scheme and an empty string: all four are
    // refused with the same message, and no config file is created.
    for (const char* url : {"127.0.0.1:4876/mcp", "gw.corp/mcp", "ftp://gw.corp/mcp", ""}) {
        EXPECT_EQ(run(add("s", url)), "Configuration error: Invalid URL for proxy 's': '" +
                                          std::string(url) +
                                          "'. Must start with http:// or https://")
            << url;
        EXPECT_FALSE(fs::exists(global_file())) << url;
    }
}

TEST_F(ProxyAdd, ASaveFailureIsReported) {
    // A file made read-only is not saved over, by root neither.
    write(global_file(), "");
    // The file can still be read, so this failure comes from the save step, which the "Failed to
    // save config" prefix shows.
    fs::permissions(global_file(), fs::perms::owner_read);
    EXPECT_EQ(run(add("s", "https://u.example")),
              "Failed to save config <- Configuration error: Failed to write config file: "
              "Permission denied");
    // The per-user folder cannot be made (a file stands where it would go): nothing can be
    // locked, read or written.
    fs::remove_all(global_file().parent_path());
    // With a file where the folder should be, the command stops earlier, at the lock, so the
    // message lacks the save prefix.
    write(global_file().parent_path(), "not a folder");
    EXPECT_EQ(run(add("s", "https://u.example")),
              "Configuration error: Failed to lock config file: Not a directory");
}

using ProxyRemove = CommandTest;

TEST_F(ProxyRemove, RemovesEveryEntryOfTheName) {
    // The entry to keep stands between the two to remove, so a removal that stops at the first
    // match or cuts out a range would show. "U1" and "U3" are URLs that an add would refuse; a
    // removal accepts them.
    write(global_file(), R"([[proxy_mcp_servers]]
name = "s"
url = "U1"

[[proxy_mcp_servers]]
name = "t"
url = "https://u2.example"

[[proxy_mcp_servers]]
name = "s"
url = "U3"
)");
    EXPECT_EQ(run(ProxyCommand::Remove{"s"}),
              "=Removed proxy 's'\nConfig saved to: " + global_file().string() + "\n");
    // The entry names neither transport nor auth type, so it reads back with the loader's
    // defaults, sse and none.
    EXPECT_EQ(servers(global_file()), std::vector<std::string>{"t https://u2.example sse none -"});

    const std::string before = read(global_file());
    // A second removal is an error, not a silent success. "T" does not match t and gets no
    // suggestion, while "tt" does.
    EXPECT_EQ(run(ProxyCommand::Remove{"s"}), "Proxy 's' not found in configuration.");
    EXPECT_EQ(run(ProxyCommand::Remove{"T"}), "Proxy 'T' not found in configuration.");
    EXPECT_EQ(run(ProxyCommand::Remove{"tt"}),
              "Proxy 'tt' not found in configuration. Did you mean t?");
    // None of the three failed removals has touched the file.
    EXPECT_EQ(read(global_file()), before);
}

} // namespace
} // namespace cmd_proxy_test
} // namespace tavrel::cli
