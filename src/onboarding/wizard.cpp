// The set-up wizard's questions, section by section.
#include "onboarding/wizard.hpp"

#include <string_view>
#include <vector>

#include "config/keys.hpp"
#include "config/provider_sections.hpp"
#include "core/provider_descriptors.hpp"
#include "onboarding/errors.hpp"
#include "onboarding/git_remote.hpp"
#include "onboarding/names.hpp"
#include "onboarding/token_prompt.hpp"
#include "platform/terminal.hpp"

namespace tavrel::onboarding {
namespace {

using Plan = SetupPlan;

// Runs the interactive set-up: it asks for a context name, lets the user tick providers, then runs
// the questions of those ticked, gathering everything in one plan. Small helpers wrap the terminal
// calls and turn a failed read into a step error, which ends the whole run and discards the partly
// filled plan. Provider functions share one signature, so the run can call them through a table of
// offers, and they share the output stream, credential store and secret route through one struct.
// Tokens are only collected in the plan, for the caller to store.
core::Result<std::string> ask_text(std::string_view prompt,
                                   const std::optional<std::string>& fallback,
                                   std::string_view failure) {
    auto answer = platform::input_text(prompt, fallback);
    if (!answer)
        return core::fail(step_error(std::string(failure), answer.error()));
    return std::move(*answer);
}

// A setting's answer, checked as `config set` checks the value of `key` (provider.field): one it
// refuses is said, and the question asked again, so that the set-up never writes a file the
// program cannot use.
core::Result<std::string> ask_setting(std::string_view prompt,
                                      const std::optional<std::string>& fallback,
                                      std::string_view failure, std::string_view key,
                                      std::ostream& out) {
    // The key is split at its first dot: "github.base_url" is checked as provider "github" and
    // field "base_url", while the full key is passed along as well.
    const std::size_t dot = key.find('.');
    for (;;) {
        // The loop ends with an accepted answer or a failed read; the read error must return here,
        // or a closed input would keep the question repeating forever.
        auto answer = ask_text(prompt, fallback, failure);
        if (!answer)
            return answer;
        auto valid =
            config::check_provider_value(key.substr(0, dot), key.substr(dot + 1), *answer, key);
        if (valid) {
            // A note accompanies an answer that was accepted, so it is printed without asking
            // again.
            if (auto note =
                    config::api_root_note(key.substr(0, dot), key.substr(dot + 1), *answer)) {
                out << *note << "\n";
                // Flushed so that the text appears before the terminal prints its next prompt.
                out.flush();
            }
            return answer;
        }
        out << valid.error().message() << "\n";
        out.flush();
    }
}

// The bool in the result is the user's answer; a "no" is therefore a success holding false, and
// callers test the result before they dereference it.
core::Result<bool> ask_yes_no(std::string_view prompt, bool fallback, std::string_view failure) {
    auto answer = platform::confirm(prompt, fallback);
    if (!answer)
        return core::fail(step_error(std::string(failure), answer.error()));
    return *answer;
}

// What the sections share besides the plan: where headings go and where tokens are kept.
struct Asking {
    // All three are references, so the struct must not outlive the arguments of the wizard run
    // that built it.
    std::ostream& out;
    const storage::CredentialStore& store;
    const storage::SecretRoute& route;
};

// Settles one provider's token after its section is filled in. An error comes only from a failed
// prompt; a missing, declined or skipped token still counts as success, so the set-up moves on to
// the next provider.
core::Result<void> keep_token(Plan& plan, std::string_view label, std::string_view key,
                              const Asking& asking) {
    // A token typed now could not be kept, and asking the keychain whether it has one would only
    // fail (and log) between the prompts: say how to provide it and go on with the set-up.
    if (!asking.route.can_store()) {
        // Only the environment is looked at in this branch, and a variable already set there means
        // no instructions are needed.
        if (storage::EnvVarStore().exists(key))
            asking.out << label << " token found in the environment.\n";
        else
            asking.out << label << " token cannot be stored here. "
                       << asking.route.how_to_provide(key) << "\n";
        asking.out.flush();
        return {};
    }
    auto token = prompt_token(label, key, asking.store);
    if (!token)
        return core::fail(std::move(token).error());
    // Three outcomes are told apart: an empty token was skipped and gets a hint, a typed one joins
    // the plan, and nullopt, a refusal, passes silently.
    if (*token && (*token)->empty()) {
        asking.out << label << " token skipped. " << asking.route.how_to_provide(key) << "\n";
        asking.out.flush();
    } else if (*token) {
        // The key is copied into an owned string because the plan outlives this call and its view.
        plan.tokens.emplace_back(std::string(key), std::move(**token));
    }
    return {};
}

// Gives the checkout's remote only when it belongs to the provider asked about, so that a GitLab
// owner or path is never suggested as a GitHub default. Detection runs anew on each call.
std::optional<GitRemote> remote_of(std::string_view provider) {
    auto remote = detect_git_remote();
    if (remote && remote->provider == provider)
        return remote;
    return std::nullopt;
}

// Fills a local GitHub record from the answers, with defaults from a matching remote, and hands it
// to the plan once the last setting has been read.
core::Result<void> github_questions(Plan& plan, const Asking& asking) {
    asking.out << "GitHub Configuration\n--------------------\n" << std::flush;
    const auto remote = remote_of("github");
    // A self-hosted server is GitHub Enterprise: its API lives on its own host.
    const std::optional<std::string> enterprise_url =
        remote ? github_api_base(*remote) : std::nullopt;
    config::GitHubConfig github;
    auto owner = ask_text("Repository owner", remote ? remote->owner : std::string(),
                          "Failed to read owner");
    if (!owner)
        return core::fail(std::move(owner).error());
    github.owner = std::move(*owner);
    auto repo =
        ask_text("Repository name", remote ? remote->repo : std::string(), "Failed to read repo");
    if (!repo)
        return core::fail(std::move(repo).error());
    github.repo = std::move(*repo);
    // The default is yes exactly when the remote produced an API address of its own, which then
    // also becomes the suggested URL.
    auto enterprise = ask_yes_no("Use GitHub Enterprise?", enterprise_url.has_value(),
                                 "Failed to read enterprise choice");
    if (!enterprise)
        return core::fail(std::move(enterprise).error());
    // On a "no", base_url stays as the record's default, even if the remote suggested an
    // enterprise address.
    if (*enterprise) {
        auto url = ask_setting("GitHub Enterprise API URL", enterprise_url,
                               "Failed to read enterprise URL", "github.base_url", asking.out);
        if (!url)
            return core::fail(std::move(url).error());
        github.base_url = std::move(*url);
    }
    // The section enters the plan before the token question, so declining the token still leaves
    // the provider configured.
    plan.sections.github = std::move(github);
    return keep_token(plan, "GitHub", "github.token", asking);
}

// Follows the GitHub pattern, but the server's address is asked for in every case, not behind a
// yes/no question.
core::Result<void> gitlab_questions(Plan& plan, const Asking& asking) {
    asking.out << "GitLab Configuration\n--------------------\n" << std::flush;
    const auto remote = remote_of("gitlab");
    config::GitLabConfig gitlab;
    // The suggestion is the matching remote's own root, so a self-hosted server is offered as it
    // is; without such a remote the default GitLab address is used.
    auto url = ask_setting(
        "GitLab URL", remote ? gitlab_root_url(*remote) : std::string(config::k_default_gitlab_url),
        "Failed to read GitLab URL", "gitlab.url", asking.out);
    if (!url)
        return core::fail(std::move(url).error());
    gitlab.url = std::move(*url);
    // A remote with owner "team" and repo "app" suggests "team/app"; a numeric ID has to be typed
    // by the user.
    auto project = ask_text("Project ID (numeric or path like 'owner/repo')",
                            remote ? remote->owner + "/" + remote->repo : std::string(),
                            "Failed to read project ID");
    if (!project)
        return core::fail(std::move(project).error());
    gitlab.project_id = std::move(*project);
    plan.sections.gitlab = std::move(gitlab);
    return keep_token(plan, "GitLab", "gitlab.token", asking);
}

// No git remote is consulted here, so the text questions have no fallback to offer.
core::Result<void> clickup_questions(Plan& plan, const Asking& asking) {
    asking.out << "ClickUp Configuration\n---------------------\n" << std::flush;
    config::ClickUpConfig clickup;
    auto list = ask_text("List ID", std::nullopt, "Failed to read list ID");
    if (!list)
        return core::fail(std::move(list).error());
    clickup.list_id = std::move(*list);
    auto with_team = ask_yes_no("Configure Team ID? (required for custom task IDs like DEV-123)",
                                true, "Failed to read team ID choice");
    if (!with_team)
        return core::fail(std::move(with_team).error());
    // On a "no", team_id is left as the record's default.
    if (*with_team) {
        auto team = ask_text("Team ID", std::nullopt, "Failed to read team ID");
        if (!team)
            return core::fail(std::move(team).error());
        clickup.team_id = std::move(*team);
    }
    plan.sections.clickup = std::move(clickup);
    return keep_token(plan, "ClickUp", "clickup.token", asking);
}

// Asks for four things in turn: URL, project key, email and token. Only the URL goes through the
// setting check with its repeated question; the key and email are taken as typed.
core::Result<void> jira_questions(Plan& plan, const Asking& asking) {
    asking.out << "Jira Configuration\n------------------\n" << std::flush;
    config::JiraConfig jira;
    auto url = ask_setting("Jira URL (e.g., https://your-company.atlassian.net)", std::nullopt,
                           "Failed to read Jira URL", "jira.url", asking.out);
    if (!url)
        return core::fail(std::move(url).error());
    jira.url = std::move(*url);
    auto key = ask_text("Project key (e.g., PROJ)", std::nullopt, "Failed to read project key");
    if (!key)
        return core::fail(std::move(key).error());
    jira.project_key = std::move(*key);
    auto email = ask_text("Your email (for authentication)", std::nullopt, "Failed to read email");
    if (!email)
        return core::fail(std::move(email).error());
    jira.email = std::move(*email);
    plan.sections.jira = std::move(jira);
    return keep_token(plan, "Jira API", "jira.token", asking);
}

using Questions = core::Result<void> (*)(Plan&, const Asking&);

// The questions for a section, written above; none for a provider the wizard does not offer.
template <class Section> constexpr Questions k_questions = nullptr;
// A specialization is what makes a provider appear in the wizard. It has to be declared before the
// provider table is expanded below, since that expansion reads the variable for each section type.
template <> constexpr Questions k_questions<config::GitHubConfig> = &github_questions;
template <> constexpr Questions k_questions<config::GitLabConfig> = &gitlab_questions;
template <> constexpr Questions k_questions<config::ClickUpConfig> = &clickup_questions;
template <> constexpr Questions k_questions<config::JiraConfig> = &jira_questions;

} // namespace

// Drives the set-up from the context name to the last provider and returns the filled plan.
// Ticking no provider is valid here and gives a plan that holds just the context name.
core::Result<SetupPlan> run_setup_wizard(const std::optional<std::string>& context,
                                         std::ostream& out, const storage::CredentialStore& store,
                                         const storage::SecretRoute& route) {
    const Asking asking{out, store, route};
    out << "Tavrel tools configuration setup\n================================\n\n";
    out.flush();
    Plan plan;
    auto name =
        ask_text("Context name", default_context_name(context), "Failed to read context name");
    if (!name)
        return core::fail(std::move(name).error());
    plan.context_name = std::move(*name);

    // The providers with questions, in the table's order; a provider whose host the checkout's
    // remote is on starts ticked.
    struct Offer {
        std::string_view word;
        std::string_view label;
        Questions questions;
    };
    // Offers, labels and marks are built in the same order, so an index picked from the list also
    // selects the matching offer.
    std::vector<Offer> offers;
// Each table row expands to a compile-time lookup of its section's questions; rows that find
// nullptr add no offer, which keeps the call through the pointer below valid.
#define TAVREL_PROVIDER(kind, word, Section, factory)                                              \
    if (Questions questions = k_questions<config::Section>; questions != nullptr)                  \
        offers.push_back({#word, providers::word::k_descriptor.label, questions});
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    const auto remote = detect_git_remote();
    std::vector<std::string> providers;
    std::vector<bool> marks;
    for (const Offer& offer : offers) {
        providers.emplace_back(offer.label);
        // With a remote on GitLab, the GitLab row alone starts ticked; with no remote, none does.
        marks.push_back(remote && remote->provider == offer.word);
    }
    auto picked = platform::multi_select(
        "Select providers to configure (Space to toggle, Enter to confirm)", providers, marks);
    if (!picked)
        return core::fail(step_error("Provider selection cancelled", picked.error()));
    out << "\n";

    // `picked` is ascending, so the sections run in list order whatever the order of toggling.
    for (const std::size_t index : *picked) {
        out.flush();
        // The first failing section stops the loop, and the answers of sections already finished
        // are lost with the local plan.
        if (auto done = offers[index].questions(plan, asking); !done)
            return core::fail(std::move(done).error());
        out << "\n";
    }
    return plan;
}

} // namespace tavrel::onboarding
