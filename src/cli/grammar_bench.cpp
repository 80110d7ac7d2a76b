// The grammar of `benchmark` (live GitHub data) and `format-pipeline` (JSON piped in).
#include "cli/grammar_commands.hpp"

namespace tavrel::cli {

// A budget of 0 passes the grammar on both commands; the runs refuse it with their own message.
Command build_benchmark_command() {
    return Command("benchmark")
        .about("Benchmark format pipeline on real open-source project data (JSON vs TOON)")
        .arg(Arg::option("owner")
                 .short_name('o')
                 .default_value("facebook")
                 .help("GitHub owner (e.g., \"kubernetes\")"))
        .arg(Arg::option("repo").short_name('r').default_value("react").help(
            "GitHub repo (e.g., \"kubernetes\")"))
        .arg(Arg::option("budget").short_name('b').value_u64().default_value("8000").help(
            "Token budget (default: 8000)"))
        .arg(Arg::option("limit").short_name('n').value_u32().default_value("30").help(
            "Maximum issues to fetch (default: 30)"))
        // No environment binding here: the run falls back to GITHUB_TOKEN itself. A token is a
        // secret, so a usage error never echoes a word that may have been meant for it.
        .arg(Arg::option("token").sensitive().help(
            "GitHub token (optional, for higher rate limits). Set GITHUB_TOKEN env var"));
}

// Only six of the pipeline's nine trim strategies are offered here; random, reversed and
// priority stay off the command line.
Command build_format_pipeline_command() {
    return Command("format-pipeline")
        .about("Format JSON from stdin through the TOON pipeline (pipe mode)")
        .long_about("Format JSON from stdin through the TOON pipeline (pipe mode)\n\n"
                    "Usage: cat issues.json | tavrel format-pipeline")
        .arg(Arg::option("data_type")
                 .short_name('t')
                 .value_name("TYPE")
                 .help("Data type: issues, merge_requests, diffs, comments, discussions "
                       "(auto-detected if omitted)"))
        .arg(Arg::option("budget").short_name('b').value_u64().default_value("8000").help(
            "Token budget (default: 8000, minimum: 1)"))
        .arg(Arg::option("strategy")
                 .short_name('s')
                 .possible_values({"element_count", "cascading", "size_proportional",
                                   "thread_level", "head_tail", "default"})
                 .help("Trimming strategy"))
        .arg(Arg::option("level")
                 .short_name('l')
                 .possible_values({"full", "standard", "minimal"})
                 .default_value("full")
                 .help("Trim level"))
        .arg(Arg::option("format")
                 .short_name('f')
                 .possible_values({"toon", "json"})
                 .default_value("toon")
                 .help("Output format (JSON mode still applies budget trimming)"))
        .arg(Arg::flag("stats").help("Print token savings stats to stderr"));
}

} // namespace tavrel::cli
