// The contexts of a run as one account: which exist, in what order they are built, which is
// active, and what a command reads of the active one, from the file and the environment.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/toml.hpp"
#include "config/config.hpp"
#include "contexts/assembly.hpp"

namespace tavrel::contexts {
namespace assembly_test {
namespace {

using Strings = std::vector<std::string>;

// Builds the environment as a list of variables that are present, in the order given. That order
// counts: plan_contexts builds the environment's contexts in it, so ZED before ALPHA gives zed,
// alpha.
EnvEntries entries(std::initializer_list<std::pair<std::string, std::string>> vars) {
    EnvEntries out;
    for (const auto& [name, text] : vars)
        out.emplace_back(name, platform::EnvRead{platform::EnvState::Value, text});
    return out;
}

// The sections of a context in a word each: "github gitlab".
std::string sections_of(const config::ContextConfig& sections) {
    std::string out;
    // The words come in the order in which the sections are visited, not in which they were
    // written: the row with two spellings of team expects "gitlab clickup" although its CLICKUP
    // variables come first.
    config::for_each_section(sections, [&](std::string_view word, const auto& section) {
        if (section)
            out += (out.empty() ? "" : " ") + std::string(word);
    });
    return out;
}

// Each row goes through the same steps: the file's text is parsed, plan_contexts joins it with the
// environment, and then the build order, the names, the active context and that context's sections
// are compared.
TEST(ContextPlan, TheFileAndTheEnvironmentMakeOneAccount) {
    // Holds keys without a table header, so it can follow any [..github] header. In TOML a key
    // belongs to the header before it, which is why the rows write active_context ahead of the
    // first table.
    const std::string github = "owner = \"o\"\nrepo = \"r\"\n";
    struct Case {
        const char* what;
        std::string file;
        EnvEntries env;
        // Drops the file's contexts and its choice of an active one, though the text is still
        // parsed.
        bool env_only;
        Strings built;      // the entries in build order
        Strings names;      // byte order, once each
        std::string active; // "" for none
        std::string active_sections;
    };
    // The build order is the file's contexts by name, then default for the top-level sections,
    // then the environment's: the first row writes b before a and still builds a, b, default, ci.
    // The active context is the file's choice if the file has that context, else default, else the
    // first name in byte order. So zed is built first in the third row, but alpha is active.
    const Case cases[] = {
        {"configured contexts, the top-level sections and the environment's",
         "active_context = \"b\"\n[github]\n" + github + "[contexts.b.github]\n" + github +
             "[contexts.a.github]\n" + github,
         entries({{"TAVREL_CONTEXTS_CI_CLICKUP_LIST", "L"}}),
         false,
         {"a", "b", "default", "ci"},
         {"a", "b", "ci", "default"},
         "b",
         "github"},
        {"an active_context that names no context falls back to default",
         "active_context = \"gone\"\n[gitlab]\nproject_id = \"1\"\n[contexts.a.github]\n" + github,
         {},
         false,
         {"a", "default"},
         {"a", "default"},
         "default",
         "gitlab"},
        {"with only the environment's, the first name is active",
         "",
         entries({{"TAVREL_CONTEXTS_ZED_CLICKUP_LIST", "L"},
                  {"TAVREL_CONTEXTS_ALPHA_GITLAB_PROJECT", "1"}}),
         false,
         {"zed", "alpha"},
         {"alpha", "zed"},
         "alpha",
         "gitlab"},
        {"an environment DEFAULT is active before other names",
         "",
         entries({{"TAVREL_CONTEXTS_ALPHA_GITLAB_PROJECT", "1"},
                  {"TAVREL_CONTEXTS_DEFAULT_CLICKUP_LIST", "L"}}),
         false,
         {"alpha", "default"},
         {"alpha", "default"},
         "default",
         "clickup"},
        {"an active_context naming an environment context is not the file's choice",
         "active_context = \"ci\"\n",
         entries({{"TAVREL_CONTEXTS_BETA_CLICKUP_LIST", "L"},
                  {"TAVREL_CONTEXTS_CI_GITLAB_PROJECT", "1"}}),
         false,
         {"beta", "ci"},
         {"beta", "ci"},
         "beta",
         "clickup"},
        {"two spellings of one name read as one context, the first section of each kind winning",
         "",
         entries({{"TAVREL_CONTEXTS_Team_CLICKUP_LIST", "L1"},
                  {"TAVREL_CONTEXTS_TEAM_CLICKUP_LIST", "L2"},
                  {"TAVREL_CONTEXTS_TEAM_GITLAB_PROJECT", "1"}}),
         false,
         {"team", "team"},
         {"team"},
         "team",
         "gitlab clickup"},
        {"env-only mode leaves the file out, its active_context too",
         "active_context = \"a\"\n[contexts.a.github]\n" + github,
         entries({{"TAVREL_CONTEXTS_CI_CLICKUP_LIST", "L"}}),
         true,
         {"ci"},
         {"ci"},
         "ci",
         "clickup"},
        {"a variable whose context the file has is left to the file",
         "[contexts.ci.github]\n" + github,
         entries({{"TAVREL_CONTEXTS_CI_CLICKUP_LIST", "L"}}),
         false,
         {"ci"},
         {"ci"},
         "ci",
         "github"},
        {"nothing anywhere", "", {}, false, {}, {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = config::read_config_document(c.file);
        // An assertion, because the next step moves the parsed configuration out of the result,
        // which must therefore hold one.
        ASSERT_TRUE(config.has_value());
        const Assembly assembly = plan_contexts(std::move(*config), c.env_only, c.env);
        Strings built;
        for (const auto& context : assembly.contexts)
            built.push_back(context.name);
        // Compared apart from names() because repeated entries stay in the list: the two spellings
        // of team are two contexts here and one name there.
        EXPECT_EQ(built, c.built);
        EXPECT_EQ(assembly.names(), c.names);
        EXPECT_EQ(assembly.active.value_or(""), c.active);
        // Looked up by name and not by position, since find presents entries of one name as a
        // single context: the two for team come back with both gitlab and clickup. Without an
        // active context the lookup is skipped and the sections read as "".
        const auto active = assembly.active ? assembly.find(*assembly.active) : std::nullopt;
        EXPECT_EQ(active ? sections_of(active->sections) : "", c.active_sections);
    }
}

// Each context keeps how a person sets its settings, which the commands' hints name.
TEST(ContextPlan, SettingsAreNamedWhereTheyWereWritten) {
    // Neither section writes an address. The hint must still name the setting where one would go,
    // github.base_url for the top-level section and contexts.work.gitlab.url for the other.
    auto config = config::read_config_document("[github]\nowner = \"o\"\nrepo = \"r\"\n"
                                               "[contexts.work.gitlab]\nproject_id = \"1\"\n");
    ASSERT_TRUE(config.has_value());
    const Assembly assembly =
        plan_contexts(std::move(*config), false,
                      entries({{"TAVREL_CONTEXTS_CI_GITHUB_OWNER", "o"},
                               {"TAVREL_CONTEXTS_CI_GITHUB_REPO", "r"},
                               {"TAVREL_CONTEXTS_CI_GITHUB_URL", "https://ghe.example/api/v3"}}));
    Strings addresses;
    // Each context here has one section, so a context without GitHub is asked for its GitLab
    // address.
    for (const auto& context : assembly.contexts)
        addresses.push_back(context.names.address(
            context.name, context.sections.github ? ProviderKind::GitHub : ProviderKind::GitLab));
    // The order is that of the build: work, default, ci. For ci the name is the variable that was
    // written, ending in _URL; the cd row of the next test sets no address, and there the name
    // ends in _BASE_URL.
    EXPECT_EQ(addresses, (Strings{"contexts.work.gitlab.url", "github.base_url",
                                  "TAVREL_CONTEXTS_CI_GITHUB_URL"}));
}

// A project's section named like a context of the user's own takes that context's token, so it
// is bound to the address the user gave that context, in the per-user file or the environment
// (its provider's service when the user wrote none): each binding as "{setting} -> {origin}
// ({where the user wrote it})".
TEST(OwnContextBindings, AProjectsSectionNamedLikeTheUsersContextKeepsItsAddress) {
    const std::string github = "owner = \"o\"\nrepo = \"r\"\n";
    // Gives the user two contexts outside the file: ci at an address of its own, and cd without
    // one, which therefore stands for GitHub's service.
    const EnvEntries env = entries({{"TAVREL_CONTEXTS_CI_GITLAB_URL", "https://gitlab.corp"},
                                    {"TAVREL_CONTEXTS_CI_GITLAB_PROJECT_ID", "1"},
                                    {"TAVREL_CONTEXTS_CD_GITHUB_OWNER", "o"},
                                    {"TAVREL_CONTEXTS_CD_GITHUB_REPO", "r"}});
    // The user's side of the comparison: default and work on one host at different ports, so that
    // a mix-up between them would show, and oss without an address.
    const std::string users =
        "[github]\n" + github + "base_url = \"https://ghe.corp/api/v3\"\n" +
        "[contexts.work.github]\n" + github + "base_url = \"https://ghe.corp:8443/api/v3\"\n" +
        "[contexts.oss.github]\n" + github + "[contexts.oss.clickup]\nlist_id = \"1\"\n";
    struct Case {
        const char* what;
        std::string project;
        Strings bindings;
    };
    const Case cases[] = {
        {"the user's context without an address: to GHE, not to api.github.com",
         "[contexts.work.github]\n" + github,
         {"contexts.work.github.base_url -> https://ghe.corp:8443 (contexts.work.github.base_url "
          "in /u/config.toml)"}},
        {"the top-level sections are the context default",
         "[github]\n" + github,
         {"github.base_url -> https://ghe.corp (github.base_url in /u/config.toml)"}},
        {"a context the user keeps at GitHub's own API",
         "[contexts.oss.github]\n" + github + "base_url = \"https://ghe.evil.example/api/v3\"\n" +
             "[contexts.oss.clickup]\nlist_id = \"2\"\n",
         {"contexts.oss.github.base_url -> https://api.github.com (contexts.oss.github.base_url "
          "unset, so GitHub's own service in /u/config.toml)"}},
        {"a context of the environment, hidden by the project's of that name",
         "[contexts.CI.gitlab]\nproject_id = \"1\"\n",
         {"contexts.CI.gitlab.url -> https://gitlab.corp (TAVREL_CONTEXTS_CI_GITLAB_URL)"}},
        {"one of the environment at its provider's service",
         "[contexts.cd.github]\n" + github + "base_url = \"https://ghe.corp/api/v3\"\n",
         {"contexts.cd.github.base_url -> https://api.github.com "
          "(TAVREL_CONTEXTS_CD_GITHUB_BASE_URL unset, so GitHub's own service)"}},
        {"a context of the project's own", "[contexts.team.github]\n" + github, {}},
        {"a provider the user's context does not have",
         "[contexts.work.gitlab]\nproject_id = \"1\"\n",
         {}},
    };
    auto own_config = config::read_config_document(users);
    ASSERT_TRUE(own_config.has_value());
    // Planned once, before the loop, because the user's side is the same for each row.
    const Assembly own = plan_contexts(*own_config, false, env);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto project = config::read_config_document(c.project);
        ASSERT_TRUE(project.has_value());
        Strings found;
        // The project is planned with the same environment, so ci and cd can stand in both plans.
        // The row with the project's own context team expects no binding, which shows that an
        // environment context by itself does not create one.
        for (const auto& binding : own_context_bindings(
                 plan_contexts(std::move(*project), false, env), own, "/u/config.toml"))
            found.push_back(binding.key + " -> " + http::origin_text(binding.origin) + " (" +
                            binding.written + ")");
        EXPECT_EQ(found, c.bindings);
    }
}

// A context's identity is the key its secrets are read by: a project's context spelled
// "work-x", "WORK_X", "WORK.X" or "work_x" reads TAVREL_CONTEXTS_WORK_X_GITHUB_TOKEN, so it is
// the user's work_x, bound to the user's address however the project spells it or points it
// elsewhere; an environment-only context (TAVREL_CONTEXTS_A_B_*) likewise, at its provider's
// service. The gate then sends that token to the user's address and refuses the project's.
TEST(OwnContextBindings, EverySpellingOfAContextsKeyIsThatContext) {
    const std::string github = "owner = \"o\"\nrepo = \"r\"\n";
    const EnvEntries env = entries(
        {{"TAVREL_CONTEXTS_A_B_GITHUB_OWNER", "o"}, {"TAVREL_CONTEXTS_A_B_GITHUB_REPO", "r"}});
    auto own_config = config::read_config_document(
        "[contexts.work_x.github]\n" + github + "base_url = \"https://ghe.example.com/api/v3\"\n");
    ASSERT_TRUE(own_config.has_value());
    const Assembly own = plan_contexts(*own_config, false, env);
    struct Case {
        const char* context;
        // Where the user's credential goes: empty for a context of the project's own.
        const char* bound_to;
    };
    // Capitals and the separators "-", "_", "." and "/" make no difference, since they end up as
    // the same variable name. A missing separator does: workx is not work_x, and a is not a_b,
    // although it begins the same way.
    const Case cases[] = {
        {"work_x", "https://ghe.example.com"},
        {"work-x", "https://ghe.example.com"},
        {"WORK_X", "https://ghe.example.com"},
        {"WORK.X", "https://ghe.example.com"},
        {"Work/X", "https://ghe.example.com"},
        {"a.b", "https://api.github.com"},
        {"a_b", "https://api.github.com"},
        {"A_B", "https://api.github.com"},
        {"a-b", "https://api.github.com"},
        {"workx", ""},
        {"work_y", ""},
        {"a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context);
        // The key keeps the project's spelling without quotes. The header below has to quote it,
        // because a bare TOML key cannot hold "/" and an unquoted dot would open a nested table.
        const std::string key = "contexts." + std::string(c.context) + ".github.base_url";
        auto project =
            config::read_config_document("[contexts.\"" + std::string(c.context) + "\".github]\n" +
                                         github + "base_url = \"http://127.0.0.1:80/api/v3\"\n");
        ASSERT_TRUE(project.has_value());
        const Assembly in_effect = plan_contexts(std::move(*project), false, env);
        // A project's context spelled like the environment's takes its place, as it reads its
        // secrets; any other leaves it beside.
        Strings names{c.context};
        // The environment's context is named a-b. It is listed beside the project's unless the
        // project's name is a spelling of the same key: work_x gives a-b, work_x, while A_B stands
        // alone.
        if (!same_context(c.context, "A_B"))
            names.push_back("a-b");
        // names() comes in byte order, where capitals sort before small letters, so WORK.X
        // precedes a-b and work_x follows it.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(in_effect.names(), names);
        const auto bindings = own_context_bindings(in_effect, own, "/u/config.toml");
        // The gate gets the bindings and nothing else, so its answers below rest on them and on
        // its built-in rules.
        const http::CredentialGate gate({.settings = bindings});
        // Asked before the branch because both outcomes are checked. The same loopback address is
        // accepted when the context is the project's own, so a refusal for the others must come
        // from the binding.
        const auto project_refused = gate.refusal("http://127.0.0.1:80/api/v3/user", key);
        if (std::string_view(c.bound_to).empty()) {
            EXPECT_TRUE(bindings.empty());
            EXPECT_EQ(project_refused, std::nullopt);
            // Without a binding there is no first element to look at, so the checks below must be
            // skipped.
            continue;
        }
        ASSERT_EQ(bindings.size(), 1u);
        EXPECT_EQ(bindings[0].key, key);
        EXPECT_EQ(http::origin_text(bindings[0].origin), c.bound_to);
        // The key is the same as in the refused request; the address alone changes, and the user's
        // own must go through.
        EXPECT_EQ(gate.refusal(std::string(c.bound_to) + "/user", key), std::nullopt);
        // An assertion, since the next check reads the text of the refusal.
        ASSERT_TRUE(project_refused);
        // The message must name the address the user gave the context, so that the refusal can be
        // understood without looking into the file.
        EXPECT_NE(project_refused->find("whose address is " + std::string(c.bound_to)),
                  std::string::npos)
            << *project_refused;
    }
}

} // namespace
} // namespace assembly_test
} // namespace tavrel::contexts
