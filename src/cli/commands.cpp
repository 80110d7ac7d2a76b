// Turning the parser's matches into the command records: each field read once, by its id, in
// record order, with the first absent required value ending the extraction.
#include "cli/commands.hpp"

#include <string>
#include <utility>

#include "cli/entry.hpp"
#include "config/proxy.hpp"

namespace tavrel::cli {
namespace {

// ---------------------------------------------------------------------------------------------
// Value enums

// The name by which a mismatch report calls a type.
template <class E> constexpr std::string_view enum_name() {
    // The unqualified call finds enum_of through the namespace of E, so an enum from another
    // namespace, such as config::ProxyAuthType, works when its enum_of stands beside it.
    return enum_of(codec::Tag<E>{}).name;
}

// ---------------------------------------------------------------------------------------------
// Errors

tl::unexpected<ExtractError> missing_subcommand() {
    return tl::unexpected(ExtractError{ExtractError::Kind::MissingSubcommand,
                                       "a subcommand is required but one was not provided"});
}

// Reached when a sub-command's name has no branch in the record's from_arg_matches, that is, when
// the grammar offers a name the records do not know.
tl::unexpected<ExtractError> invalid_subcommand(std::string_view name) {
    return tl::unexpected(
        ExtractError{ExtractError::Kind::InvalidSubcommand,
                     "the subcommand '" + std::string(name) + "' wasn't recognized"});
}

// A plain error, not wrapped in tl::unexpected as the two above are, because FieldReader keeps it
// and `finish` wraps it later.
ExtractError missing_argument(std::string_view id) {
    return ExtractError{ExtractError::Kind::MissingRequiredArgument,
                        "the following required argument was not provided: " + std::string(id)};
}

// Reads the fields of one record from its command's matches. After the first absent required
// value it reads nothing more and `finish` hands back that error instead of the record.
class FieldReader {
  public:
    // Only a reference is kept, so the matches have to outlive the reader.
    explicit FieldReader(const Matches& matches) : m_matches(matches) {}

    // A flag can't be absent, so this never sets the error. The false after an earlier error is a
    // filler that `finish` throws away with the record.
    bool flag(std::string_view id) {
        if (m_error)
            return false;
        return m_matches.get_flag(id);
    }

    std::string text(std::string_view id) {
        return required(id, [&] { return m_matches.get_string(id); });
    }

    // Absence is an answer here, not an error; a caller that needs the value has to use `text`.
    std::optional<std::string> optional_text(std::string_view id) {
        if (m_error)
            return std::nullopt;
        return m_matches.get_string(id);
    }

    std::uint32_t integer32(std::string_view id) {
        return required(id, [&] { return m_matches.get_u32(id); });
    }

    // The 64-bit counterpart of integer32. The accessor has to suit the type the grammar gave the
    // id, as it does for each field.
    std::uint64_t count(std::string_view id) {
        return required(id, [&] { return m_matches.get_u64(id); });
    }

    std::optional<std::filesystem::path> optional_path(std::string_view id) {
        if (m_error)
            return std::nullopt;
        auto value = m_matches.get_path(id);
        if (!value)
            return std::nullopt;
        return std::filesystem::path(*value);
    }

    // An empty list is not reported as a missing argument; whether the command can work with no
    // names is for the command to decide.
    std::vector<std::string> list(std::string_view id) {
        if (m_error)
            return {};
        return m_matches.get_many(id);
    }

    // Reads the text itself instead of going through `required`, whose value would have the type
    // of the text and not E. The first-error rule is kept by hand: same check before, same error
    // stored.
    template <class E> E enumerated(std::string_view id) {
        if (m_error)
            return E{};
        auto value = m_matches.get_string(id);
        if (!value) {
            m_error = missing_argument(id);
            return E{};
        }
        return to_enum<E>(id, *value);
    }

    // Nullopt only says that no text was given. A text that is given but unknown ends in to_enum's
    // fatal error, as it does for a required value.
    template <class E> std::optional<E> optional_enumerated(std::string_view id) {
        if (m_error)
            return std::nullopt;
        auto value = m_matches.get_string(id);
        if (!value)
            return std::nullopt;
        return to_enum<E>(id, *value);
    }

    // The matches of the command itself, for a subcommand of its own.
    [[nodiscard]] const Matches& matches() const { return m_matches; }

    // The record is an argument, so all its reads have run before the error is looked at; after a
    // failure it holds fillers and is dropped. The error is moved out, which makes this the last
    // call on a reader. A record with a required field must go through here, or its fillers would
    // pass for values.
    template <class T> Extracted<T> finish(T record) {
        if (m_error)
            return tl::unexpected(std::move(*m_error));
        return record;
    }

  private:
    // `read` returns an optional, and its value type is the result. That type must be
    // default-constructible, since T{} is the filler after an error.
    template <class Read>
    auto required(std::string_view id, Read read) -> typename decltype(read())::value_type {
        using T = typename decltype(read())::value_type;
        // Checked before `read` runs, so a later absent value cannot replace the first one: with
        // `key` and `value` both absent, the error names `key`.
        if (m_error)
            return T{};
        std::optional<T> value = read();
        if (!value) {
            m_error = missing_argument(id);
            return T{};
        }
        return std::move(*value);
    }

    // The grammar offers only the enum's own texts, so any other text means the grammar and
    // the records disagree: a fault of the program, never of its user.
    template <class E> E to_enum(std::string_view id, const std::string& text) {
        if (auto value = from_value_text<E>(text))
            return *value;
        // Nothing is returned after this call, so it must not come back.
        fatal_error("Mismatch between definition and access of `" + std::string(id) +
                    "`. Could not read " + log_quoted(text) + " as " + std::string(enum_name<E>()));
    }

    static std::string log_quoted(const std::string& text) { return "\"" + text + "\""; }

    const Matches& m_matches;
    // Empty as long as every required value read so far was there; once set, it is not replaced.
    std::optional<ExtractError> m_error;
};

// A command of subcommands: `read` gets the chosen one's name and a reader of its matches, and
// answers invalid_subcommand for a name it does not know.
template <class Command, class Read>
Extracted<Command> from_subcommand(const Matches& matches, Read read) {
    // `name` and `m` below refer into `sub`, which lives until `read` has returned. The record
    // therefore has to own its strings and not keep views of them.
    auto sub = matches.subcommand();
    if (!sub)
        return missing_subcommand();
    const auto& [name, m] = *sub;
    FieldReader r(*m);
    // `read` receives the reader by reference, so the error stored during its reads is the one its
    // `finish` call sees.
    return read(name, r);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Value enums

std::string_view value_text(DocsFormat value) {
    // Each overload takes its text from the enum's table, the same one from_value_text searches,
    // so a text printed here can be read back to the same value.
    return codec::enum_text(value);
}
std::string_view value_text(ToolsDocsFormat value) {
    return codec::enum_text(value);
}
std::string_view value_text(AgentsListFormat value) {
    return codec::enum_text(value);
}
std::string_view value_text(DoctorFormat value) {
    return codec::enum_text(value);
}
std::string_view value_text(ProxyTransport value) {
    return codec::enum_text(value);
}
std::string_view value_text(config::ProxyAuthType value) {
    return codec::enum_text(value);
}

// Keeps the order of the enum's table, which is thus the order in which the values are offered.
template <class E> std::vector<PossibleValue> possible_values() {
    std::vector<PossibleValue> out;
    for (const auto& entry : enum_of(codec::Tag<E>{}).entries) {
        // An entry without help is built from its text alone, so it is not given an empty help
        // text.
        if (entry.help.empty())
            out.emplace_back(entry.text);
        else
            out.emplace_back(entry.text, entry.help);
    }
    return out;
}

// Nullopt for a text the table does not have; to_enum treats that as fatal, other callers are free
// to report it.
template <class E> std::optional<E> from_value_text(std::string_view text) {
    return codec::enum_from_text<E>(text);
}

// The enums the grammar offers; the configuration owns ProxyAuthType's texts, the command line
// only lists them.
template std::vector<PossibleValue> possible_values<DocsFormat>();
template std::vector<PossibleValue> possible_values<ToolsDocsFormat>();
template std::vector<PossibleValue> possible_values<AgentsListFormat>();
template std::vector<PossibleValue> possible_values<DoctorFormat>();
template std::vector<PossibleValue> possible_values<ProxyTransport>();
template std::vector<PossibleValue> possible_values<config::ProxyAuthType>();

// The templates are defined in this source file, so other files can link only to the instances
// named here. A new enum needs a line in this list and in the one above.
template std::optional<DocsFormat> from_value_text<DocsFormat>(std::string_view text);
template std::optional<ToolsDocsFormat> from_value_text<ToolsDocsFormat>(std::string_view text);
template std::optional<AgentsListFormat> from_value_text<AgentsListFormat>(std::string_view text);
template std::optional<DoctorFormat> from_value_text<DoctorFormat>(std::string_view text);
template std::optional<ProxyTransport> from_value_text<ProxyTransport>(std::string_view text);
template std::optional<config::ProxyAuthType>
from_value_text<config::ProxyAuthType>(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Sub-command records

Extracted<ConfigCommand> ConfigCommand::from_arg_matches(const Matches& matches) {
    // The sub-command's name picks the record, and the ids are the grammar's. Braces fix the order
    // of the reads, so for `set` the key is read, and reported as absent, before the value.
    return from_subcommand<ConfigCommand>(
        matches, [](std::string_view name, FieldReader& r) -> Extracted<ConfigCommand> {
            if (name == "set")
                return r.finish(ConfigCommand{Set{r.text("key"), r.text("value")}});
            if (name == "set-secret")
                return r.finish(ConfigCommand{SetSecret{r.text("key"), r.text("value")}});
            if (name == "get")
                return r.finish(ConfigCommand{Get{r.text("key")}});
            // A record without fields reads nothing, so there is no error to hand over and
            // `finish` is not needed.
            if (name == "list")
                return ConfigCommand{List{}};
            if (name == "path")
                return ConfigCommand{Path{}};
            // Only the host is required; an absent `for` reaches the command as nullopt.
            if (name == "trust-host")
                return r.finish(ConfigCommand{TrustHost{r.text("host"), r.optional_text("for")}});
            return invalid_subcommand(name);
        });
}

// `use` takes the name as it was typed; whether such a context exists is not checked at this
// stage.
Extracted<ContextCommand> ContextCommand::from_arg_matches(const Matches& matches) {
    return from_subcommand<ContextCommand>(
        matches, [](std::string_view name, FieldReader& r) -> Extracted<ContextCommand> {
            if (name == "list")
                return ContextCommand{List{}};
            if (name == "use")
                return r.finish(ContextCommand{Use{r.text("name")}});
            return invalid_subcommand(name);
        });
}

Extracted<ProxyCommand> ProxyCommand::from_arg_matches(const Matches& matches) {
    return from_subcommand<ProxyCommand>(
        matches, [](std::string_view name, FieldReader& r) -> Extracted<ProxyCommand> {
            // Name, URL and transport are required, the token settings are not. If the URL is
            // absent, nothing from the transport on is read and the error names `url`.
            if (name == "add") {
                // Braced initialisers run left to right, so the fields are read in record order.
                Add add{r.text("name"),
                        r.text("url"),
                        r.enumerated<ProxyTransport>("transport"),
                        r.optional_text("token_key"),
                        r.optional_text("token"),
                        r.optional_enumerated<config::ProxyAuthType>("auth_type"),
                        r.flag("force")};
                return r.finish(ProxyCommand{std::move(add)});
            }
            if (name == "remove")
                return r.finish(ProxyCommand{Remove{r.text("name")}});
            if (name == "tools")
                return r.finish(ProxyCommand{Tools{r.flag("descriptions")}});
            // `args` stays plain text here; the record says nothing about whether it is valid
            // JSON.
            if (name == "call")
                return r.finish(ProxyCommand{Call{r.text("tool"), r.text("args")}});
            if (name == "status")
                return r.finish(ProxyCommand{Status{r.flag("json")}});
            return invalid_subcommand(name);
        });
}

// These names must match the branches of from_arg_matches below. A name added only there would
// start the interactive selection instead of its command; one added only here would end as an
// unrecognized subcommand.
bool ToolsCommand::has_subcommand(std::string_view name) {
    return name == "list" || name == "call" || name == "docs" || name == "enable" ||
           name == "disable" || name == "reset";
}

Extracted<ToolsCommand> ToolsCommand::from_arg_matches(const Matches& matches) {
    return from_subcommand<ToolsCommand>(
        matches, [](std::string_view name, FieldReader& r) -> Extracted<ToolsCommand> {
            if (name == "list")
                return ToolsCommand{List{}};
            // The names are not compared with the built-in tools here; an unknown one is refused
            // by the command itself.
            if (name == "disable")
                return r.finish(ToolsCommand{Disable{r.list("names")}});
            if (name == "enable")
                return r.finish(ToolsCommand{Enable{r.list("names")}});
            if (name == "reset")
                return ToolsCommand{Reset{}};
            if (name == "call")
                return r.finish(ToolsCommand{Call{r.text("name"), r.text("args")}});
            if (name == "docs") {
                // The format is read as required, so the grammar has to supply a value, a default
                // for instance, when the user gives none. Without one the extraction fails naming
                // `format`, while an absent `output` is fine.
                Docs docs{r.enumerated<ToolsDocsFormat>("format"), r.optional_path("output"),
                          r.flag("check")};
                return r.finish(ToolsCommand{std::move(docs)});
            }
            return invalid_subcommand(name);
        });
}

Extracted<DocsCommand> DocsCommand::from_arg_matches(const Matches& matches) {
    return from_subcommand<
        DocsCommand>(matches, [](std::string_view name, FieldReader& r) -> Extracted<DocsCommand> {
        if (name == "cli") {
            // Same three fields as `tools docs`, but with DocsFormat, a different enum with a
            // table of its own.
            Cli cli{r.enumerated<DocsFormat>("format"), r.optional_path("output"), r.flag("check")};
            return r.finish(DocsCommand{std::move(cli)});
        }
        return invalid_subcommand(name);
    });
}

Extracted<SkillsCommand> SkillsCommand::from_arg_matches(const Matches& matches) {
    return from_subcommand<SkillsCommand>(
        matches, [](std::string_view name, FieldReader& r) -> Extracted<SkillsCommand> {
            if (name == "list")
                return r.finish(SkillsCommand{List{r.optional_text("category")}});
            if (name == "show")
                return r.finish(SkillsCommand{Show{r.text("name")}});
            if (name == "install") {
                // The initialisers are matched to the record by position. Several neighbours are
                // plain flags, so swapping two of them still compiles and silently changes what
                // the command does; keep them in the order of the record's fields.
                Install install{r.list("names"),  r.flag("all"),    r.optional_text("category"),
                                r.flag("global"), r.flag("local"),  r.list("agents"),
                                r.flag("force"),  r.flag("dry_run")};
                return r.finish(SkillsCommand{std::move(install)});
            }
            if (name == "upgrade") {
                // `global` and `local` are carried as given, even both at once; nothing here
                // weighs one against the other.
                Upgrade upgrade{r.list("names"),  r.flag("global"), r.flag("local"),
                                r.list("agents"), r.flag("force"),  r.flag("dry_run")};
                return r.finish(SkillsCommand{std::move(upgrade)});
            }
            if (name == "remove") {
                // Close to Upgrade, but the fifth field is `strict` where Upgrade has `force`.
                // Both are flags, so a line copied from there would compile.
                Remove remove{r.list("names"),  r.flag("global"), r.flag("local"),
                              r.list("agents"), r.flag("strict"), r.flag("dry_run")};
                return r.finish(SkillsCommand{std::move(remove)});
            }
            return invalid_subcommand(name);
        });
}

Extracted<AgentsCommand> AgentsCommand::from_arg_matches(const Matches& matches) {
    return from_subcommand<AgentsCommand>(
        matches, [](std::string_view name, FieldReader& r) -> Extracted<AgentsCommand> {
            // The format is required, so it too depends on the grammar supplying a value.
            if (name == "list")
                return r.finish(AgentsCommand{List{r.enumerated<AgentsListFormat>("format")}});
            return invalid_subcommand(name);
        });
}

Extracted<TraceCommand> TraceCommand::from_arg_matches(const Matches& matches) {
    return from_subcommand<TraceCommand>(
        matches, [](std::string_view name, FieldReader& r) -> Extracted<TraceCommand> {
            if (name == "begin") {
                // Both `global` and `dir` may be set; run_begin settles it in favour of `dir`.
                Begin begin{r.text("skill"), r.flag("global"), r.optional_text("dir")};
                return r.finish(TraceCommand{std::move(begin)});
            }
            if (name == "event") {
                // The phase stays text rather than going through `enumerated`, where an unknown
                // one would be a fatal error. run_event converts it and answers an ordinary error
                // with a suggestion. All five fields are strings, so only their order tells them
                // apart.
                Event event{r.text("session_dir"), r.text("session_id"), r.text("skill"),
                            r.text("phase"), r.text("payload")};
                return r.finish(TraceCommand{std::move(event)});
            }
            if (name == "end") {
                // The outcome is left as text for the same reason; run_end converts it.
                End end{r.text("session_dir"), r.text("session_id"), r.text("skill"),
                        r.text("outcome"), r.text("summary")};
                return r.finish(TraceCommand{std::move(end)});
            }
            return invalid_subcommand(name);
        });
}

// Has no sub-commands, so it reads the given matches directly instead of going through
// from_subcommand. Only the profile is required.
Extracted<OnboardArgs> OnboardArgs::from_arg_matches(const Matches& matches) {
    FieldReader r(matches);
    OnboardArgs args{r.optional_text("agent"), r.text("profile"), r.flag("yes"), r.flag("dry_run")};
    return r.finish(std::move(args));
}

// ---------------------------------------------------------------------------------------------
// The commands

namespace {

// Indexed by the variant's alternative, so the order must be that of Commands::Variant: the
// alternative at index 4 is called "issues". A name too many does not compile, but one too few
// leaves an empty last entry without an error.
constexpr std::array<std::string_view, std::variant_size_v<Commands::Variant>> k_command_names{
    "init",    "mcp",   "config", "context", "issues",    "mrs",
    "test",    "proxy", "tools",  "docs",    "skills",    "agents",
    "onboard", "trace", "doctor", "upgrade", "benchmark", "format-pipeline",
};

// A nested record's extraction placed in its command's variant, or its error passed on.
template <class Outer, class Inner> Extracted<Commands> wrap(Extracted<Inner> inner) {
    // The error is wrapped anew because the two results differ in their value type. Outer is named
    // by the caller, and Inner is deduced from the argument.
    if (!inner)
        return tl::unexpected(std::move(inner).error());
    return Commands{Outer{std::move(*inner)}};
}

} // namespace

std::string_view Commands::name() const {
    // `at` checks the range, so a variant left without a value, whose index is variant_npos,
    // throws std::out_of_range instead of reading past the table.
    return k_command_names.at(command.index());
}

// An exact comparison: "Init" or a shortened name is not a command name.
bool Commands::is_command_name(std::string_view name) {
    for (auto known : k_command_names) {
        if (known == name)
            return true;
    }
    return false;
}

// Commands with fields of their own read them through `r`. Those with sub-commands pass
// r.matches() down, where from_subcommand opens a new reader one level deeper.
Extracted<Commands> Commands::from_arg_matches(const Matches& matches) {
    return from_subcommand<Commands>(
        matches, [](std::string_view name, FieldReader& r) -> Extracted<Commands> {
            if (name == "init") {
                // Every field is a flag or optional, so no missing-argument error can arise here.
                // With this many neighbours of the same type, a new field must go at the same
                // place here as in the record.
                Init init{r.flag("yes"),
                          r.flag("dry_run"),
                          r.flag("force"),
                          r.flag("claude"),
                          r.flag("kimi"),
                          r.flag("codex_cli"),
                          r.flag("copilot"),
                          r.flag("gemini"),
                          r.flag("opencode"),
                          r.flag("forge"),
                          r.optional_text("context"),
                          r.optional_text("proxy"),
                          r.flag("proxy_only"),
                          r.optional_text("proxy_name"),
                          r.optional_enumerated<ProxyTransport>("proxy_transport"),
                          r.optional_text("proxy_token_key"),
                          r.optional_text("proxy_token"),
                          r.optional_enumerated<config::ProxyAuthType>("proxy_auth_type"),
                          r.optional_text("remote_config_url"),
                          r.optional_text("remote_config_token"),
                          r.flag("detect_git")};
                return r.finish(Commands{std::move(init)});
            }
            if (name == "mcp")
                return r.finish(Commands{Mcp{r.flag("no_config")}});
            // `r` has read nothing at this point, so it holds no error and `finish` can be left
            // out; the nested extraction's error is passed on by `wrap`.
            if (name == "config")
                return wrap<Config>(ConfigCommand::from_arg_matches(r.matches()));
            if (name == "context")
                return wrap<Context>(ContextCommand::from_arg_matches(r.matches()));
            if (name == "issues") {
                // State and limit are both required, so the grammar has to supply them when the
                // user does not. The state is not checked against any list here.
                Issues issues{r.text("state"), r.integer32("limit")};
                return r.finish(Commands{std::move(issues)});
            }
            if (name == "mrs") {
                Mrs mrs{r.text("state"), r.integer32("limit")};
                return r.finish(Commands{std::move(mrs)});
            }
            if (name == "test")
                return r.finish(Commands{Test{r.text("provider")}});
            if (name == "proxy")
                return wrap<Proxy>(ProxyCommand::from_arg_matches(r.matches()));
            if (name == "tools") {
                // Only the six named sub-commands carry a record; without one the command runs its
                // interactive selection.
                auto tools_sub = r.matches().subcommand_name();
                // A name that has_subcommand does not know is treated like none at all, not
                // answered as an error.
                if (!tools_sub || !ToolsCommand::has_subcommand(*tools_sub))
                    return Commands{Tools{std::nullopt}};
                // After the check above, the name is one that from_arg_matches has a branch for,
                // so what can still fail is an absent required field, such as the `args` of
                // `call`.
                auto tools = ToolsCommand::from_arg_matches(r.matches());
                if (!tools)
                    return tl::unexpected(std::move(tools).error());
                return Commands{Tools{std::move(*tools)}};
            }
            if (name == "docs")
                return wrap<Docs>(DocsCommand::from_arg_matches(r.matches()));
            if (name == "skills")
                return wrap<Skills>(SkillsCommand::from_arg_matches(r.matches()));
            if (name == "agents")
                return wrap<Agents>(AgentsCommand::from_arg_matches(r.matches()));
            // The arguments record stands where the other commands have a sub-command record, so
            // `wrap` serves it unchanged.
            if (name == "onboard")
                return wrap<Onboard>(OnboardArgs::from_arg_matches(r.matches()));
            if (name == "trace")
                return wrap<Trace>(TraceCommand::from_arg_matches(r.matches()));
            if (name == "doctor") {
                // The format is optional here, unlike that of the docs commands, so the doctor
                // command can tell that none was given.
                Doctor doctor{r.optional_enumerated<DoctorFormat>("format"), r.flag("list_checks"),
                              r.list("checks")};
                return r.finish(Commands{std::move(doctor)});
            }
            if (name == "upgrade")
                return r.finish(Commands{Upgrade{r.flag("check")}});
            if (name == "benchmark") {
                // The budget is read as 64 bits and the limit as 32; each accessor has to agree
                // with its field, since braces refuse a narrowing conversion.
                Benchmark benchmark{r.text("owner"), r.text("repo"), r.count("budget"),
                                    r.integer32("limit"), r.optional_text("token")};
                return r.finish(Commands{std::move(benchmark)});
            }
            if (name == "format-pipeline") {
                // Data type and strategy may be absent and reach the command as nullopt, while the
                // budget, the level and the format must have values.
                FormatPipeline pipeline{r.optional_text("data_type"),
                                        r.count("budget"),
                                        r.optional_text("strategy"),
                                        r.text("level"),
                                        r.text("format"),
                                        r.flag("stats")};
                return r.finish(Commands{std::move(pipeline)});
            }
            // Cli::from_arg_matches lets through only names in k_command_names, so from there this
            // is reached only when a name in that table has no branch above.
            return invalid_subcommand(name);
        });
}

// A missing or unknown command is not an error here: the result is a success whose `command` was
// never assigned, and `verbose` is still filled in. The caller has to look at `command` before
// using it.
Extracted<Cli> Cli::from_arg_matches(const Matches& matches) {
    Cli cli;
    cli.verbose = matches.get_flag("verbose");
    auto name = matches.subcommand_name();
    if (!name || !Commands::is_command_name(*name))
        return cli;
    // Gets the same matches, not those of the sub-command, because from_subcommand does the step
    // down itself.
    auto command = Commands::from_arg_matches(matches);
    if (!command)
        return tl::unexpected(std::move(command).error());
    cli.command = std::move(*command);
    return cli;
}

} // namespace tavrel::cli
