// The parsed command line as typed records, and their extraction from the parser's matches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "cli/grammar.hpp"
#include "codec/record.hpp"

namespace tavrel::config {
// Defined in config/proxy.hpp; declared here so the records do not pull the configuration in.
enum class ProxyAuthType;
} // namespace tavrel::config

namespace tavrel::cli {

// ---------------------------------------------------------------------------------------------
// Value enums. Declaration order is the order of their possible values in help and errors.

enum class DocsFormat : std::uint8_t { Markdown };
// A type of its own instead of a wider DocsFormat: possible values are listed per enum, so sharing
// one type would offer `json` to `docs cli` too.
enum class ToolsDocsFormat : std::uint8_t { Markdown, Json };
enum class AgentsListFormat : std::uint8_t { Table, Json };
enum class DoctorFormat : std::uint8_t { Console, Json };
enum class ProxyTransport : std::uint8_t { StreamableHttp, Sse };

// The tag parameter is unnamed because only its type matters: it selects the overload for one
// enum. The entries are written by hand, so a variant added to an enum also needs an entry in its
// function, or it has no command-line text.
constexpr auto enum_of(codec::Tag<DocsFormat>) {
    return codec::enumeration<DocsFormat>("DocsFormat",
                                          codec::entry(DocsFormat::Markdown, "markdown"));
}
constexpr auto enum_of(codec::Tag<ToolsDocsFormat>) {
    return codec::enumeration<ToolsDocsFormat>("ToolsDocsFormat",
                                               codec::entry(ToolsDocsFormat::Markdown, "markdown"),
                                               codec::entry(ToolsDocsFormat::Json, "json"));
}
constexpr auto enum_of(codec::Tag<AgentsListFormat>) {
    return codec::enumeration<AgentsListFormat>("AgentsListFormat",
                                                codec::entry(AgentsListFormat::Table, "table"),
                                                codec::entry(AgentsListFormat::Json, "json"));
}
constexpr auto enum_of(codec::Tag<DoctorFormat>) {
    return codec::enumeration<DoctorFormat>("DoctorFormat",
                                            codec::entry(DoctorFormat::Console, "console"),
                                            codec::entry(DoctorFormat::Json, "json"));
}
// The third argument of an entry is the help text of that value. The other enums here leave it
// out, so their values carry only the text the user types.
constexpr auto enum_of(codec::Tag<ProxyTransport>) {
    return codec::enumeration<ProxyTransport>(
        "ProxyTransport",
        codec::entry(ProxyTransport::StreamableHttp, "streamable-http",
                     "Modern HTTP POST-based transport with mcp-session-id header"),
        codec::entry(ProxyTransport::Sse, "sse",
                     "Legacy MCP transport using GET for SSE stream, POST for requests"));
}

// The command-line text of a variant ("streamable-http"); also the grammar's default text where
// an option defaults to a variant.
[[nodiscard]] std::string_view value_text(DocsFormat value);
[[nodiscard]] std::string_view value_text(ToolsDocsFormat value);
[[nodiscard]] std::string_view value_text(AgentsListFormat value);
[[nodiscard]] std::string_view value_text(DoctorFormat value);
[[nodiscard]] std::string_view value_text(ProxyTransport value);
// Taking config::ProxyAuthType by value works on the forward declaration alone: a scoped enum
// declared without an underlying type has int, so its size is known. Its definition must keep int
// as well, since declaring it with another underlying type would not compile.
[[nodiscard]] std::string_view value_text(config::ProxyAuthType value);

// The possible values of an enum, in variant order, with their help texts, as the grammar
// declares them: `.possible_values(possible_values<ProxyTransport>())`. Defined for the five
// enums above and config::ProxyAuthType.
template <class E> [[nodiscard]] std::vector<PossibleValue> possible_values();

// The variant whose command-line text is exactly `text`; absent for any other text.
template <class E> [[nodiscard]] std::optional<E> from_value_text(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Extraction failures: usage errors (exit status 2), reported through the parser's usage report.

struct ExtractError {
    // The kind is kept apart from the message so that code can branch on the cause without reading
    // text.
    enum class Kind : std::uint8_t {
        MissingSubcommand,
        InvalidSubcommand,
        MissingRequiredArgument
    };
    Kind kind = Kind::MissingSubcommand;
    std::string message;

    // Equality covers the message as well: two errors of the same kind with different wording are
    // unequal.
    friend bool operator==(const ExtractError&, const ExtractError&) = default;
};

// Holds either the finished record or the error, never both, so a failed extraction cannot hand on
// a half-filled record. Test it before dereferencing: reading the value with `*` while it holds an
// error is undefined behaviour.
template <class T> using Extracted = tl::expected<T, ExtractError>;

// ---------------------------------------------------------------------------------------------
// Sub-command records. Each holds one variant in `command`; the variant types are named after
// the sub-commands (`ConfigCommand::SetSecret` is `config set-secret`).

struct ConfigCommand {
    struct Set {
        std::string key;
        std::string value;
        // Defaulted, so it compares member by member, and a field added to the record takes part
        // without further work. The same holds for the other records in this header.
        friend bool operator==(const Set&, const Set&) = default;
    };
    // Has the same fields as Set but is a distinct type, so the held alternative alone tells the
    // two apart when the variant is visited, and no flag is needed.
    struct SetSecret {
        std::string key;
        std::string value;
        friend bool operator==(const SetSecret&, const SetSecret&) = default;
    };
    struct Get {
        std::string key;
        friend bool operator==(const Get&, const Get&) = default;
    };
    // An empty record: being the held alternative is all it has to say. Two of them are always
    // equal, so comparing two variants that both hold List yields true.
    struct List {
        friend bool operator==(const List&, const List&) = default;
    };
    struct Path {
        friend bool operator==(const Path&, const Path&) = default;
    };
    struct TrustHost {
        std::string host;
        // `--for`: whose credential; inferred from the file in effect when not given.
        std::optional<std::string> credential;
        friend bool operator==(const TrustHost&, const TrustHost&) = default;
    };

    // A variant always holds something: a default-constructed ConfigCommand holds Set with an
    // empty key and value, as Set comes first. It therefore cannot stand for "no sub-command";
    // that case needs an error or an optional around the record.
    std::variant<Set, SetSecret, Get, List, Path, TrustHost> command;

    static Extracted<ConfigCommand> from_arg_matches(const Matches& matches);
    friend bool operator==(const ConfigCommand&, const ConfigCommand&) = default;
};

struct ContextCommand {
    struct List {
        friend bool operator==(const List&, const List&) = default;
    };
    struct Use {
        std::string name;
        friend bool operator==(const Use&, const Use&) = default;
    };

    std::variant<List, Use> command;

    static Extracted<ContextCommand> from_arg_matches(const Matches& matches);
    friend bool operator==(const ContextCommand&, const ContextCommand&) = default;
};

struct ProxyCommand {
    struct Add {
        std::string name;
        std::string url;
        // A plain value with a default, unlike Commands::Init::proxy_transport, so whoever reads
        // this record cannot tell an omitted transport from an explicit `streamable-http`.
        ProxyTransport transport = ProxyTransport::StreamableHttp;
        std::optional<std::string> token_key;
        std::optional<std::string> token;
        // absent: the proxy command decides (bearer when a token is given, else none)
        std::optional<config::ProxyAuthType> auth_type;
        bool force = false;
        friend bool operator==(const Add&, const Add&) = default;
    };
    struct Remove {
        std::string name;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    struct Tools {
        bool descriptions = false;
        friend bool operator==(const Tools&, const Tools&) = default;
    };
    struct Call {
        std::string tool;
        // Kept as unparsed text. The default is an empty JSON object, so a call without arguments
        // still carries well-formed JSON instead of an empty string.
        std::string args = "{}";
        friend bool operator==(const Call&, const Call&) = default;
    };
    struct Status {
        bool json = false;
        friend bool operator==(const Status&, const Status&) = default;
    };

    // run_command awaits run_proxy_connected for whatever is neither Add nor Remove, and those two
    // run without awaiting in run_proxy_command. A new alternative thus takes the awaited path
    // unless the test there is extended, and the visitor in run_proxy_command does not compile
    // until it has a case for it.
    std::variant<Add, Remove, Tools, Call, Status> command;

    static Extracted<ProxyCommand> from_arg_matches(const Matches& matches);
    friend bool operator==(const ProxyCommand&, const ProxyCommand&) = default;
};

struct ToolsCommand {
    struct List {
        friend bool operator==(const List&, const List&) = default;
    };
    struct Disable {
        std::vector<std::string> names;
        friend bool operator==(const Disable&, const Disable&) = default;
    };
    struct Enable {
        std::vector<std::string> names;
        friend bool operator==(const Enable&, const Enable&) = default;
    };
    struct Reset {
        friend bool operator==(const Reset&, const Reset&) = default;
    };
    // Handled apart from its siblings: run_command picks it out first and awaits run_tools_call,
    // while the other alternatives go to run_tools.
    struct Call {
        std::string name;
        std::string args = "{}";
        friend bool operator==(const Call&, const Call&) = default;
    };
    struct Docs {
        ToolsDocsFormat format = ToolsDocsFormat::Markdown;
        std::optional<std::filesystem::path> output;
        bool check = false;
        friend bool operator==(const Docs&, const Docs&) = default;
    };

    // The default here is List, not the interactive mode. That mode is expressed one level up, by
    // leaving the optional in Commands::Tools empty.
    std::variant<List, Disable, Enable, Reset, Call, Docs> command;

    // True exactly for the names that carry a ToolsCommand (list, call, docs, enable, disable,
    // reset); anything else leaves `tools` in its interactive mode.
    [[nodiscard]] static bool has_subcommand(std::string_view name);
    static Extracted<ToolsCommand> from_arg_matches(const Matches& matches);
    friend bool operator==(const ToolsCommand&, const ToolsCommand&) = default;
};

struct DocsCommand {
    struct Cli {
        // With a single possible value there is nothing to choose, so run_docs_command hands on
        // just the output path and the check flag. A second format would have to be passed along
        // there too.
        DocsFormat format = DocsFormat::Markdown;
        std::optional<std::filesystem::path> output;
        bool check = false;
        friend bool operator==(const Cli&, const Cli&) = default;
    };

    // run_docs_command reads this with std::get<Cli>, which throws std::bad_variant_access for
    // another alternative. That cannot happen while Cli is the sole one; a second sub-command
    // needs a visit there.
    std::variant<Cli> command;

    static Extracted<DocsCommand> from_arg_matches(const Matches& matches);
    friend bool operator==(const DocsCommand&, const DocsCommand&) = default;
};

struct SkillsCommand {
    struct List {
        std::optional<std::string> category;
        friend bool operator==(const List&, const List&) = default;
    };
    struct Show {
        std::string name;
        friend bool operator==(const Show&, const Show&) = default;
    };
    // The record does not restrict combinations: names, `all` and a category can be set together,
    // as can global and local. Both scope flags false is a state of its own, meaning that neither
    // was given.
    struct Install {
        std::vector<std::string> names;
        bool all = false;
        std::optional<std::string> category;
        bool global = false;
        bool local = false;
        std::vector<std::string> agents;
        bool force = false;
        bool dry_run = false;
        friend bool operator==(const Install&, const Install&) = default;
    };
    struct Upgrade {
        std::vector<std::string> names;
        bool global = false;
        bool local = false;
        std::vector<std::string> agents;
        bool force = false;
        bool dry_run = false;
        friend bool operator==(const Upgrade&, const Upgrade&) = default;
    };
    // Differs from Install and Upgrade in having `strict` where they have `force`.
    struct Remove {
        std::vector<std::string> names;
        bool global = false;
        bool local = false;
        std::vector<std::string> agents;
        bool strict = false;
        bool dry_run = false;
        friend bool operator==(const Remove&, const Remove&) = default;
    };

    std::variant<List, Show, Install, Upgrade, Remove> command;

    static Extracted<SkillsCommand> from_arg_matches(const Matches& matches);
    friend bool operator==(const SkillsCommand&, const SkillsCommand&) = default;
};

struct AgentsCommand {
    struct List {
        AgentsListFormat format = AgentsListFormat::Table;
        friend bool operator==(const List&, const List&) = default;
    };

    // Read in run_command with std::get<List>, so a second sub-command would compile there yet
    // throw at run time until that call becomes a visit.
    std::variant<List> command;

    static Extracted<AgentsCommand> from_arg_matches(const Matches& matches);
    friend bool operator==(const AgentsCommand&, const AgentsCommand&) = default;
};

struct TraceCommand {
    struct Begin {
        std::string skill;
        bool global = false;
        std::optional<std::string> dir;
        friend bool operator==(const Begin&, const Begin&) = default;
    };
    // Event and End name their session by directory and id, while Begin has neither field. Whoever
    // issues the later commands has to supply both values each time.
    struct Event {
        std::string session_dir;
        std::string session_id;
        std::string skill;
        std::string phase;
        std::string payload = "{}";
        friend bool operator==(const Event&, const Event&) = default;
    };
    struct End {
        std::string session_dir;
        std::string session_id;
        std::string skill;
        std::string outcome;
        std::string summary;
        friend bool operator==(const End&, const End&) = default;
    };

    std::variant<Begin, Event, End> command;

    static Extracted<TraceCommand> from_arg_matches(const Matches& matches);
    friend bool operator==(const TraceCommand&, const TraceCommand&) = default;
};

// A flat record without a variant, because `onboard` has options but no sub-commands;
// Commands::Onboard wraps it as `args`.
struct OnboardArgs {
    std::optional<std::string> agent;
    std::string profile = "dev";
    bool yes = false;
    bool dry_run = false;

    static Extracted<OnboardArgs> from_arg_matches(const Matches& matches);
    friend bool operator==(const OnboardArgs&, const OnboardArgs&) = default;
};

// ---------------------------------------------------------------------------------------------
// The commands, one variant each, in the order of the help listing.

struct Commands {
    struct Init {
        bool yes = false;
        bool dry_run = false;
        bool force = false;
        // The flags from here to `forge` are independent, so several can be set in one run, and
        // all false means that none was named.
        bool claude = false;
        bool kimi = false;
        bool codex_cli = false;
        bool copilot = false;
        bool gemini = false;
        bool opencode = false;
        bool forge = false;
        std::optional<std::string> context;
        std::optional<std::string> proxy;
        bool proxy_only = false;
        // the absent fields below get the init command's own defaults, not the grammar's
        std::optional<std::string> proxy_name;
        // Optional so that init can tell "not given" from an explicit choice: absent and
        // `streamable-http` are different states here.
        std::optional<ProxyTransport> proxy_transport;
        std::optional<std::string> proxy_token_key;
        std::optional<std::string> proxy_token;
        std::optional<config::ProxyAuthType> proxy_auth_type;
        std::optional<std::string> remote_config_url;
        std::optional<std::string> remote_config_token;
        bool detect_git = false;
        friend bool operator==(const Init&, const Init&) = default;
    };
    struct Mcp {
        bool no_config = false;
        friend bool operator==(const Mcp&, const Mcp&) = default;
    };
    struct Config {
        ConfigCommand command;
        friend bool operator==(const Config&, const Config&) = default;
    };
    struct Context {
        ContextCommand command;
        friend bool operator==(const Context&, const Context&) = default;
    };
    // run_command moves this record into run_issues, so nothing after that call may read its
    // fields. Mrs, Test, Upgrade, Benchmark and Doctor are handed over in the same way.
    struct Issues {
        std::string state = "open";
        std::uint32_t limit = 20;
        friend bool operator==(const Issues&, const Issues&) = default;
    };
    struct Mrs {
        std::string state = "open";
        std::uint32_t limit = 20;
        friend bool operator==(const Mrs&, const Mrs&) = default;
    };
    struct Test {
        std::string provider;
        friend bool operator==(const Test&, const Test&) = default;
    };
    struct Proxy {
        ProxyCommand command;
        friend bool operator==(const Proxy&, const Proxy&) = default;
    };
    // Three routes follow from this field: absent goes to run_tools as an empty optional, Call is
    // awaited in run_tools_call, and any other sub-command reaches run_tools with the optional
    // filled.
    struct Tools {
        // absent: the interactive selection
        std::optional<ToolsCommand> command;
        friend bool operator==(const Tools&, const Tools&) = default;
    };
    struct Docs {
        DocsCommand command;
        friend bool operator==(const Docs&, const Docs&) = default;
    };
    struct Skills {
        SkillsCommand command;
        friend bool operator==(const Skills&, const Skills&) = default;
    };
    struct Agents {
        AgentsCommand command;
        friend bool operator==(const Agents&, const Agents&) = default;
    };
    struct Onboard {
        OnboardArgs args;
        friend bool operator==(const Onboard&, const Onboard&) = default;
    };
    struct Trace {
        TraceCommand command;
        friend bool operator==(const Trace&, const Trace&) = default;
    };
    // When its routine succeeds and the report is flushed, run_command ends the process with the
    // returned status instead of returning. Code placed after run_command therefore runs for this
    // command only on failure.
    struct Doctor {
        // absent: the console report
        std::optional<DoctorFormat> format;
        bool list_checks = false;
        std::vector<std::string> checks;
        friend bool operator==(const Doctor&, const Doctor&) = default;
    };
    // Not to be confused with SkillsCommand::Upgrade, which is nested in another record and has
    // different fields.
    struct Upgrade {
        bool check = false;
        friend bool operator==(const Upgrade&, const Upgrade&) = default;
    };
    struct Benchmark {
        // The defaults of owner and repo together name one repository, so change them as a pair.
        // The fields are independent: a record with just one of them replaced combines it with the
        // other's default.
        std::string owner = "facebook";
        std::string repo = "react";
        std::uint64_t budget = 8000;
        std::uint32_t limit = 30;
        std::optional<std::string> token;
        friend bool operator==(const Benchmark&, const Benchmark&) = default;
    };
    struct FormatPipeline {
        std::optional<std::string> data_type;
        std::uint64_t budget = 8000;
        std::optional<std::string> strategy;
        // Level and format are plain strings, not enums as elsewhere in this header, so the type
        // itself accepts any text and the compiler cannot check that every value is handled.
        std::string level = "full";
        std::string format = "toon";
        bool stats = false;
        friend bool operator==(const FormatPipeline&, const FormatPipeline&) = default;
    };

    using Variant =
        std::variant<Init, Mcp, Config, Context, Issues, Mrs, Test, Proxy, Tools, Docs, Skills,
                     Agents, Onboard, Trace, Doctor, Upgrade, Benchmark, FormatPipeline>;
    // The visit that ends run_command needs a case for each alternative, so a new command does not
    // compile until it has one. An awaited command needs two places: a std::get_if block before
    // the visit that does the work, and a case in the visit returning an empty success. With the
    // second alone, the command would report success and do nothing.
    Variant command;

    // The sub-command name of the held variant ("format-pipeline").
    [[nodiscard]] std::string_view name() const;
    // True for the eighteen command names.
    [[nodiscard]] static bool is_command_name(std::string_view name);
    // From the top-level matches, which hold the chosen command.
    static Extracted<Commands> from_arg_matches(const Matches& matches);
    friend bool operator==(const Commands&, const Commands&) = default;
};

// The top-level record.
struct Cli {
    // Kept beside the command, not inside each record. run_command takes such a flag as a separate
    // parameter and passes it on to run_doctor_command alone.
    bool verbose = false;
    // absent when no command was given (or a name that is none of the eighteen, such as the
    // parser's own `help`)
    std::optional<Commands> command;

    // The result nests one level per word: `config set-secret k v` becomes a Cli whose Commands
    // holds Config, whose ConfigCommand holds SetSecret with key "k" and value "v". With no
    // command the optional stays empty, which is not an error: run_command then prints the banner
    // and returns success.
    static Extracted<Cli> from_arg_matches(const Matches& matches);
    friend bool operator==(const Cli&, const Cli&) = default;
};

} // namespace tavrel::cli
