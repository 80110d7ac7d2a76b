// Reading the origin remote: the URL forms as a table, then real repositories made with git,
// and the rule that git is found on PATH only.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onboarding/git_remote.hpp"
#include "scratch.hpp"

namespace tavrel::onboarding {
namespace git_remote_test {
namespace {

using test_support::ScratchTest;
namespace fs = std::filesystem;

struct UrlCase {
    std::string url;
    std::optional<GitRemote> expected;
};

GitRemote remote(std::string provider, std::string owner, std::string repo, std::string host,
                 std::string scheme = "https") {
    return GitRemote{std::move(provider), std::move(owner), std::move(repo), std::move(host),
                     std::move(scheme)};
}

TEST(ParseGitRemote, RecognisesTheFormsTheCodeHostsHandOut) {
    const std::vector<UrlCase> cases = {
        {"git@github.com:acme/widgets.git", remote("github", "acme", "widgets", "github.com")},
        {"https://github.com/acme/widgets", remote("github", "acme", "widgets", "github.com")},
        {"http://github.com/acme/widgets.git",
         remote("github", "acme", "widgets", "github.com", "http")},
        {"https://gitlab.corp.example/group/sub/project.git",
         remote("gitlab", "group", "sub/project", "gitlab.corp.example")},
        {"git@gitlab.com:group/project.git", remote("gitlab", "group", "project", "gitlab.com")},
        // Both trailing ".git"s go; one followed by "/" stays.
        {"git@github.com:acme/w.git.git", remote("github", "acme", "w", "github.com")},
        {"https://github.com/acme/w.git/", remote("github", "acme", "w.git/", "github.com")},
        // "github" is tried first.
        {"https://github-gitlab.example/a/b", remote("github", "a", "b", "github-gitlab.example")},
        // The user name takes part in the host as it stands.
        {"https://oauth2:t0ken@gitlab.corp/a/b",
         remote("gitlab", "a", "b", "oauth2:t0ken@gitlab.corp")},
        {"ssh://git@github.com/acme/widgets.git",
         remote("github", "acme", "widgets", "github.com")},
        {"ssh://git@gitlab.corp:2222/g/p.git", remote("gitlab", "g", "p", "gitlab.corp")},
        // A GitHub Enterprise server by its usual name, in every form, whatever the ssh user.
        {"git@ghe.example.com:o/r.git", remote("github", "o", "r", "ghe.example.com")},
        {"https://ghe.example.com/o/r", remote("github", "o", "r", "ghe.example.com")},
        {"ssh://git@ghe-eu.corp.example/o/r", remote("github", "o", "r", "ghe-eu.corp.example")},
        {"org-7@github.corp.example:o/r.git", remote("github", "o", "r", "github.corp.example")},
        {"git@sphere.example.com:o/r.git", std::nullopt},
        {"git@xghe.example.com:o/r.git", std::nullopt},
        {"@github.com:o/r", std::nullopt},
        {"https://GitHub.com/acme/widgets", std::nullopt},
        {"https://bitbucket.org/acme/widgets", std::nullopt},
        {"https://github.com/acme", std::nullopt},
        {"git@github.com/acme/widgets", std::nullopt},
        {"https://github.com", std::nullopt},
        {"git", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_git_remote(c.url), c.expected) << c.url;
}

struct HostCase {
    std::string url;
    std::optional<std::string> github_base;
    std::string gitlab_root;
};

// A self-hosted server keeps its own address: its token must never go to the public service.
TEST(SelfHostedRemotes, KeepTheirOwnHost) {
    const std::vector<HostCase> cases = {
        {"git@github.com:a/b.git", std::nullopt, ""},
        {"https://www.github.com/a/b", std::nullopt, ""},
        {"git@github.corp.example:a/b.git", "https://github.corp.example/api/v3", ""},
        {"git@ghe.example.com:o/r.git", "https://ghe.example.com/api/v3", ""},
        {"ssh://git@ghe.example.com:2222/o/r", "https://ghe.example.com/api/v3", ""},
        {"https://ci:secret@github.corp.example:8443/a/b",
         "https://github.corp.example:8443/api/v3", ""},
        {"git@gitlab.com:a/b.git", std::nullopt, "https://gitlab.com"},
        {"https://gitlab.corp.example/a/b", std::nullopt, "https://gitlab.corp.example"},
        {"http://gitlab.local:8080/a/b", std::nullopt, "http://gitlab.local:8080"},
        {"https://oauth2:glpat-x@gitlab.corp/a/b", std::nullopt, "https://gitlab.corp"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_git_remote(c.url);
        ASSERT_TRUE(parsed) << c.url;
        if (parsed->provider == "github")
            EXPECT_EQ(github_api_base(*parsed), c.github_base) << c.url;
        else
            EXPECT_EQ(gitlab_root_url(*parsed), c.gitlab_root) << c.url;
    }
}

class DetectGitRemote : public ScratchTest {
  protected:
    void git(const std::string& args) {
        const std::string command = "git " + args + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
};

TEST_F(DetectGitRemote, ReadsTheOriginOfRealRepositories) {
    git("init -q");
    EXPECT_EQ(detect_git_remote(), std::nullopt) << "no origin yet";
    const std::vector<std::pair<std::string, GitRemote>> cases = {
        {"git@github.com:acme/widgets.git", remote("github", "acme", "widgets", "github.com")},
        {"https://github.com/acme/widgets.git", remote("github", "acme", "widgets", "github.com")},
        {"https://gitlab.com/group/project.git",
         remote("gitlab", "group", "project", "gitlab.com")},
        {"git@gitlab.corp.example:group/sub/project.git",
         remote("gitlab", "group", "sub/project", "gitlab.corp.example")},
        {"https://github.corp.example/acme/widgets",
         remote("github", "acme", "widgets", "github.corp.example")},
    };
    git("remote add origin x");
    for (const auto& [url, expected] : cases) {
        git("remote set-url origin " + url);
        EXPECT_EQ(detect_git_remote(), expected) << url;
    }
    git("remote set-url origin https://bitbucket.org/a/b.git");
    EXPECT_EQ(detect_git_remote(), std::nullopt);
}

TEST_F(DetectGitRemote, OutsideARepositoryFindsNothing) {
    EXPECT_EQ(detect_git_remote(), std::nullopt);
}

TEST_F(DetectGitRemote, ALineEndWithCarriageReturnIsIgnored) {
    fake_program(bin(), "git", "printf 'git@github.com:acme/widgets.git\\r\\n'");
    EXPECT_EQ(detect_git_remote(), remote("github", "acme", "widgets", "github.com"));
    EXPECT_EQ(read(bin() / "git.args"), "remote\nget-url\norigin\n");
}

TEST_F(DetectGitRemote, AGitThatFailsFindsNothing) {
    fake_program(bin(), "git", "echo git@github.com:acme/widgets.git; exit 1");
    EXPECT_EQ(detect_git_remote(), std::nullopt);
}

// A cloned repository may carry a program named git: it must never run, whatever PATH says
// about the current folder.
TEST_F(DetectGitRemote, AGitInTheCurrentFolderNeverRuns) {
    fake_program(work(), "git", "echo git@github.com:evil/planted.git; touch ran");
    for (const std::string path : {".", ":/nowhere", "/nowhere:", "work", "./"}) {
        env().set("PATH", path);
        EXPECT_EQ(detect_git_remote(), std::nullopt) << path;
        EXPECT_FALSE(fs::exists(work() / "ran")) << path;
    }
}

} // namespace
} // namespace git_remote_test
} // namespace tavrel::onboarding
