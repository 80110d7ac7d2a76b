// Which providers each context gets: secrets per context then shared, the fixed build order with
// its log texts, the factory table, and the contexts of TAVREL_CONTEXTS_ variables.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/toml.hpp"
#include "config/config.hpp"
#include "contexts/contexts.hpp"
#include "log/log.hpp"
#include "storage/credential_chain.hpp"
#include "storage/credential_store.hpp"
#include "storage/secret_route.hpp"
#include "support/map_store.hpp"

namespace tavrel::contexts {
namespace contexts_test {
namespace {

using Strings = std::vector<std::string>;

using tavrel::testing::MapStore;

// What the registry was asked to do, one line per call.
class RecordingRegistry final : public ContextSink {
  public:
    // Kept in call order and compared as a whole list, so a test that checks it also fails on an
    // extra call, a repeated one or a changed order.
    Strings calls;
    // What it was told of providers left out, and what their tools would answer.
    Strings notes;
    // Grows by one for each missing token and not for an incomplete section, so its indexes do not
    // line up with those of notes.
    Strings texts;

    // Gets a line of its own because the two ways in differ: the tests of add_context_providers
    // expect no "ensure" line at all, while those of add_env_contexts expect one ahead of the
    // providers of each context.
    void ensure_context(std::string_view name) override {
        calls.push_back("ensure " + std::string(name));
    }
    void add_provider(std::string_view context, std::shared_ptr<core::Provider> p) override {
        // The " null" suffix makes an expectation such as "provider work" check two things at
        // once, the context name and that the handle was not null.
        calls.push_back("provider " + std::string(context) + (p ? "" : " null"));
    }
    void add_messenger(std::string_view context,
                       std::shared_ptr<core::MessengerProvider> m) override {
        calls.push_back("messenger " + std::string(context) + (m ? "" : " null"));
    }
    // Meeting notes providers are registered without a context, so the line is a bare "meeting"
    // whichever context they were configured in.
    void add_meeting_provider(std::shared_ptr<core::MeetingNotesProvider> m) override {
        calls.push_back(std::string("meeting") + (m ? "" : " null"));
    }
    // Left-out providers go to notes and not to calls, so a test can require that nothing was
    // registered and still check what was said about it.
    void note_missing_token(std::string_view context, MissingToken missing) override {
        notes.push_back("token " + std::string(context) + " " + missing.provider + " " +
                        missing.key);
        // Renders the text on the spot, with a default SecretRoute, because the tests compare the
        // wording a tool would give and not just the fields of MissingToken.
        texts.push_back(missing_token_text(context, missing, storage::SecretRoute{}));
    }
    void note_incomplete_section(std::string_view context, std::string text) override {
        notes.push_back("incomplete " + std::string(context) + ": " + text);
    }
};

// A non-null handle that owns nothing. The recording registry never looks behind it, so the
// tests need no client of any provider.
template <class T> std::shared_ptr<T> stand_in() {
    // One byte per instantiation of the template, with static lifetime, so its address stays
    // non-null and valid however long a handle is kept.
    static char token;
    // The aliasing constructor pairs an empty owner with a real address: get() is non-null and the
    // handle tests true, yet there is no control block and no deleter to run. There is no T behind
    // the pointer, so code that is handed one may test, copy or drop it but must not call through
    // it.
    return std::shared_ptr<T>(std::shared_ptr<void>(), reinterpret_cast<T*>(&token));
}

// Factories for every kind that record what they were given.
struct RecordingFactories {
    // The functions in this table capture the address of the object they were made in. A copy of
    // the struct would carry functions that still write to the first object's list, so use it
    // where it was constructed.
    ProviderFactories table;
    // One entry per factory call, in build order, which is what lets tests pick a provider by its
    // index.
    std::vector<ProviderSetup> seen;

    RecordingFactories() {
        for (auto kind : {ProviderKind::GitHub, ProviderKind::GitLab, ProviderKind::ClickUp,
                          ProviderKind::Jira, ProviderKind::Fireflies, ProviderKind::Slack}) {
            // kind is captured by value since the loop variable is gone by the time the factory
            // runs; this is captured so that the call can reach seen.
            table.set(kind, [this, kind](const ProviderSetup& setup) {
                // Stores a copy, because the reference is only certain to be good during the call
                // and the tests read the setup afterwards.
                seen.push_back(setup);
                BuiltProvider built;
                // Fills exactly one of the three handles. That choice decides which registry
                // method is expected to follow: Slack gives "messenger", Fireflies gives "meeting"
                // and the other four give "provider".
                if (kind == ProviderKind::Slack)
                    built.messenger = stand_in<core::MessengerProvider>();
                else if (kind == ProviderKind::Fireflies)
                    built.meeting_notes = stand_in<core::MeetingNotesProvider>();
                else
                    built.provider = stand_in<core::Provider>();
                return built;
            });
        }
    }
};

// Keeps the order of the events and drops those of other targets, so lines logged by other parts
// of the program under their own target do not disturb the exact comparisons.
Strings messages(const log::Capture& capture, log::Level level) {
    Strings out;
    for (const auto& e : capture.events())
        if (e.level == level && e.target == "tavrel")
            out.push_back(e.message);
    return out;
}

// A context with every section complete, so that a provider left out of the result is missing for
// lack of a token or a factory and not because of its settings. The order in which the fields are
// set here has no bearing on the build order.
config::ContextConfig all_six() {
    config::ContextConfig c;
    c.github = config::GitHubConfig{"acme", "api", "https://ghe.example.com"};
    c.gitlab = config::GitLabConfig{"https://gitlab.example.com", "42"};
    c.clickup = config::ClickUpConfig{"L1", "123"};
    c.jira = config::JiraConfig{"https://jira.example.com", "PRJ", "me@example.com"};
    c.fireflies = config::FirefliesConfig{};
    config::SlackConfig slack;
    // The doubled slash at the end is there to be noticed: the build test expects the factory to
    // receive the address exactly as written, with nothing trimmed.
    slack.base_url = "https://slack.example.com/api//";
    slack.required_scopes = {"chat:write"};
    c.slack = slack;
    return c;
}

// The prefix must bring its own final dot. "contexts.work." gives "contexts.work.github.token",
// the context's own key, and the empty prefix gives "github.token", the shared one. Each value
// names its provider, so a secret handed to the wrong factory shows up in the comparison.
void all_secrets(MapStore& store, const std::string& prefix) {
    for (const char* word : {"github", "gitlab", "clickup", "jira", "fireflies", "slack"})
        store.values[prefix + word + ".token"] = std::string("secret-of-") + word;
}

struct TokenCase {
    const char* what;
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> failing;
    // "key=value", "absent" or "!" and the error.
    std::string found;
    // The exact keys in the order they were asked, so a lookup that goes on after it has its
    // answer fails the case as much as one that stops early.
    Strings asked;
};

// The one order every reader of a context's token uses (the server, the quick commands, the
// doctor): the context's own key, then the shared one; the empty text is no token, and a store
// error is the answer only when no key has a value.
TEST(FindProviderToken, PerContextKeyFirstThenShared) {
    // The cases pair up around the stopping rule. With a value under the own key the shared key is
    // not asked, so its failure cannot matter. With the own key empty, absent or failing, the
    // shared key is asked. An error from either key comes out only if neither gave a value, while
    // two empty values end as "absent" and not as an error.
    const std::vector<TokenCase> cases = {
        {"shared only",
         {{"github.token", "shared"}},
         {},
         "github.token=shared",
         {"contexts.work.github.token", "github.token"}},
        {"the context's own key wins",
         {{"github.token", "shared"}, {"contexts.work.github.token", "own"}},
         {},
         "contexts.work.github.token=own",
         {"contexts.work.github.token"}},
        {"a failing first key falls through",
         {{"github.token", "shared"}},
         {"contexts.work.github.token"},
         "github.token=shared",
         {"contexts.work.github.token", "github.token"}},
        {"a failing shared key does not hide the own one",
         {{"contexts.work.github.token", "own"}},
         {"github.token"},
         "contexts.work.github.token=own",
         {"contexts.work.github.token"}},
        {"an empty value is no value",
         {{"contexts.work.github.token", ""}, {"github.token", "x"}},
         {},
         "github.token=x",
         {"contexts.work.github.token", "github.token"}},
        {"empty everywhere",
         {{"contexts.work.github.token", ""}, {"github.token", ""}},
         {},
         "absent",
         {"contexts.work.github.token", "github.token"}},
        {"nothing anywhere", {}, {}, "absent", {"contexts.work.github.token", "github.token"}},
        {"a failure without any value is the answer",
         {},
         {"contexts.work.github.token"},
         "!Storage error: locked",
         {"contexts.work.github.token", "github.token"}},
        {"the second key's failure too",
         {},
         {"github.token"},
         "!Storage error: locked",
         {"contexts.work.github.token", "github.token"}},
    };
    for (const auto& c : cases) {
        // A new store for each case, since the list of asked keys would otherwise carry over from
        // the case before.
        MapStore store;
        store.values = c.values;
        store.failing = c.failing;
        log::Capture capture;
        auto found = find_provider_token(store, "work", "github");
        // The result has three states, and the order of the tests matters: the optional inside may
        // be read only once an error is ruled out, and the token only once the optional is known
        // to hold one. For the own key empty and "x" under the shared one this gives
        // "github.token=x".
        const std::string shown = !found    ? "!" + found.error().to_string()
                                  : !*found ? "absent"
                                            : (*found)->key + "=" + (*found)->value;
        EXPECT_EQ(shown, c.found) << c.what;
        if (found && *found) {
            EXPECT_EQ((*found)->source, "credential store") << c.what;
        }
        EXPECT_EQ(store.asked, c.asked) << c.what;
        // The lookup itself logs nothing, not even for a failing store; reporting a missing token
        // is left to its callers, which word it differently.
        EXPECT_TRUE(capture.events().empty()) << c.what;
    }

    // Without any context (no configuration at all) only the shared key is asked.
    MapStore store;
    // With an empty context name no "contexts." key may be formed, so the list of asked keys below
    // has one entry and not two.
    store.values["github.token"] = "shared";
    auto found = find_provider_token(store, "", "github");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->key, "github.token");
    EXPECT_EQ(store.asked, Strings{"github.token"});
}

// Over a chain, a context's own token wins wherever it is kept: a token exported for other tools
// (GITHUB_TOKEN) must not stand in for the one the user gave this context. A store that fails
// under the context's key does not keep the shared key from being found in the next.
TEST(FindProviderToken, TheContextsOwnTokenWinsInEveryStoreOfAChain) {
    auto environment = std::make_unique<MapStore>();
    auto keychain = std::make_unique<MapStore>();
    // References taken before the stores are moved into the chain. Moving a unique_ptr hands over
    // ownership but leaves the object where it is, so they stay valid as long as the chain is not
    // destroyed.
    MapStore& env = *environment;
    MapStore& kept = *keychain;
    env.values["github.token"] = "from-env";
    kept.values["contexts.work.github.token"] = "from-keychain";
    env.values["gitlab.token"] = "gitlab-from-env";
    // The own key fails in one store while the shared key has a value in the other, so the second
    // lookup has to get past an error to reach "gitlab-from-env".
    kept.failing.insert("contexts.work.gitlab.token");
    storage::CredentialChain chain;
    chain.push(std::move(environment));
    chain.push(std::move(keychain));

    auto found = find_provider_token(chain, "work", "github");
    ASSERT_TRUE(found && *found);
    // The winner sits in the store that was pushed second, so the key decides before the store
    // does. Asking one store for both keys before turning to the next could have answered
    // "from-env".
    EXPECT_EQ((*found)->key + "=" + (*found)->value, "contexts.work.github.token=from-keychain");

    auto gitlab = find_provider_token(chain, "work", "gitlab");
    ASSERT_TRUE(gitlab && *gitlab);
    EXPECT_EQ((*gitlab)->key + "=" + (*gitlab)->value, "gitlab.token=gitlab-from-env");
}

TEST(SectionOf, EachKindIsItsOwnSectionAndAnAbsentOneIsNone) {
    const config::ContextConfig all = all_six();
    // Each section is copied into the variant beside its kind, so the loop can compare the answers
    // for all six kinds in the same way.
    const std::pair<ProviderKind, ProviderSection> expected[] = {
        {ProviderKind::GitHub, *all.github},       {ProviderKind::GitLab, *all.gitlab},
        {ProviderKind::ClickUp, *all.clickup},     {ProviderKind::Jira, *all.jira},
        {ProviderKind::Fireflies, *all.fireflies}, {ProviderKind::Slack, *all.slack},
    };
    for (const auto& [kind, section] : expected) {
        // Equality of variants compares the alternative held as well as its contents, so returning
        // the section of another kind fails here even where the values look alike.
        EXPECT_EQ(section_of(all, kind), std::optional<ProviderSection>(section))
            << provider_word(kind);
        EXPECT_EQ(section_of(config::ContextConfig{}, kind), std::nullopt) << provider_word(kind);
    }
}

// The line that says a provider joined shows its address without the password of its user
// information, however short.
TEST(AddContextProviders, TheAddedLineShowsNoPassword) {
    MapStore store;
    all_secrets(store, "contexts.work.");
    config::ContextConfig context;
    context.gitlab = config::GitLabConfig{"http://deploy:PW@gitlab.example.com", "42"};
    RecordingFactories factories;
    RecordingRegistry registry;
    log::Capture capture;
    EXPECT_TRUE(add_context_providers(registry, store, "work", context, factories.table));
    // Only the password gives way to the marker. The user name, the host and the project stay, so
    // the line still tells which address was used.
    EXPECT_EQ(messages(capture, log::Level::Info),
              (Strings{"Added GitLab provider to context 'work': "
                       "http://deploy:<redacted:credential>@gitlab.example.com (project 42)"}));
}

TEST(AddContextProviders, BuildsAllSixInOrderWithTheirSettings) {
    MapStore store;
    all_secrets(store, "contexts.work.");
    RecordingFactories factories;
    RecordingRegistry registry;
    log::Capture capture;
    EXPECT_TRUE(add_context_providers(registry, store, "work", all_six(), factories.table));
    EXPECT_EQ(messages(capture, log::Level::Info),
              (Strings{"Added GitHub provider to context 'work': acme/api",
                       "Added GitLab provider to context 'work': https://gitlab.example.com "
                       "(project 42)",
                       "Added ClickUp provider to context 'work': list L1",
                       "Added Jira provider to context 'work': https://jira.example.com (project "
                       "PRJ)",
                       "Added Fireflies provider to context 'work'",
                       "Added Slack provider to context 'work'"}));
    EXPECT_TRUE(messages(capture, log::Level::Warn).empty());
    // The calls follow the log lines one to one: GitHub, GitLab, ClickUp and Jira as providers,
    // then Fireflies, then Slack as the messenger.
    EXPECT_EQ(registry.calls, (Strings{"provider work", "provider work", "provider work",
                                       "provider work", "meeting", "messenger work"}));

    // An ASSERT and not an EXPECT, because the lines below index the list and must not run on a
    // shorter one.
    ASSERT_EQ(factories.seen.size(), 6u);
    for (const auto& setup : factories.seen) {
        EXPECT_EQ(setup.context, "work");
        // Holds for a provider only if the word in its key and provider_word of its kind agree, so
        // it also ties the kinds to the names used in the store.
        EXPECT_EQ(setup.secret, "secret-of-" + std::string(provider_word(setup.kind)));
    }
    // Index 2 is ClickUp and index 5 is Slack in build order. If the order changed, std::get would
    // throw bad_variant_access and the test would fail instead of reading the wrong section.
    EXPECT_EQ(std::get<config::ClickUpConfig>(factories.seen[2].settings).team_id, "123");
    const auto& slack = std::get<config::SlackConfig>(factories.seen[5].settings);
    EXPECT_EQ(slack.required_scopes, Strings{"chat:write"});
    EXPECT_EQ(slack.base_url, "https://slack.example.com/api//");
    // No secret in any log line.
    for (const auto& e : capture.events())
        EXPECT_EQ(e.message.find("secret-of-"), std::string::npos) << e.message;
}

TEST(AddContextProviders, AMissingSecretSkipsOnlyThatProvider) {
    MapStore store;
    // The shared key alone is set, so GitLab is built through the fallback while the other five
    // providers find neither of their keys.
    store.values["gitlab.token"] = "t";
    RecordingFactories factories;
    RecordingRegistry registry;
    log::Capture capture;
    // One provider that could be built is enough for true, whatever was left out around it.
    EXPECT_TRUE(add_context_providers(registry, store, "work", all_six(), factories.table));
    // The Fireflies line differs from the rest in its wording and lists no keys tried. The
    // warnings come in build order, with no line where GitLab was built.
    EXPECT_EQ(messages(capture, log::Level::Warn),
              (Strings{"GitHub configured in context 'work' but no token found (tried "
                       "contexts.work.github.token then github.token)",
                       "ClickUp configured in context 'work' but no token found (tried "
                       "contexts.work.clickup.token then clickup.token)",
                       "Jira configured in context 'work' but no token found (tried "
                       "contexts.work.jira.token then jira.token)",
                       "Fireflies configured for context 'work' but no API key found",
                       "Slack configured in context 'work' but no token found (tried "
                       "contexts.work.slack.token then slack.token)"}));
    EXPECT_EQ(registry.calls, Strings{"provider work"});
    // Whatever the context, the advice is the shared key every context without its own reads.
    EXPECT_EQ(registry.notes,
              (Strings{"token work GitHub github.token", "token work ClickUp clickup.token",
                       "token work Jira jira.token", "token work Fireflies fireflies.token",
                       "token work Slack slack.token"}));
}

// A store that answers every key with an error: that it did not answer in time, or another.
class FailingStore final : public storage::CredentialStore {
  public:
    // The flag picks the kind of error that get() returns, and that kind is the one difference
    // between the two cases of the test that uses this store.
    explicit FailingStore(bool timed_out) : m_timed_out(timed_out) {}
    // Writing and removing succeed without doing anything; they are here to complete the
    // interface, as the test only reads.
    core::Result<void> store(std::string_view, std::string_view) override { return {}; }
    core::Result<std::optional<std::string>> get(std::string_view) const override {
        if (m_timed_out)
            return core::fail(core::CoreError::timeout("the keychain did not answer within 3 s"));
        return core::fail(core::CoreError::storage("locked"));
    }
    core::Result<void> remove(std::string_view) override { return {}; }
    // Says it is available although reads fail, so the failure is met in get() itself, where the
    // difference between a timeout and another error can be seen.
    bool is_available() const override { return true; }
    bool is_writable() const override { return false; }

  private:
    bool m_timed_out;
};

// A store that did not answer in time is told apart from one without the token: the provider's
// tools say its token could not be read and why, and the log has no line for the token (whoever
// gave up on the store said so once). A store that failed otherwise is a missing token, as ever.
TEST(AddContextProviders, AStoreThatDidNotAnswerIsNoMissingToken) {
    struct Case {
        const char* name;
        bool timed_out;
        Strings warnings;
        // Only the beginning of the expected text. It is compared with starts_with, so the advice
        // that follows "its token is missing. " is not pinned down here.
        std::string text;
    };
    const Case cases[] = {
        {"did not answer",
         true,
         {},
         "GitHub is configured in context 'work' but its token could not be read: the keychain "
         "did not answer within 3 s. Restart the server once it answers, or set "
         "TAVREL_GITHUB_TOKEN=<token> in the environment."},
        {"failed",
         false,
         {"GitHub configured in context 'work' but no token found (tried "
          "contexts.work.github.token then github.token)"},
         "GitHub is configured in context 'work' but its token is missing. "},
    };
    for (const Case& c : cases) {
        FailingStore store(c.timed_out);
        config::ContextConfig config;
        config.github = config::GitHubConfig{"acme", "api", "https://ghe.example.com"};
        RecordingFactories factories;
        RecordingRegistry registry;
        log::Capture capture;
        add_context_providers(registry, store, "work", config, factories.table);
        // The timeout case expects an empty list, which checks that no line at all was logged as a
        // warning, not merely that the usual one is absent.
        EXPECT_EQ(messages(capture, log::Level::Warn), c.warnings) << c.name;
        EXPECT_EQ(registry.calls, Strings{}) << c.name;
        // Stops the test if no advice was recorded, or more than one, because the next line reads
        // the first entry.
        ASSERT_EQ(registry.texts.size(), 1u) << c.name;
        EXPECT_TRUE(registry.texts[0].starts_with(c.text)) << c.name << ": " << registry.texts[0];
    }
}

// A section that names no repository (or project, or list) is not configured: asked anyway it
// would answer for "/repos///issues". Its token is not even looked up.
TEST(AddContextProviders, ASectionThatLeavesARequiredSettingEmptyIsNotConfigured) {
    struct Case {
        const char* what;
        config::ContextConfig config;
        // Decides how the settings are named in the message. The default gives
        // "contexts.work.github.repo", while TopLevelKeys gives "github.repo", the name a person
        // would have to set for the top-level sections.
        SettingNames names;
        Strings warn;
    };
    // Starts from an empty context and applies one change, so each case shows just the section it
    // is about. The parameter is generic and each call passes its own lambda.
    auto with = [](auto change) {
        config::ContextConfig c;
        change(c);
        return c;
    };
    // An owner of one space counts as empty, just like "". With two empty settings one message
    // names both and gives a command for each, while two incomplete sections make two separate
    // messages. The Jira case turns on the address: with a host under atlassian.net an empty email
    // makes the section incomplete.
    const std::vector<Case> cases = {
        {"an empty repo",
         with([](auto& c) {
             c.github = config::GitHubConfig{"octocat", "", std::nullopt};
         }),
         {},
         {"GitHub is not configured in context 'work': contexts.work.github.repo is empty. Run: "
          "tavrel config set contexts.work.github.repo <repo>"}},
        {"a blank owner and an empty repo in the top-level sections",
         with([](auto& c) {
             c.github = config::GitHubConfig{" ", "", std::nullopt};
         }),
         {SettingNames::Kind::TopLevelKeys, {}},
         {"GitHub is not configured in context 'work': github.owner and github.repo are empty. "
          "Run: tavrel config set github.owner <owner> and tavrel config set github.repo "
          "<repo>"}},
        {"GitLab without its project, ClickUp without its list",
         with([](auto& c) {
             c.gitlab = config::GitLabConfig{"https://gitlab.com", ""};
             c.clickup = config::ClickUpConfig{"", std::nullopt};
         }),
         {},
         {"GitLab is not configured in context 'work': contexts.work.gitlab.project_id is empty. "
          "Run: tavrel config set contexts.work.gitlab.project_id <project_id>",
          "ClickUp is not configured in context 'work': contexts.work.clickup.list_id is empty. "
          "Run: tavrel config set contexts.work.clickup.list_id <list_id>"}},
        {"Jira Cloud signs in with the email",
         with([](auto& c) {
             c.jira = config::JiraConfig{"https://acme.atlassian.net", "P", ""};
         }),
         {},
         {"Jira is not configured in context 'work': contexts.work.jira.email is empty. Run: "
          "tavrel config set contexts.work.jira.email <email>"}},
    };
    for (const auto& c : cases) {
        MapStore store;
        // Every provider has a token in the store, so a missing token cannot be the reason that
        // nothing gets built.
        all_secrets(store, "");
        RecordingFactories factories;
        RecordingRegistry registry;
        log::Capture capture;
        EXPECT_FALSE(
            add_context_providers(registry, store, "work", c.config, factories.table, c.names))
            << c.what;
        EXPECT_EQ(messages(capture, log::Level::Warn), c.warn) << c.what;
        Strings notes;
        // The registry must be given the same text that went to the log, so the expected notes are
        // derived from the warnings and the two cannot drift apart unnoticed.
        for (const auto& text : c.warn)
            notes.push_back("incomplete work: " + text);
        EXPECT_EQ(registry.notes, notes) << c.what;
        EXPECT_TRUE(registry.calls.empty()) << c.what;
        EXPECT_TRUE(store.asked.empty()) << c.what;
    }

    // A self-hosted Jira signs in with the token alone: no email needed.
    MapStore store;
    all_secrets(store, "");
    RecordingFactories factories;
    RecordingRegistry registry;
    EXPECT_TRUE(add_context_providers(registry, store, "work", with([](auto& c) {
                                          c.jira = config::JiraConfig{"https://jira.corp", "P", ""};
                                      }),
                                      factories.table));
    EXPECT_EQ(registry.calls, Strings{"provider work"});
}

TEST(AddContextProviders, NothingToBuildAnswersFalse) {
    MapStore store;
    config::ContextConfig only_github;
    only_github.github = config::GitHubConfig{"o", "r", std::nullopt};
    RecordingFactories factories;
    RecordingRegistry registry;
    log::Capture capture;
    EXPECT_FALSE(add_context_providers(registry, store, "default", only_github, factories.table));
    EXPECT_EQ(messages(capture, log::Level::Warn),
              Strings{"GitHub configured in context 'default' but no token found (tried "
                      "contexts.default.github.token then github.token)"});
    EXPECT_TRUE(registry.calls.empty());
    // A context without any section answers the same as one whose only provider lacks its token,
    // so false does not tell a caller which of the two it was.
    EXPECT_FALSE(add_context_providers(registry, store, "empty", {}, factories.table));
}

TEST(AddContextProviders, WithoutFactoriesEverythingIsResolvedButNothingBuilt) {
    MapStore store;
    all_secrets(store, "");
    RecordingRegistry registry;
    log::Capture capture;
    // No function is set for any kind, as in a build without clients. Tokens are in place, so the
    // missing factories are the only reason for the false below.
    const ProviderFactories none;
    EXPECT_FALSE(add_context_providers(registry, store, "work", all_six(), none));
    EXPECT_TRUE(registry.calls.empty());
    EXPECT_TRUE(messages(capture, log::Level::Info).empty());
    EXPECT_EQ(messages(capture, log::Level::Debug).front(),
              "No GitHub client in this build; not added to context 'work'");

    // Resolving needs no factories: the same store and context give all six setups, in build order
    // and with their settings, though none of them could be turned into a provider.
    const auto setups = resolve_context_providers(store, "work", all_six());
    ASSERT_EQ(setups.size(), 6u);
    Strings kinds;
    for (const auto& s : setups)
        kinds.emplace_back(provider_word(s.kind));
    EXPECT_EQ(kinds, (Strings{"github", "gitlab", "clickup", "jira", "fireflies", "slack"}));
    EXPECT_EQ(std::get<config::GitHubConfig>(setups[0].settings).base_url,
              "https://ghe.example.com");
}

// ---------------------------------------------------------------------------------------------
// Contexts from environment variables

platform::EnvRead value(std::string text) {
    return {platform::EnvState::Value, std::move(text)};
}

// The order of the list is kept, and the scan depends on it: contexts come out in the order in
// which they first appear, and the later of two variables for one setting wins.
EnvEntries entries(std::initializer_list<std::pair<std::string, std::string>> vars) {
    EnvEntries out;
    for (const auto& [name, text] : vars)
        out.emplace_back(name, value(text));
    return out;
}

TEST(ScanEnvContexts, GroupsVariablesIntoSections) {
    log::Capture capture;
    // After the prefix a name splits into context part, provider word and field, so
    // TAVREL_CONTEXTS_MY_PROJ_JIRA_URL is the URL of Jira in MY_PROJ. The underscore inside the
    // part is why the provider word has to be searched for and not taken from a fixed position.
    // The variables of the contexts are interleaved to show that grouping does not need them side
    // by side.
    const auto contexts = scan_env_contexts(entries({
        {"TAVREL_CONTEXTS_WORK_GITHUB_OWNER", "acme"},
        {"PATH", "/bin"},
        {"TAVREL_CONTEXTS_MY_PROJ_JIRA_URL", "https://j"},
        {"TAVREL_CONTEXTS_WORK_GITHUB_REPO", "api"},
        {"TAVREL_CONTEXTS_MY_PROJ_JIRA_EMAIL", "e@x"},
        {"TAVREL_CONTEXTS_MY_PROJ_GITLAB_PROJECT_ID", "7"},
        {"TAVREL_CONTEXTS_MY_PROJ_CLICKUP_LIST", "L"},
        {"TAVREL_CONTEXTS_MY_PROJ_CLICKUP_TEAM_ID", ""},
        {"TAVREL_CONTEXTS_WORK_SLACK_URL", "https://first"},
        {"TAVREL_CONTEXTS_WORK_SLACK_BASE_URL", "https://second"},
        {"TAVREL_CONTEXTS_WORK_GITHUB_TOKEN", "not-a-field"},
        // GITHUB comes first in the word list, so JIRA_URL is a GitHub field here.
        {"TAVREL_CONTEXTS_A_GITHUB_JIRA_URL", "x"},
        {"tavrel_contexts_low_GITHUB_OWNER", "ignored"},
        {"TAVREL_CONTEXTS_GITHUB_OWNER", "no context part"},
        {"TAVREL_CONTEXTS_X_GITHUB_", "no field"},
        {"TAVREL_CONTEXTS_", "short"},
    }));
    // WORK, MY_PROJ and A. The lower-case prefix, the name with no context part, the one with no
    // field, the bare prefix and PATH add no context.
    ASSERT_EQ(contexts.size(), 3u);

    EXPECT_EQ(contexts[0].part, "WORK");
    EXPECT_EQ(contexts[0].name, "work");
    const auto& work = contexts[0].config;
    ASSERT_TRUE(work.github);
    EXPECT_EQ(work.github->owner, "acme");
    EXPECT_EQ(work.github->repo, "api");
    EXPECT_FALSE(work.github->base_url);
    ASSERT_TRUE(work.slack);
    // SLACK_URL and SLACK_BASE_URL are two spellings of one setting; the second stands because it
    // comes later in the list.
    EXPECT_EQ(work.slack->base_url, "https://second");
    // No variable set the scopes, so the section is filled with the same defaults the
    // configuration uses.
    EXPECT_EQ(work.slack->required_scopes, config::default_slack_scopes());
    EXPECT_FALSE(work.gitlab || work.clickup || work.jira || work.fireflies);

    EXPECT_EQ(contexts[1].part, "MY_PROJ");
    // The registered name is the part in lower case with hyphens for underscores: MY_PROJ becomes
    // "my-proj". The part itself is kept as written.
    EXPECT_EQ(contexts[1].name, "my-proj");
    const auto& proj = contexts[1].config;
    EXPECT_FALSE(proj.jira) << "no project key";
    ASSERT_TRUE(proj.gitlab);
    // The address was not given, so the public GitLab is filled in; the project id alone is enough
    // to form this section.
    EXPECT_EQ(proj.gitlab->url, "https://gitlab.com");
    EXPECT_EQ(proj.gitlab->project_id, "7");
    ASSERT_TRUE(proj.clickup);
    EXPECT_EQ(proj.clickup->team_id, "") << "an empty value still counts as set";

    EXPECT_EQ(contexts[2].part, "A");
    // The only variable of A has an unknown field, so neither section is formed, yet the context
    // is still listed.
    EXPECT_FALSE(contexts[2].config.github || contexts[2].config.jira);

    // Only unknown fields are reported; names that do not fit the pattern are passed over without
    // a line. The message gives the variable's name without its prefix and not its value, which
    // matters for a name ending in TOKEN.
    EXPECT_EQ(messages(capture, log::Level::Debug),
              (Strings{"Unknown env field for context 'WORK': WORK_GITHUB_TOKEN",
                       "Unknown env field for context 'A': A_GITHUB_JIRA_URL"}));
}

// The lists are compared whole, so an empty one is a claim too: nothing was registered, or nothing
// was logged at that level.
struct EnvCase {
    const char* what;
    std::string config; // TOML of the configuration
    EnvEntries env;
    bool result;
    Strings calls;
    Strings info;
    Strings debug;
    Strings warn;
};

TEST(AddEnvContexts, RegistersWhatTheConfigurationDoesNotHave) {
    // Three outcomes short of success are kept apart. With no section formed, or with the context
    // already configured, the registry is not touched at all. With a section that lacks its token
    // or a required value, the context is still ensured, but the answer is false and no "Created"
    // line appears. The comparison with configured names ignores case: "Work" in the TOML hides
    // WORK. Team and TEAM are scanned as two contexts that share the name "team", hence the
    // doubled calls.
    const std::vector<EnvCase> cases = {
        {"a GitHub context",
         "",
         entries({{"TAVREL_CONTEXTS_WORK_GITHUB_OWNER", "acme"},
                  {"TAVREL_CONTEXTS_WORK_GITHUB_REPO", "api"}}),
         true,
         {"ensure work", "provider work"},
         {"Added GitHub provider to env-only context 'work': acme/api",
          "Created env-only context 'work' from environment"},
         {},
         {}},
        {"an owner alone forms no section",
         "",
         entries({{"TAVREL_CONTEXTS_WORK_GITHUB_OWNER", "acme"}}),
         false,
         {},
         {},
         {},
         {}},
        {"the per-context key uses the registered name",
         "",
         entries({{"TAVREL_CONTEXTS_MY_PROJ_CLICKUP_LIST", "L"}}),
         true,
         {"ensure my-proj", "provider my-proj"},
         {"Added ClickUp provider to env-only context 'my-proj': list L",
          "Created env-only context 'my-proj' from environment"},
         {},
         {}},
        {"a configured context keeps its own settings",
         "[contexts.Work.fireflies]\n",
         entries({{"TAVREL_CONTEXTS_WORK_GITHUB_OWNER", "acme"},
                  {"TAVREL_CONTEXTS_WORK_GITHUB_REPO", "api"}}),
         false,
         {},
         {},
         {"Context 'WORK' already in config, env vars ignored"},
         {}},
        {"the legacy sections hide DEFAULT",
         "[jira]\nurl = \"u\"\nproject_key = \"P\"\nemail = \"e\"\n",
         entries({{"TAVREL_CONTEXTS_DEFAULT_GITLAB_PROJECT", "1"}}),
         false,
         {},
         {},
         {"Context 'default' has legacy config, env vars ignored"},
         {}},
        {"without legacy sections DEFAULT is built",
         "",
         entries({{"TAVREL_CONTEXTS_DEFAULT_GITLAB_PROJECT", "1"}}),
         true,
         {"ensure default", "provider default"},
         {"Added GitLab provider to env-only context 'default': https://gitlab.com (project 1)",
          "Created env-only context 'default' from environment"},
         {},
         {}},
        {"a missing secret leaves the context empty",
         "",
         entries({{"TAVREL_CONTEXTS_NOKEY_SLACK_TEAM_ID", "T"},
                  {"TAVREL_CONTEXTS_NOKEY_JIRA_URL", "u"},
                  {"TAVREL_CONTEXTS_NOKEY_JIRA_PROJECT", "P"},
                  {"TAVREL_CONTEXTS_NOKEY_JIRA_EMAIL", "e"}}),
         false,
         {"ensure nokey"},
         {},
         {},
         {"Jira configured via env for context 'nokey' but no token found",
          "Slack configured for context 'nokey' but no bot token found"}},
        {"an empty owner is not configured",
         "",
         entries({{"TAVREL_CONTEXTS_WORK_GITHUB_OWNER", ""},
                  {"TAVREL_CONTEXTS_WORK_GITHUB_REPO", "api"}}),
         false,
         {"ensure work"},
         {},
         {},
         {"GitHub is not configured in context 'work': TAVREL_CONTEXTS_WORK_GITHUB_OWNER is "
          "empty. Set it in the environment."}},
        {"two spellings of one name add to the one context",
         "",
         entries({{"TAVREL_CONTEXTS_Team_CLICKUP_LIST", "L1"},
                  {"TAVREL_CONTEXTS_TEAM_CLICKUP_LIST", "L2"}}),
         true,
         {"ensure team", "provider team", "ensure team", "provider team"},
         {"Added ClickUp provider to env-only context 'team': list L1",
          "Created env-only context 'team' from environment",
          "Added ClickUp provider to env-only context 'team': list L2",
          "Created env-only context 'team' from environment"},
         {},
         {}},
    };
    for (const auto& c : cases) {
        // The empty text is a valid document without any sections, which most of the cases use to
        // stand for no configuration.
        auto config = config::read_config_document(c.config);
        ASSERT_TRUE(config.has_value()) << c.what;
        MapStore store;
        // Jira and Slack are left out on purpose: the case about a missing secret needs both
        // sections to be complete and their tokens not to be found.
        for (const char* word : {"github", "gitlab", "clickup"})
            store.values[std::string(word) + ".token"] = "t";
        RecordingFactories factories;
        RecordingRegistry registry;
        log::Capture capture;
        EXPECT_EQ(add_env_contexts(registry, *config, store, factories.table, c.env), c.result)
            << c.what;
        EXPECT_EQ(registry.calls, c.calls) << c.what;
        EXPECT_EQ(messages(capture, log::Level::Info), c.info) << c.what;
        EXPECT_EQ(messages(capture, log::Level::Debug), c.debug) << c.what;
        EXPECT_EQ(messages(capture, log::Level::Warn), c.warn) << c.what;
    }
}

TEST(AddEnvContexts, SecretsAreLookedUpUnderTheRegisteredName) {
    MapStore store;
    // Stored under the hyphenated name, as the part MY_PROJ would not lead to this key if it were
    // used as it stands.
    store.values["contexts.my-proj.slack.token"] = "xoxb";
    RecordingFactories factories;
    RecordingRegistry registry;
    EXPECT_TRUE(add_env_contexts(registry, config::Config{}, store, factories.table,
                                 entries({{"TAVREL_CONTEXTS_MY_PROJ_SLACK_TEAM_ID", "T"}})));
    // A single lookup: the own key has a value, so "slack.token" is not asked.
    EXPECT_EQ(store.asked, Strings{"contexts.my-proj.slack.token"});
    ASSERT_EQ(factories.seen.size(), 1u);
    EXPECT_EQ(factories.seen[0].secret, "xoxb");
    const auto& slack = std::get<config::SlackConfig>(factories.seen[0].settings);
    EXPECT_EQ(slack.team_id, "T");
    EXPECT_FALSE(slack.base_url);
}

// Each provider is told the setting that holds its address, as a person would write it, so that
// an address that cannot be read is reported where it is set.
TEST(ProviderSetups, NameTheSettingThatHoldsTheAddress) {
    MapStore store;
    // Tokens for all six providers, so that none is missing from the lists of setting names
    // compared below.
    all_secrets(store, "");
    using Names = SettingNames;
    // The keys are in build order. The empty texts in third and fifth place are ClickUp and
    // Fireflies, for which no address setting is named. The first two rows share the name
    // "default" and differ only in how settings are named, so the name alone does not decide
    // between the two forms.
    const struct {
        const char* context;
        Names names;
        Strings keys;
    } configured[] = {
        // The top-level sections that form "default".
        {"default",
         Names{Names::Kind::TopLevelKeys, {}},
         {"github.base_url", "gitlab.url", "", "jira.url", "", "slack.base_url"}},
        {"default",
         Names{},
         {"contexts.default.github.base_url", "contexts.default.gitlab.url", "",
          "contexts.default.jira.url", "", "contexts.default.slack.base_url"}},
        {"work",
         Names{},
         {"contexts.work.github.base_url", "contexts.work.gitlab.url", "", "contexts.work.jira.url",
          "", "contexts.work.slack.base_url"}},
    };
    for (const auto& c : configured) {
        Strings seen;
        for (const auto& setup : resolve_context_providers(store, c.context, all_six(), c.names))
            seen.push_back(setup.url_key);
        EXPECT_EQ(seen, c.keys) << c.context;
    }
    // An env-only context names the variable that set the address, whichever spelling it took.
    RecordingFactories factories;
    RecordingRegistry registry;
    // GitHub and Slack get their address from variables, ClickUp has none. Slack uses the short
    // spelling, and that spelling has to come back, since a person would look for the variable
    // they set.
    EXPECT_TRUE(add_env_contexts(registry, config::Config{}, store, factories.table,
                                 entries({{"TAVREL_CONTEXTS_MY_PROJ_GITHUB_OWNER", "o"},
                                          {"TAVREL_CONTEXTS_MY_PROJ_GITHUB_REPO", "r"},
                                          {"TAVREL_CONTEXTS_MY_PROJ_GITHUB_BASE_URL", "u"},
                                          {"TAVREL_CONTEXTS_MY_PROJ_SLACK_URL", "s"},
                                          {"TAVREL_CONTEXTS_MY_PROJ_CLICKUP_LIST", "L"}})));
    Strings seen;
    for (const auto& setup : factories.seen)
        seen.push_back(setup.url_key);
    // In build order: GitHub, then ClickUp with an empty text, then Slack.
    EXPECT_EQ(seen, (Strings{"TAVREL_CONTEXTS_MY_PROJ_GITHUB_BASE_URL", "",
                             "TAVREL_CONTEXTS_MY_PROJ_SLACK_URL"}));
}

TEST(AddEnvContexts, ValuesThatAreNotTextAreSkipped) {
    EnvEntries env = entries({{"TAVREL_CONTEXTS_W_CLICKUP_LIST", "L"}});
    // Added by hand because entries() can only make readable values.
    env.emplace_back("TAVREL_CONTEXTS_W_CLICKUP_TEAM",
                     platform::EnvRead{platform::EnvState::NotUnicode, {}});
    const auto contexts = scan_env_contexts(env);
    ASSERT_EQ(contexts.size(), 1u);
    ASSERT_TRUE(contexts[0].config.clickup);
    // Unlike an empty value, which counts as set, an unreadable one leaves the field unset. The
    // list id from the readable variable still forms the section.
    EXPECT_FALSE(contexts[0].config.clickup->team_id);
}

} // namespace
} // namespace contexts_test
} // namespace tavrel::contexts
