// `upgrade` against a loopback release endpoint serving signed, unsigned and wrongly signed
// archives: what it prints, what it refuses, and the program file it leaves.
#include "maintenance/upgrade.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "codec/json.hpp"
#include "maintenance/release_client.hpp"
#include "maintenance/support.hpp"
#include "mcp/run_awaitable.hpp"
#include "platform/env.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::maintenance {
namespace upgrade_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;
using namespace std::chrono_literals;
using testing::CannedReply;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::SeenRequest;

// The loopback server answers this exact path with the release listing. Any target it does not
// know gets a 404.
constexpr const char* k_release_path = "/repos/tavrel-tools/tavrel/releases/latest";
// The asset that settings() asks for and SetUp publishes. A test that needs another name sets
// asset_name on its own copy of the settings.
constexpr const char* k_asset = "tavrel-linux-x86_64.tar.gz";

// An Ed25519 key pair made for the test run: the release key the test settings trust.
class SigningKey {
  public:
    // Each object generates its own key and owns it until the destructor, so a second SigningKey
    // in a test is a different signer from the one the settings trust.
    SigningKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~SigningKey() { EVP_PKEY_free(m_key); }
    // The class holds a raw owning pointer, so a copy would free the same key twice.
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    [[nodiscard]] PublicKey public_key() const {
        PublicKey key{};
        // The length goes in as the room available in the buffer and comes back as the number of
        // bytes written.
        std::size_t length = key.size();
        EVP_PKEY_get_raw_public_key(m_key, key.data(), &length);
        return key;
    }
    // Signs the whole message in one call and returns the raw signature bytes, which are served as
    // the body of the ".sig" file.
    [[nodiscard]] std::string sign(std::string_view message) const {
        // An Ed25519 signature is 64 bytes long, so the buffer is full size before the call and
        // resize() then keeps what was written.
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a
        // digest name for this key type.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(context);
        signature.resize(length);
        return signature;
    }

  private:
    EVP_PKEY* m_key;
};

// Public: the case tables arrange the fixture through a reference to it.
class Upgrade : public ::testing::Test {
  public:
    // GoogleTest runs this before each test, and the case tables call it again for each row, so it
    // has to cope with leftovers. It rebuilds the folder and the old program, but it only appends
    // to m_assets, which is why those loops clear the lists afterwards. m_key stays the same
    // throughout one test.
    void SetUp() override {
        // A token in the developer's or build machine's environment would otherwise find its way
        // into the release query.
        for (const char* name : {"GITHUB_TOKEN", "GH_TOKEN"})
            platform::unset_env(name);
        // The process id and the test name keep test programs that run side by side out of each
        // other's folders.
        m_folder = fs::temp_directory_path() /
                   ("tavrel-upgrade-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_program = m_folder / "tavrel";
        std::ofstream(m_program, std::ios::binary) << k_old;
        fs::permissions(m_program, fs::perms(0755));
        // A fatal failure here makes GoogleTest skip the test body; the lines below need the
        // archives to exist.
        ASSERT_FALSE(testing::release_archives().empty()) << "make_archives.py failed";
        m_archive = testing::release_archive("dist.tar.gz");
        // The exact bytes that the program file must hold after a successful upgrade from the
        // archive.
        m_new_program = testing::release_archive("program.bin");
        publish(k_asset, m_archive, m_key.sign(m_archive));
    }
    // The environment belongs to the process and outlives the fixture, so a token set by one test
    // would reach the next.
    void TearDown() override {
        for (const char* name : {"GITHUB_TOKEN", "GH_TOKEN"})
            platform::unset_env(name);
        fs::remove_all(m_folder);
    }

    // An asset and, when given, its signature, both listed in the release.
    void publish(const std::string& name, std::string bytes,
                 std::optional<std::string> signature = std::nullopt) {
        // Files are keyed by bare name and served under /download/. Publishing a name twice
        // replaces its bytes here but lists it twice in m_assets.
        m_files[name] = std::move(bytes);
        m_assets.push_back({name, m_server.url("/download/" + name)});
        // Without a signature nothing is listed under the ".sig" name, which is how a test
        // describes an unsigned release.
        if (signature) {
            m_files[name + ".sig"] = std::move(*signature);
            m_assets.push_back({name + ".sig", m_server.url("/download/" + name + ".sig")});
        }
    }

    // Built anew for each release query, so a change to m_tag or m_assets counts even after
    // settings() was called. The size is 1 for each asset, whatever the real length, so these
    // tests expect the upgrade not to hold a download to it.
    std::string release_body() const {
        json::Array assets;
        for (const auto& asset : m_assets)
            assets.push_back(json::Object{{"name", asset.name},
                                          {"browser_download_url", asset.browser_download_url},
                                          {"size", 1}});
        return json::write(
            json::Object{{"tag_name", m_tag}, {"name", "the release"}, {"assets", assets}});
    }

    // Returns a fresh value that a test may alter before the run. The callbacks capture the
    // fixture and read m_method, m_helper_fails and m_program when they are called, so these can
    // be changed later too.
    UpgradeSettings settings() {
        UpgradeSettings s;
        s.source.api_root = m_server.url();
        // The first field is https_only, off because the loopback server speaks plain http; the
        // second lists the permitted hosts. "localhost" is left out on purpose of the redirect
        // cases: it reaches the same machine but must be refused by name.
        s.source.api_policy = UrlPolicy{false, {"127.0.0.1"}};
        s.source.download_policy = UrlPolicy{false, {"127.0.0.1"}};
        s.source.public_key = m_key.public_key();
        // Short enough to keep the tests quick, and below the 3 s delay that one release reply
        // uses to run into it.
        s.source.upgrade_timeout = 2s;
        s.current_version = "0.23.0";
        s.install_method = [this] { return m_method; };
        s.asset_name = k_asset;
        // Records the command line and starts nothing, so no package manager runs during the
        // tests. The line is recorded even when the call is told to fail.
        s.start_helper = [this](const std::string& line) -> core::Result<void> {
            m_helpers.push_back(line);
            if (m_helper_fails)
                return core::fail(core::CoreError::io_errno(EAGAIN));
            return {};
        };
        // Points the upgrade at the file in the temporary folder; the test program itself is not
        // the one replaced.
        s.running_program = [this]() -> core::Result<fs::path> { return m_program; };
        return s;
    }

    // The output is kept beside the result because a failed run has printed something too, and the
    // tests check at which step it stopped.
    struct Run {
        core::Result<void> result;
        std::string out;
    };
    Run run(bool check = false) { return run(settings(), check); }
    Run run(UpgradeSettings s, bool check) {
        std::ostringstream out;
        // The command writes to the stream by reference, so it must run to its end before
        // out.str() is read on the next line.
        auto result = tavrel::testing::run_awaitable(run_upgrade(std::move(s), check, out));
        return Run{std::move(result), out.str()};
    }

    // File requests in order of arrival, including redirects under /move/ and requests answered
    // with 404. The release query and /away/ targets are left out.
    std::vector<std::string> downloads() const {
        std::vector<std::string> seen;
        for (const auto& request : m_server.seen())
            if (request.target.starts_with("/download/") || request.target.starts_with("/move/"))
                seen.push_back(request.target);
        return seen;
    }
    std::string program_text() const { return testing::read_file(m_program); }

    // Never a runnable program, only a text that shows whether the file was touched.
    static constexpr const char* k_old = "old program";
    SigningKey m_key;
    std::string m_tag = "v0.24.0";
    // Order matters: the release lists assets in this order, the "Available assets" error repeats
    // it, and publish() puts an archive before its signature, so index 0 is the archive in the
    // case tables.
    std::vector<Asset> m_assets;
    std::map<std::string, std::string> m_files;
    // Served instead of release_body() while m_release_override is true, and ignored otherwise.
    testing::SharedReply m_release_reply;
    bool m_release_override = false;
    InstallMethod m_method = InstallMethod::Standalone;
    std::vector<std::string> m_helpers;
    bool m_helper_fails = false;
    // Declared after the members its handler reads, so it is destroyed before them: members are
    // destroyed in reverse order, and a request must not meet a dead map or string.
    LoopbackServer m_server{[this](const SeenRequest& seen) {
        if (seen.target == k_release_path)
            return m_release_override ? m_release_reply.get()
                                      : CannedReply{200, {}, release_body()};
        if (seen.target.starts_with("/download/")) {
            // Drops the 10 characters of "/download/", so "/download/a.zip" looks up "a.zip". A
            // name that is not in the map falls through to the 404 at the end.
            auto file = m_files.find(seen.target.substr(10));
            if (file != m_files.end())
                return CannedReply{
                    200, {{"Content-Type", "application/octet-stream"}}, file->second};
        }
        // A GitHub download link: a redirect to where the file is kept.
        if (seen.target.starts_with("/move/"))
            return CannedReply{302, {{"Location", "/download/" + seen.target.substr(6)}}, {}};
        // The same server under another name.
        if (seen.target.starts_with("/away/"))
            return CannedReply{
                // Takes the port after the last colon of the server's address and puts it behind
                // "localhost". For port 4321, /away/x leads to port 4321 of localhost at
                // /download/x: the same server, under a host name the policy does not list.
                302,
                {{"Location",
                  "http://localhost:" + m_server.url().substr(m_server.url().rfind(':') + 1) +
                      "/download/" + seen.target.substr(6)}},
                {}};
        return CannedReply{404, {}, "Not Found"};
    }};
    fs::path m_folder;
    fs::path m_program;
    std::string m_archive;
    std::string m_new_program;
};

// Text for assertion messages. It can be called on a success too, where there is no error to read.
std::string error_of(const core::Result<void>& result) {
    return result ? std::string("(success)") : testing::error_report(result.error());
}

// Sets the install method and expects the command to be passed to the helper instead of any
// download.
TEST_F(Upgrade, APackageManagersInstallIsHandedToIt) {
    struct Case {
        InstallMethod method;
        const char* name;
        const char* command;
    };
    for (const Case& c :
         {Case{InstallMethod::Npm, "npm", "npm update -g @tavrel-tools/cli"},
          Case{InstallMethod::Pnpm, "pnpm", "pnpm update -g @tavrel-tools/cli"},
          Case{InstallMethod::Yarn, "yarn", "yarn global upgrade @tavrel-tools/cli"}}) {
        m_method = c.method;
        // The comparison below expects exactly one recorded line, so the previous manager's line
        // has to go first.
        m_helpers.clear();
        auto r = run();
        ASSERT_TRUE(r.result) << error_of(r.result);
        // The escape sequences set bold (1), yellow (33) and reset (0); the text is compared
        // whole, so a changed colour or blank line fails the test.
        EXPECT_EQ(r.out, std::string("Installation managed by ") + c.name + ". Running: \x1b[1m" +
                             c.command +
                             "\x1b[0m\n\n\x1b[33mThe upgrade will run in the background after "
                             "this process exits.\x1b[0m\n");
        EXPECT_EQ(m_helpers, std::vector<std::string>{delayed_helper_command(c.command)});
    }
    // Must stay ahead of the --check run below, which does ask for the release.
    EXPECT_TRUE(m_server.seen().empty()) << "no release is asked for";
    EXPECT_EQ(delayed_helper_command("npm update -g @tavrel-tools/cli"),
              "sleep 2; npm update -g @tavrel-tools/cli");

    // m_method is still Yarn from the last pass of the loop, hence the yarn command in the
    // expected output.
    m_helper_fails = true;
    auto failed = run();
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(failed.result.error().to_string(), "Failed to spawn helper process for upgrade");
    // The front of the list is the first cause under the message, here the system's text for
    // EAGAIN.
    EXPECT_THAT(testing::causes_of(failed.result.error()).front(),
                HasSubstr("Resource temporarily unavailable"));
    // The line about running in the background is absent, because it may be printed only once the
    // helper has started.
    EXPECT_EQ(failed.out, "Installation managed by yarn. Running: \x1b[1myarn global upgrade "
                          "@tavrel-tools/cli\x1b[0m\n\n");

    // With --check the same install asks and names its own command.
    m_method = InstallMethod::Pnpm;
    // m_helper_fails is still true, so a success here also shows that --check starts no helper.
    auto check = run(true);
    ASSERT_TRUE(check.result) << error_of(check.result);
    EXPECT_EQ(check.out, "Current version: 0.23.0\nChecking for updates...\nNew version "
                         "available: 0.23.0 \u2192 0.24.0\nUpdate with: \x1b[1mpnpm update -g "
                         "@tavrel-tools/cli\x1b[0m\n");
}

TEST_F(Upgrade, CheckOnlyReportsAndDownloadsNothing) {
    auto r = run(true);
    ASSERT_TRUE(r.result) << error_of(r.result);
    EXPECT_EQ(r.out, "Current version: 0.23.0\nChecking for updates...\nNew version available: "
                     "0.23.0 \u2192 0.24.0\nUpdate with: \x1b[1mtavrel upgrade\x1b[0m\n");
    EXPECT_TRUE(downloads().empty());

    // None of these is newer than 0.23.0: an equal version, an older one, a text with two parts
    // instead of three, and a pre-release whose suffix is dropped, which leaves 0.23.0.
    for (const char* tag : {"v0.23.0", "0.22.0", "1.0", "v0.23.0-rc.2"}) {
        m_tag = tag;
        // Without --check the outcome must be the same: nothing newer means no download and no
        // change to the program.
        for (bool check : {false, true}) {
            auto latest = run(check);
            ASSERT_TRUE(latest.result) << tag << ": " << error_of(latest.result);
            EXPECT_EQ(latest.out, "Current version: 0.23.0\nChecking for updates...\nYou are "
                                  "already running the latest version (0.23.0).\n")
                << tag;
        }
    }
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(program_text(), k_old);
}

// Follows the full successful path: release query, archive, signature, extraction, replacement.
TEST_F(Upgrade, ASignedReleaseReplacesTheProgram) {
    platform::set_env("GITHUB_TOKEN", "ghp_release");
    auto r = run();
    ASSERT_TRUE(r.result) << error_of(r.result);
    // The size is worked out from the archive actually served, so regenerated archives do not
    // break the text. The printed path is compared in canonical form because the temporary folder
    // may lie behind a symbolic link.
    EXPECT_EQ(r.out, "Current version: 0.23.0\nChecking for updates...\nNew version available: "
                     "0.23.0 \u2192 0.24.0\nDownloading tavrel-linux-x86_64.tar.gz... done (" +
                         megabytes_text(m_archive.size()) +
                         " MB)\nVerifying signature... done\nExtracting binary... done\n"
                         "Replacing binary... done\n\n\x1b[32m\u2713 Successfully upgraded tavrel "
                         "0.23.0 \u2192 0.24.0\x1b[0m\n  Binary: " +
                         fs::canonical(m_program).string() + "\n");
    EXPECT_EQ(program_text(), m_new_program);
    // The new program is first put at a path of its own; once it has taken the old one's place
    // nothing may remain there.
    EXPECT_FALSE(fs::exists(new_program_path(m_program)));

    // The token goes to the release query only, never to a download.
    const auto seen = m_server.seen();
    // One query, one archive and one signature. The assertion is fatal because the lines below
    // index into the list.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, k_release_path);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer ghp_release");
    EXPECT_EQ(seen[0].header("User-Agent"), "tavrel/0.23.0");
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].header("Authorization"), std::nullopt) << seen[i].target;
        EXPECT_EQ(seen[i].header("User-Agent"), "tavrel/0.23.0");
    }
}

TEST_F(Upgrade, AZipReleaseThroughARedirect) {
    // The assets are listed by hand because publish() would give them /download/ addresses, and
    // here each must pass through /move/ first.
    m_assets.clear();
    const std::string zip = testing::release_archive("readme_then_exe.zip");
    const std::string name = "tavrel-windows-x86_64.exe.zip";
    m_files[name] = zip;
    m_files[name + ".sig"] = m_key.sign(zip);
    m_assets.push_back({name, m_server.url("/move/" + name)});
    m_assets.push_back({name + ".sig", m_server.url("/move/" + name + ".sig")});
    auto s = settings();
    // Asks for the zip by name, whatever platform the test runs on.
    s.asset_name = name;
    auto r = run(s, false);
    ASSERT_TRUE(r.result) << error_of(r.result);
    EXPECT_EQ(program_text(), m_new_program);
    // The archive is fetched completely before its signature, and each takes two requests: the
    // link and the place it redirects to. The Location is relative, so the host stays the
    // permitted 127.0.0.1.
    EXPECT_EQ(downloads(),
              (std::vector<std::string>{"/move/" + name, "/download/" + name,
                                        "/move/" + name + ".sig", "/download/" + name + ".sig"}));
}

TEST_F(Upgrade, UnsignedOrWronglySignedDownloadsAreRefused) {
    struct Case {
        const char* name;
        // Receives the fixture with a correctly signed release in place and spoils one thing, so
        // the expected error has a single origin.
        std::function<void(Upgrade&)> arrange;
        const char* error;
    };
    // The overlong signature is expected to fail as a download, with a different message from the
    // others: its length is refused while it is fetched, before any signature check.
    const std::vector<Case> cases = {
        {"no signature",
         [](Upgrade& t) {
             // Only the listing loses the signature; its bytes remain in m_files. The refusal
             // therefore comes from the release not naming a ".sig" asset.
             t.m_assets.clear();
             t.publish(k_asset, t.m_archive);
         },
         "Release signature 'tavrel-linux-x86_64.tar.gz.sig' not found: an unsigned download is "
         "not installed"},
        {"another key's signature",
         [](Upgrade& t) {
             // A well-formed signature over the right bytes, but by a key the settings do not
             // hold.
             SigningKey other;
             t.m_files[std::string(k_asset) + ".sig"] = other.sign(t.m_archive);
         },
         "Signature check failed: tavrel-linux-x86_64.tar.gz is not signed by the release key"},
        {"an archive changed after signing",
         [](Upgrade& t) { t.m_files[k_asset] = t.m_archive + "tail"; },
         "Signature check failed: tavrel-linux-x86_64.tar.gz is not signed by the release key"},
        {"a signature cut short",
         [](Upgrade& t) {
             // One byte short of the 64 that a signature needs.
             t.m_files[std::string(k_asset) + ".sig"] = t.m_key.sign(t.m_archive).substr(0, 63);
         },
         "Signature check failed: tavrel-linux-x86_64.tar.gz is not signed by the release key"},
        {"a signature too long to be one",
         [](Upgrade& t) { t.m_files[std::string(k_asset) + ".sig"] = std::string(4096, 's'); },
         "Failed to download release asset"},
    };
    for (const auto& c : cases) {
        // Gives each row a new folder and an untouched old program, whatever the row before it
        // did.
        SetUp();
        // SetUp has just appended its own pair to whatever the last row left, so both lists are
        // emptied and the good release is published once more.
        m_assets.clear();
        m_files.clear();
        publish(k_asset, m_archive, m_key.sign(m_archive));
        c.arrange(*this);
        auto r = run();
        ASSERT_FALSE(r.result) << c.name;
        EXPECT_EQ(r.result.error().to_string(), c.error) << c.name;
        EXPECT_EQ(program_text(), k_old) << c.name;
        // A refusal has to come before the archive is opened, so the extraction step must not even
        // be announced.
        EXPECT_EQ(r.out.find("Extracting"), std::string::npos) << c.name;
    }
}

TEST_F(Upgrade, FailuresOfTheReleaseQuery) {
    struct Case {
        CannedReply reply;
        const char* error;
        const char* cause;
    };
    // A reply is status, headers, body and an optional delay; an empty cause means that the cause
    // is not checked. The delayed reply lacks its assets, so without the 2 s timeout it would give
    // the parse error instead of the expected fetch error.
    const std::vector<Case> cases = {
        {{403, {}, "API rate limit exceeded"},
         "GitHub API returned status 403 Forbidden: API rate limit exceeded",
         ""},
        {{404, {}, ""}, "GitHub API returned status 404 Not Found: ", ""},
        {{200, {}, "<html>"}, "Failed to parse GitHub release response", "expected value"},
        {{200, {}, R"({"tag_name":"v1.0.0"})"},
         "Failed to parse GitHub release response",
         "missing field `assets`"},
        {{200, {}, R"({"tag_name":"v1.0.0","assets":[{"name":"x"}]})"},
         "Failed to parse GitHub release response",
         "missing field `browser_download_url`"},
        {{200, {}, R"({"tag_name":"v1.0.0"})", 3s}, "Failed to fetch release info from GitHub", ""},
    };
    // Stays on for the rest of the test, so the array form below is served the same way.
    m_release_override = true;
    for (const auto& c : cases) {
        m_release_reply.set(c.reply);
        auto r = run();
        ASSERT_FALSE(r.result) << c.error;
        EXPECT_EQ(r.result.error().to_string(), c.error);
        if (*c.cause != '\0') {
            ASSERT_FALSE(testing::causes_of(r.result.error()).empty()) << c.error;
            EXPECT_THAT(testing::causes_of(r.result.error()).front(), HasSubstr(c.cause));
        }
        EXPECT_EQ(r.out, "Current version: 0.23.0\nChecking for updates...\n");
    }
    // The two-element array form of the release and its assets is read as well.
    m_release_reply.set(
        CannedReply{200, {}, R"(["v0.23.0",[["a.zip","https://example.invalid/a.zip"]]])"});
    // The tag equals the current version, so the run succeeds by having nothing to do, and the
    // listed address is not fetched.
    auto array_form = run();
    ASSERT_TRUE(array_form.result) << error_of(array_form.result);

    auto s = settings();
    // Nothing accepts connections at this address; the message is the same as for a timeout.
    s.source.api_root = LoopbackServer::refused_url();
    auto refused = run(s, false);
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().to_string(), "Failed to fetch release info from GitHub");
}

TEST_F(Upgrade, FailuresOfTheDownload) {
    struct Case {
        const char* name;
        // Gets the settings as well as the fixture, since some rows change a limit or policy and
        // others the files on the server.
        std::function<void(Upgrade&, UpgradeSettings&)> arrange;
        const char* error;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"no such asset",
         [](Upgrade& t, UpgradeSettings&) {
             // Neither file exists on the server. The lookup by name fails first, so that does not
             // matter.
             t.m_assets.clear();
             t.m_assets.push_back({"a.tar.gz", t.m_server.url("/download/a.tar.gz")});
             t.m_assets.push_back({"b.zip", t.m_server.url("/download/b.zip")});
         },
         "Release asset 'tavrel-linux-x86_64.tar.gz' not found. Available assets: a.tar.gz, b.zip",
         ""},
        {"no assets at all", [](Upgrade& t, UpgradeSettings&) { t.m_assets.clear(); },
         "Release asset 'tavrel-linux-x86_64.tar.gz' not found. Available assets: ", ""},
        {"the file is gone", [](Upgrade& t, UpgradeSettings&) { t.m_files.erase(k_asset); },
         "Failed to download asset: HTTP 404 Not Found", ""},
        {"plain http where https is required",
         [](Upgrade&, UpgradeSettings& s) { s.source.download_policy.https_only = true; },
         "Failed to download release asset", "only https is allowed"},
        {"a host that keeps no releases",
         [](Upgrade& t, UpgradeSettings&) {
             // The host is refused by name before any connection, so it is of no importance that
             // port 1 has no server.
             t.m_assets[0].browser_download_url = "http://localhost:1/download/x";
         },
         "Failed to download release asset", "the host is not a release host"},
        {"redirected to a host that keeps no releases",
         [](Upgrade& t, UpgradeSettings& s) {
             // The first address passes this list; the redirect leads to localhost, which does
             // not. The policy thus has to be applied to each hop.
             s.source.download_policy.hosts = {"127.0.0.1"};
             t.m_files.erase(k_asset);
             t.m_assets[0].browser_download_url = t.m_server.url("/away/x");
         },
         "Failed to download release asset", "the host is not a release host"},
        {"larger than the limit",
         [](Upgrade&, UpgradeSettings& s) { s.source.max_asset_bytes = 100; },
         "Failed to download release asset", "exceeds 100 bytes"},
        {"an archive of another kind",
         [](Upgrade& t, UpgradeSettings& s) {
             s.asset_name = "tavrel.rar";
             // Signed correctly, so that the unknown format is the reason for the failure. The
             // same holds for the two archive rows below.
             t.publish("tavrel.rar", "rar!", t.m_key.sign("rar!"));
         },
         "Unknown archive format: tavrel.rar", ""},
        {"a signed archive that is none",
         [](Upgrade& t, UpgradeSettings&) {
             const std::string bytes = "not gzip at all";
             t.m_files[k_asset] = bytes;
             t.m_files[std::string(k_asset) + ".sig"] = t.m_key.sign(bytes);
         },
         "Failed to read tar entry", ""},
        {"a signed archive holding no program",
         [](Upgrade& t, UpgradeSettings&) {
             // This archive unpacks, but has no entry that counts as the program "tavrel".
             const std::string bytes = testing::release_archive("only_exe.tar.gz");
             t.m_files[k_asset] = bytes;
             t.m_files[std::string(k_asset) + ".sig"] = t.m_key.sign(bytes);
         },
         "Binary 'tavrel' not found in archive", ""},
        {"a program larger than the limit",
         [](Upgrade&, UpgradeSettings& s) { s.source.max_program_bytes = 16; },
         "Archive entry 'dist/tavrel' is larger than 16 bytes", ""},
    };
    for (const auto& c : cases) {
        SetUp();
        m_assets.clear();
        m_files.clear();
        publish(k_asset, m_archive, m_key.sign(m_archive));
        // Made afresh for each row, so a limit lowered by one does not carry over to the next.
        auto s = settings();
        c.arrange(*this, s);
        auto r = run(s, false);
        ASSERT_FALSE(r.result) << c.name;
        EXPECT_EQ(r.result.error().to_string(), c.error) << c.name;
        if (*c.cause != '\0') {
            ASSERT_FALSE(testing::causes_of(r.result.error()).empty()) << c.name;
            EXPECT_THAT(testing::causes_of(r.result.error()).front(), HasSubstr(c.cause)) << c.name;
        }
        EXPECT_EQ(program_text(), k_old) << c.name;
        // Only the replacement step ends in "done" followed by an empty line, so its absence shows
        // that the replacement was not completed.
        EXPECT_EQ(r.out.find(" done\n\n"), std::string::npos) << c.name;
    }
}

TEST_F(Upgrade, ADownloadThatIsNoProgramLeavesTheOldOne) {
    // The archive's tavrel is a shell script, signed all the same.
    const std::string scratch = (m_folder / "scratch").string();
    // Built inside m_folder so TearDown removes it, with the program under dist/ as in the regular
    // archive.
    fs::create_directories(m_folder / "scratch" / "dist");
    // The temporary stream closes at the end of the statement, so the script is fully written
    // before tar reads it.
    std::ofstream(m_folder / "scratch" / "dist" / "tavrel") << "#!/bin/sh\necho pwned\n";
    const std::string tarball = (m_folder / "script.tar.gz").string();
    // The command goes through the shell; the quotes keep a temporary path with spaces in one
    // piece.
    ASSERT_EQ(std::system(("tar -C '" + scratch + "' -czf '" + tarball + "' dist").c_str()), 0);
    const std::string bytes = testing::read_file(tarball);
    m_assets.clear();
    publish(k_asset, bytes, m_key.sign(bytes));
    auto r = run();
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().to_string(), "Downloaded file is not a program for this platform");
    // The text breaks off without "done": signature and extraction succeed, and the file is turned
    // down within the replacement step, before the old program is touched.
    EXPECT_TRUE(r.out.ends_with("Extracting binary... done\nReplacing binary..."));
    EXPECT_EQ(program_text(), k_old);
}

TEST(MegabytesText, OneDecimalTiesToEven) {
    EXPECT_EQ(megabytes_text(3'355'443), "3.2");
    EXPECT_EQ(megabytes_text(1'048'576), "1.0");
    EXPECT_EQ(megabytes_text(1'310'720), "1.2"); // exactly 1.25
    EXPECT_EQ(megabytes_text(1'835'008), "1.8"); // exactly 1.75
    EXPECT_EQ(megabytes_text(1'415'578), "1.4"); // just above 1.35
    EXPECT_EQ(megabytes_text(0), "0.0");
    EXPECT_EQ(megabytes_text(52'428), "0.0");
    EXPECT_EQ(megabytes_text(52'429), "0.1");
}

} // namespace
} // namespace upgrade_test
} // namespace tavrel::maintenance
