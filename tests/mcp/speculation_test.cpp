// The speculation step against a scripted dispatcher: the parallel and per-host limits, the
// note and its labels, the wait and its deadline, failures that only count, cancellation when
// the session ends, the prefetch task's host slots, the kept results, and tools/call answering a
// follow-up from its prefetch once.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "log/log.hpp"
#include "mcp/handler.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_support.hpp"
#include "mcp/speculation.hpp"
#include "pipeline/layered_pipeline.hpp"
#include "pipeline/projections.hpp"
#include "pipeline/session.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::mcp {
namespace speculation_test {
namespace {

namespace asio = boost::asio;
namespace json = codec::json;
using namespace std::chrono_literals;

// A text that does not parse is recorded as a failure and yields a null value, so the caller
// carries on instead of dereferencing an empty result.
json::Value parse(const char* text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// How the dispatcher answers one call (by tool and compact arguments).
struct Script {
    // With every member at its default the call answers at once with a text made from its own key,
    // so a test scripts only the calls that must behave otherwise.
    std::chrono::milliseconds delay{0};
    // The wait lasts an hour, far beyond a test, so only cancellation ends such a call in
    // practice.
    bool hang = false;
    bool throws = false;
    std::optional<DispatcherError> error;
    std::optional<std::string> text;
};

// Scripts are looked up by the tool's name followed directly by its compact JSON arguments, such
// as Read{"file_path":"a.txt"}. A key that differs in a single byte is not an error: the call just
// gets the default answer. The wait comes first, then a throw, then an error, then the text, so a
// script can delay a failure too.
class FakeDispatcher final : public ToolDispatcher {
  public:
    std::map<std::string, Script> scripts;
    std::vector<std::string> calls;
    int cancelled = 0;

    asio::awaitable<DispatchResult> dispatch(std::string tool, json::Value arguments) override {
        const std::string key = tool + json::write(arguments);
        // Recorded before any wait, so the list shows the order in which calls started and
        // includes those that hang or fail.
        calls.push_back(key);
        const auto found = scripts.find(key);
        // A copy settles the answer when the call starts, whatever a test does to the scripts
        // while the call waits.
        const Script script = found == scripts.end() ? Script{} : found->second;
        if (script.hang || script.delay.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor,
                                     script.hang ? std::chrono::milliseconds(1h) : script.delay);
            // Taking the error code as a value lets a cancelled wait be counted before it is
            // passed on as an exception.
            auto [ec] =
                co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) {
                ++cancelled;
                throw boost::system::system_error(ec);
            }
        }
        if (script.throws)
            throw std::runtime_error("exploded");
        if (script.error)
            co_return tl::unexpected(*script.error);
        co_return script.text.value_or("result of " + key);
    }
};

// Enrichment is off in a default configuration, so each test that expects prefetches starts from
// this one and changes only the limit it is about.
pipeline::EnrichmentConfig switched_on() {
    pipeline::EnrichmentConfig config;
    config.enabled = true;
    return config;
}

// A session with the host tool models, "src" linking to "fetch" (pure, host "h") through the
// member "id", and one speculator over a scripted dispatcher, all on one io_context.
struct Harness {
    // The same enrichment settings go to the session and to the speculator. A test that needs them
    // to differ has to replace the speculator afterwards.
    explicit Harness(pipeline::EnrichmentConfig enrichment = switched_on(),
                     std::uint32_t per_host = 2, bool installed = true) {
        pipeline::AdaptiveConfig config;
        config.enrichment = enrichment;
        config.tools["src"].follow_up = {{"fetch", 0.9f, "id", "id"}};
        auto& fetch = config.tools["fetch"];
        fetch.side_effect_class = pipeline::SideEffectClass::pure;
        fetch.rate_limit_host = "h";
        // Only "src" and "fetch" are set up by hand; the Read prefetches that follow a Glob result
        // in these tests depend on the default models added here.
        pipeline::add_default_tool_value_models(config.tools);
        session = std::make_shared<pipeline::LayeredSession>(std::move(config), "mcp_test");
        if (installed)
            speculator =
                std::make_shared<Speculator>(io.get_executor(), dispatcher, per_host, enrichment);
    }

    // Drives the context on the calling thread, one handler at a time, and stops as soon as the
    // given task has its value. Prefetches that are still waiting then stay suspended in the
    // context, which lets the tests look at the state a step leaves behind.
    template <class T> T run(asio::awaitable<T> task) {
        std::optional<T> out;
        // A context that ran out of work stays stopped until restarted.
        io.restart();
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
            // Thrown from inside a handler, the exception leaves through run_one and reaches the
            // test that called run.
            if (e)
                std::rethrow_exception(e);
            out.emplace(std::move(value));
        });
        while (!out)
            io.run_one();
        return std::move(*out);
    }

    // tools/call's part: the call's name among the recent ones, then the step.
    std::string step(const std::string& tool, json::Value result) {
        // The text handed to the session is a mere filler; the follow-ups are predicted from the
        // result given to the step below.
        std::vector<std::string> texts = {"x"};
        session->pass_result({"req", tool, nullptr, std::nullopt}, texts);
        return run(run_with_speculation(tool, std::move(result), session, speculator));
    }

    // The pipeline is reached only inside the callback, so the size is copied out and no reference
    // to the pipeline is kept.
    std::size_t cached() {
        std::size_t n = 0;
        session->with_pipeline([&](pipeline::LayeredPipeline& p) { n = p.cache().size(); });
        return n;
    }

    // Declared first, so it exists before the speculator takes its executor and is destroyed after
    // the harness has let go of the speculator.
    asio::io_context io;
    std::shared_ptr<FakeDispatcher> dispatcher = std::make_shared<FakeDispatcher>();
    std::shared_ptr<pipeline::LayeredSession> session;
    std::shared_ptr<Speculator> speculator;
};

// The leading blank line sets the note apart when it is appended to a tool's result, and the three
// escaped bytes are an em dash in UTF-8. Tests compare the whole string, so any change to the
// wording shows up here.
std::string note_of(const std::string& labels) {
    return "\n\n> [enrichment: pre-fetched " + labels +
           " in background \xE2\x80\x94 call as usual, results served from cache]";
}

// Keeps the order of logging and filters by level, so a test can check the skips and the failures
// separately.
std::vector<std::string> speculation_events(const log::Capture& capture, log::Level level) {
    std::vector<std::string> out;
    for (const auto& e : capture.events("tavrel_mcp::speculation"))
        if (e.level == level)
            out.push_back(e.message);
    return out;
}

// A result long enough for the pipeline to keep.
std::string body(char c) {
    return std::string(300, c);
}

// Each nested object has its own "id", so one "src" result leads to two calls on the same host,
// fetch{"id":"1"} and fetch{"id":"2"}. The per-host limit needs such a pair.
const json::Value k_two_ids = parse(R"({"a":{"id":"1"},"b":{"id":"2"}})");

TEST(SpeculationStep, DoesNothingWhileSwitchedOffOrWithoutASpeculator) {
    pipeline::EnrichmentConfig off;
    struct Case {
        const char* name;
        pipeline::EnrichmentConfig session_config;
        pipeline::EnrichmentConfig speculator_config;
        bool installed;
    };
    // The first and last cases switch off one side each: the session and the speculator must both
    // be enabled before anything is dispatched. The middle case passes a null speculator, which
    // the step has to accept.
    const Case cases[] = {
        {"enrichment off", off, switched_on(), true},
        {"empty slot", switched_on(), switched_on(), false},
        {"speculator switched off", switched_on(), off, true},
    };
    for (const auto& c : cases) {
        Harness h(c.session_config, 2, c.installed);
        // The harness gave its speculator the session's settings, so it is replaced to let the two
        // disagree.
        if (c.installed)
            h.speculator = std::make_shared<Speculator>(h.io.get_executor(), h.dispatcher, 2,
                                                        c.speculator_config);
        log::Capture capture;
        EXPECT_EQ(h.step("Glob", json::Value("a.txt")), "") << c.name;
        EXPECT_TRUE(h.dispatcher->calls.empty()) << c.name;
        EXPECT_EQ(h.session->enrichment_stats(), pipeline::EnrichmentStats{}) << c.name;
        // Being switched off is silent: not even a skipped prefetch is logged.
        EXPECT_TRUE(capture.events("tavrel_mcp::speculation").empty()) << c.name;
    }
}

TEST(SpeculationStep, StartsNoMoreThanTheParallelLimit) {
    auto enrichment = switched_on();
    enrichment.max_parallel_prefetches = 2;
    Harness h(enrichment);
    log::Capture capture;
    // Three files are candidates and two may run. The first two are taken in the order of the
    // result, and c.txt gives the single skip event.
    const std::string note = h.step("Glob", json::Value("a.txt\nb.txt\nc.txt"));
    EXPECT_EQ(note, note_of("Read(a.txt), Read(b.txt)"));
    EXPECT_EQ(h.dispatcher->calls, (std::vector<std::string>{R"(Read{"file_path":"a.txt"})",
                                                             R"(Read{"file_path":"b.txt"})"}));
    EXPECT_EQ(speculation_events(capture, log::Level::Debug),
              (std::vector<std::string>{"prefetch skipped: max_parallel_reached"}));
    const auto stats = h.session->enrichment_stats();
    // The skipped candidate appears in none of these counts: it is neither a prefetch nor a wasted
    // one.
    EXPECT_EQ(stats.total_prefetches, 2u);
    EXPECT_EQ(stats.prefetch_dispatched, 2u);
    EXPECT_EQ(stats.prefetch_wasted, 0u);
}

TEST(SpeculationStep, PerHostLimitWhenRateLimitsAreRespected) {
    struct Case {
        const char* name;
        bool respect;
        std::uint32_t per_host;
        std::size_t dispatched;
    };
    // There are two candidates for host "h". A limit of 1 lets one start, a limit of 0 lets none
    // start, and with rate limits ignored both start although the limit is 1.
    const Case cases[] = {
        {"one per host", true, 1, 1},
        {"hosts ignored", false, 1, 2},
        {"no room at all", true, 0, 0},
        {"room for both", true, 2, 2},
    };
    for (const auto& c : cases) {
        auto enrichment = switched_on();
        enrichment.respect_rate_limits = c.respect;
        Harness h(enrichment, c.per_host);
        // Held until the step has dispatched, so the first one is still counted in.
        h.dispatcher->scripts[R"(fetch{"id":"1"})"].delay = 5ms;
        log::Capture capture;
        (void)h.step("src", k_two_ids);
        EXPECT_EQ(h.dispatcher->calls.size(), c.dispatched) << c.name;
        // Each candidate that is not dispatched must leave exactly one event: with one dispatched,
        // 2 - 1 = 1 skip is expected, and with none, 2.
        const std::size_t skipped = 2 - c.dispatched;
        EXPECT_EQ(speculation_events(capture, log::Level::Debug),
                  std::vector<std::string>(skipped, "prefetch skipped: host_saturated"))
            << c.name;
        EXPECT_EQ(h.session->enrichment_stats().total_prefetches, c.dispatched) << c.name;
        // Every finished task gave its slot back.
        EXPECT_TRUE(h.speculator->host_slots()->in_flight.empty()) << c.name;
    }
    // A request without a host is never counted against one.
    Harness h(switched_on(), 1);
    // The first Read is still running when the second is considered. If calls without a host
    // shared one count, the limit of 1 would hold the second back.
    h.dispatcher->scripts[R"(Read{"file_path":"a.txt"})"].hang = true;
    (void)h.step("Glob", json::Value("a.txt\nb.txt"));
    EXPECT_EQ(h.dispatcher->calls.size(), 2u);
    EXPECT_TRUE(h.speculator->host_slots()->in_flight.empty());
    // Ends the Read that would otherwise go on waiting for its hour.
    h.speculator->stop();
}

TEST(SpeculationStep, TheNoteNamesThePrefetchesInTheOrderTheyFinished) {
    Harness h;
    // The values are, in order, a delay of 30 ms, no hang, no throw, no error and a text of 300
    // bytes. a.txt is dispatched first but answers after b.txt, so finishing order and dispatch
    // order differ.
    h.dispatcher->scripts[R"(Read{"file_path":"a.txt"})"] = {30ms, false, false, {}, body('a')};
    h.dispatcher->scripts[R"(Read{"file_path":"b.txt"})"].text = body('b');
    EXPECT_EQ(h.step("Glob", json::Value("a.txt\nb.txt")), note_of("Read(b.txt), Read(a.txt)"));
    // Both were handed to the pipeline and kept for the calls they answer.
    EXPECT_EQ(h.cached(), 2u);
    EXPECT_EQ(h.speculator->kept_results(), 2u);
}

TEST(SpeculationStep, LabelsShowTheFirstTextArgumentCutAfterFortyBytes) {
    const std::string sixty(60, 'u');
    // "é" is two bytes: the 40th byte falls inside the 20th of them.
    std::string accents = "x";
    // One byte for the x and 25 times two make 51 bytes. Nineteen whole accents end at byte 39 and
    // the next takes bytes 40 and 41, so the cut falls back to 39 to keep the label valid UTF-8.
    for (int i = 0; i < 25; ++i)
        accents += "\xC3\xA9";
    const auto entry = [](const char* name, const std::string& value) {
        return pipeline::json_object_with_entry(name, json::Value(value));
    };
    // A text of exactly 40 bytes is shown whole, and the ellipsis appears only when something was
    // cut. A number is passed over in favour of the first string, "p" and not "later", and
    // arguments with no string member, or that are not an object, give empty brackets.
    const std::pair<json::Value, std::string> cases[] = {
        {entry("url", sixty), "WebFetch(" + sixty.substr(0, 40) + "\xE2\x80\xA6)"},
        {parse(R"({"n":1,"path":"p","q":"later"})"), "WebFetch(p)"},
        {parse(R"({"n":1})"), "WebFetch()"},
        {parse(R"(["a"])"), "WebFetch()"},
        {entry("s", std::string(40, 'k')), "WebFetch(" + std::string(40, 'k') + ")"},
        {entry("s", accents), "WebFetch(" + accents.substr(0, 39) + "\xE2\x80\xA6)"},
    };
    for (const auto& [arguments, label] : cases)
        EXPECT_EQ(prefetch_label("WebFetch", arguments), label) << json::write(arguments);
}

TEST(SpeculationStep, LateResultsReachThePipelineAtTheNextStepOnly) {
    auto enrichment = switched_on();
    // With no time to wait, the step returns while both tasks are pending, so there is nothing to
    // name in a note.
    enrichment.prefetch_timeout_ms = 0;
    Harness h(enrichment);
    h.dispatcher->scripts[R"(Read{"file_path":"a.txt"})"].text = body('a');
    h.dispatcher->scripts[R"(Read{"file_path":"b.txt"})"].text = body('b');
    log::Capture capture;
    EXPECT_EQ(h.step("Glob", json::Value("a.txt\nb.txt")), "");
    EXPECT_EQ(speculation_events(capture, log::Level::Debug),
              (std::vector<std::string>{"prefetch_timeout_ms reached with 2 tasks still pending"}));
    // Checked before the context runs again: the tasks have not finished, so the pipeline has
    // nothing from them yet.
    EXPECT_EQ(h.cached(), 0u);
    h.io.restart();
    // Runs whatever is ready without blocking. Both scripts answer at once, so the two tasks
    // finish here, outside any step.
    h.io.poll();
    // The next step reaps them: into the pipeline, with no note, count or event.
    const auto before = h.session->enrichment_stats();
    log::Capture later;
    // This result leads to no prefetch of its own, so a note, count or event could come only from
    // the late results.
    EXPECT_EQ(h.step("Bash", json::Value("ok")), "");
    EXPECT_EQ(h.cached(), 2u);
    EXPECT_EQ(h.session->enrichment_stats(), before);
    EXPECT_TRUE(later.events("tavrel_mcp::speculation").empty());
    // Nobody was told about them, so they answer no call.
    EXPECT_EQ(h.speculator->kept_results(), 0u);
}

TEST(SpeculationStep, FailedPrefetchesAreCountedAndNeverShown) {
    Harness h;
    h.dispatcher->scripts[R"(Read{"file_path":"a.txt"})"].error = DispatcherError::io("boom");
    log::Capture capture;
    EXPECT_EQ(h.step("Glob", json::Value("a.txt\nb.txt")), note_of("Read(b.txt)"));
    EXPECT_EQ(speculation_events(capture, log::Level::Warn),
              (std::vector<std::string>{"prefetch failed for Read: dispatcher I/O: boom"}));
    // Only a.txt counts as wasted; the Read of b.txt succeeded and was shown.
    EXPECT_EQ(h.session->enrichment_stats().prefetch_wasted, 1u);

    // A task that throws is a failure of an unknown tool; nothing done leaves no note at all.
    Harness t;
    t.dispatcher->scripts[R"(Read{"file_path":"a.txt"})"].throws = true;
    t.dispatcher->scripts[R"(Read{"file_path":"b.txt"})"].error = DispatcherError::timed_out();
    log::Capture thrown;
    EXPECT_EQ(t.step("Glob", json::Value("a.txt\nb.txt")), "");
    EXPECT_EQ(
        speculation_events(thrown, log::Level::Warn),
        (std::vector<std::string>{"prefetch task panicked or was cancelled: exploded",
                                  "prefetch failed for <unknown>: dispatcher I/O: exploded",
                                  "prefetch failed for Read: dispatcher timed out (host-level)"}));
    // Three warnings but two wasted prefetches: the throwing task logs twice, once for the
    // exception and once as a failed prefetch, yet it is counted once.
    EXPECT_EQ(t.session->enrichment_stats().prefetch_wasted, 2u);
    EXPECT_EQ(t.speculator->kept_results(), 0u);
}

TEST(SpeculationStep, TheSessionsEndCancelsWhatStillRuns) {
    auto enrichment = switched_on();
    // Long enough for b.txt, which answers at once, and short enough that the step soon gives up
    // on the hanging a.txt.
    enrichment.prefetch_timeout_ms = 20;
    Harness h(enrichment);
    h.dispatcher->scripts[R"(Read{"file_path":"a.txt"})"].hang = true;
    log::Capture capture;
    EXPECT_EQ(h.step("Glob", json::Value("a.txt\nb.txt")), note_of("Read(b.txt)"));
    EXPECT_EQ(speculation_events(capture, log::Level::Debug),
              (std::vector<std::string>{"prefetch_timeout_ms reached with 1 tasks still pending"}));
    h.speculator->stop();
    // Nothing is left waiting: the hanging call was cancelled, and its end went unreported.
    h.io.restart();
    // Returns only when no work is left, so a call that stop had not cancelled would hold the test
    // here for an hour.
    h.io.run();
    EXPECT_EQ(h.dispatcher->cancelled, 1);
    EXPECT_EQ(h.speculator->pending_tasks(), 0u);
    // b.txt had finished and was named in the note, yet its result is gone as well: stopping
    // leaves no kept answer behind.
    EXPECT_EQ(h.speculator->kept_results(), 0u);
    EXPECT_TRUE(speculation_events(capture, log::Level::Warn).empty());
    // A stopped speculator starts nothing.
    EXPECT_EQ(h.step("Glob", json::Value("c.txt")), "");
    // Still the two calls of the first step; c.txt was not dispatched.
    EXPECT_EQ(h.dispatcher->calls.size(), 2u);
}

TEST(SpeculationStep, ATaskTheSessionsEndOvertookNeverDispatches) {
    Harness h;
    h.speculator->start_task({"Read", parse(R"({"file_path":"a.txt"})"), std::nullopt, 1});
    // The context has not run since the task was started, so the stop comes before the task's
    // first turn.
    h.speculator->stop();
    h.io.run();
    EXPECT_TRUE(h.dispatcher->calls.empty());
    EXPECT_EQ(h.speculator->pending_tasks(), 0u);
}

TEST(PrefetchTask, GivesItsHostSlotBackWhateverTheAnswer) {
    struct Case {
        const char* name;
        bool respect;
        std::optional<std::string> host;
        // The same map type as the slots' own, so a case can be assigned to them and compared with
        // them as a whole.
        std::map<std::string, std::uint32_t, std::less<>> before;
        int tasks;
        std::map<std::string, std::uint32_t, std::less<>> after;
    };
    // A count that reaches zero loses its entry, so an idle host leaves nothing behind, and two
    // tasks take 3 down to 1. A host without an entry is left alone: no entry is created and
    // nothing is counted below zero.
    const Case cases[] = {
        {"last slot", true, "h", {{"h", 1}}, 1, {}},
        {"two of three", true, "h", {{"h", 3}}, 2, {{"h", 1}}},
        {"hosts ignored", false, "h", {{"h", 1}}, 1, {{"h", 1}}},
        {"no entry", true, "h", {{"g", 2}}, 1, {{"g", 2}}},
        {"no host", true, std::nullopt, {{"h", 1}}, 1, {{"h", 1}}},
    };
    for (const auto& c : cases) {
        Harness h;
        // Every task in the table fails, which shows that the slot comes back after an error and
        // not only after a result.
        h.dispatcher->scripts[R"(fetch{})"].error = DispatcherError::timed_out();
        auto slots = std::make_shared<HostSlots>();
        slots->in_flight = c.before;
        for (int i = 0; i < c.tasks; ++i) {
            // The task is run directly, without a speculator. Counting the slot in is the caller's
            // part, and the table's starting counts take its place.
            PrefetchOutcome outcome = h.run(run_prefetch_task(
                h.dispatcher, "fetch", json::Value(json::Object{}), c.host, c.respect, slots, 7));
            const auto* failed = std::get_if<PrefetchFailed>(&outcome);
            ASSERT_NE(failed, nullptr) << c.name;
            EXPECT_EQ(failed->error.to_string(), "dispatcher timed out (host-level)");
        }
        EXPECT_EQ(slots->in_flight, c.after) << c.name;
    }
    // A result: done, with the arguments and the predicted cost.
    Harness h;
    // No host is given, so the task has no slot to return and manages with a null pointer for the
    // slots.
    PrefetchOutcome outcome = h.run(run_prefetch_task(h.dispatcher, "fetch", parse(R"({"id":1})"),
                                                      std::nullopt, true, nullptr, 7));
    const auto* done = std::get_if<PrefetchDone>(&outcome);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text, R"(result of fetch{"id":1})");
    EXPECT_EQ(json::write(done->arguments), R"({"id":1})");
    EXPECT_EQ(done->predicted_cost_tokens, 7u);
}

TEST(KeptResults, EachAnswersOneExactCallAndTheirSizeIsBounded) {
    Harness h;
    Speculator& s = *h.speculator;
    const json::Value ab = parse(R"({"a":1,"b":2})");
    s.keep_result({"t", "text", ab, 0});
    const json::Value ba = parse(R"({"b":2,"a":1})");
    // The same members in another order are a different call: arguments match only in the order
    // they were kept in.
    EXPECT_EQ(s.take_result("t", &ba), std::nullopt);
    EXPECT_EQ(s.take_result("u", &ab), std::nullopt);
    // A call without arguments does not match a result kept with some. None of these misses uses
    // the result up, as the exact call below still finds it.
    EXPECT_EQ(s.take_result("t", nullptr), std::nullopt);
    EXPECT_EQ(s.take_result("t", &ab), "text");
    // Taking a result removes it, so a repeated call has to run for real.
    EXPECT_EQ(s.take_result("t", &ab), std::nullopt);

    // In count: the oldest goes first.
    for (int i = 0; i <= static_cast<int>(Speculator::k_max_kept_results); ++i)
        s.keep_result({"t", "r" + std::to_string(i), json::Value(i), 0});
    EXPECT_EQ(s.kept_results(), Speculator::k_max_kept_results);
    const json::Value first(0);
    const json::Value second(1);
    EXPECT_EQ(s.take_result("t", &first), std::nullopt);
    EXPECT_EQ(s.take_result("t", &second), "r1");
    // Empties the store, so that results left from the count check take no share of the byte bound
    // tested next.
    s.drop_results();
    EXPECT_EQ(s.kept_results(), 0u);

    // In bytes: five results of a quarter of the bound each keep four; one above it is never
    // kept.
    const std::string quarter(Speculator::k_max_kept_bytes / 4, 'q');
    // Four quarters fit within the bound; the fifth would pass it, so the oldest, with argument 0,
    // goes.
    for (int i = 0; i < 5; ++i)
        s.keep_result({"big", quarter, json::Value(i), 0});
    EXPECT_EQ(s.kept_results(), 4u);
    EXPECT_EQ(s.take_result("big", &first), std::nullopt);
    s.drop_results();
    // One byte over the bound. Dropping older results could not make room for it, so it is refused
    // even by an empty store.
    s.keep_result({"huge", std::string(Speculator::k_max_kept_bytes + 1, 'h'), first, 0});
    EXPECT_EQ(s.kept_results(), 0u);
}

// tools/call with a provider that answers every tool with `reply`, and speculation on.
struct Server {
    // Keeps a reference to the harness, which must outlive it, and shares the harness's session
    // and speculator, so a test sees the effects of a call through either object.
    explicit Server(Harness& h) : harness(h) {
        registry.add_provider("default", std::make_shared<testing::FakeProvider>("github"));
        executor = std::make_shared<testing::ScriptedExecutor>();
        // The reply is read when the tool runs, not here, so a test can change it between calls.
        // The callback holds this object's address, so the server has to stay where it was built.
        executor->answer(
            "github", [this]() -> core::Result<RenderedOutput> { return RenderedOutput(reply); });
        registry.local_executor = executor;
        registry.pipeline = h.session;
        registry.layered_session = h.session;
        registry.speculator = h.speculator;
    }

    // The result's text and error flag.
    std::pair<std::string, bool> call(int id, const std::string& tool, const char* arguments) {
        // The request is put together as text: the arguments must already be JSON, and the tool's
        // name must need no escaping.
        const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                 R"(,"method":"tools/call","params":{"name":")" + tool +
                                 R"(","arguments":)" + arguments + "}}";
        auto request = parse_request(line);
        EXPECT_TRUE(request) << line;
        const json::Value response =
            to_json_value(harness.run(handle_request(registry, std::move(*request))));
        const json::Value* result = response.find("result");
        // A protocol error has no result. Returning the whole response as the text makes the
        // failed comparison show what came back.
        if (result == nullptr)
            return {"(no result) " + json::write(response), true};
        // A missing flag means success, and only the first content item is read, so the note must
        // be part of the same text as the tool's output.
        const json::Value* flag = result->find("isError");
        return {result->find("content")->as_array().at(0).find("text")->as_string(),
                flag != nullptr && flag->as_bool()};
    }

    // Goes through the written form, so the tests check what a client would receive and not the
    // response object.
    static json::Value to_json_value(const JsonRpcResponse& response) {
        return *json::parse(write_json(response));
    }

    Harness& harness;
    ContextRegistry registry;
    std::shared_ptr<testing::ScriptedExecutor> executor;
    std::string reply;
};

TEST(SpeculatingToolsCall, AFollowUpIsAnsweredFromItsPrefetchOnceThenAsThePipelineSays) {
    Harness h;
    const std::string read_a(300, 'A');
    h.dispatcher->scripts[R"(Read{"file_path":"a.txt"})"].text = read_a;
    Server server(h);
    server.reply = "a.txt\nb.txt";
    // The note is appended to the Glob text. The two Reads went to the dispatcher, so the executor
    // has been asked only once, for the Glob itself.
    EXPECT_EQ(server.call(1, "Glob", R"({"pattern":"*.txt"})"),
              std::make_pair("a.txt\nb.txt" + note_of("Read(a.txt), Read(b.txt)"), false));
    EXPECT_EQ(server.executor->asked().size(), 1u);

    // Served from the prefetch, without running the tool.
    server.reply = "changed since";
    // The tool would now say something else, so getting the older text proves that the answer came
    // from the prefetch.
    EXPECT_EQ(server.call(2, "Read", R"({"file_path":"a.txt"})"), std::make_pair(read_a, false));
    EXPECT_EQ(server.executor->asked().size(), 1u);
    EXPECT_EQ(h.session->enrichment_stats().inference_calls_saved_prefetch, 1u);
    // Only once: the same call again runs, and the pipeline refers to the answer it delivered.
    server.reply = read_a;
    // The reference points to the second call: a text served from a prefetch counts as delivered,
    // so the identical answer of the third call is replaced by a pointer to it.
    EXPECT_EQ(server.call(3, "Read", R"({"file_path":"a.txt"})"),
              std::make_pair("> [ref: " + pipeline::short_sha256_hex("req_2") +
                                 R"(, byte-identical to Read {"file_path":"a.txt"}; )" +
                                 std::string(pipeline::k_ref_recovery) + "]",
                             false));
    EXPECT_EQ(server.executor->asked().size(), 2u);

    // A call that may change things makes the other prefetch stale.
    server.reply = "edited";
    (void)server.call(4, "Edit", R"({"file_path":"b.txt"})");
    server.reply = "b as it is now";
    EXPECT_EQ(server.call(5, "Read", R"({"file_path":"b.txt"})"),
              std::make_pair(std::string("b as it is now"), false));
    h.speculator->stop();
}

TEST(SpeculatingToolsCall, FailedPrefetchesLeaveTheResultAsItWas) {
    Harness h;
    h.dispatcher->scripts[R"(Read{"file_path":"a.txt"})"].error = DispatcherError::rejected("no");
    h.dispatcher->scripts[R"(Read{"file_path":"b.txt"})"].throws = true;
    Server server(h);
    server.reply = "a.txt\nb.txt";
    // One prefetch is refused and the other throws, and neither changes the Glob answer: no note
    // is added and the error flag stays false.
    EXPECT_EQ(server.call(1, "Glob", R"({"pattern":"*"})"),
              std::make_pair(std::string("a.txt\nb.txt"), false));
    server.reply = "read for real";
    // A failed prefetch keeps nothing to answer with, so this Read reaches the tool.
    EXPECT_EQ(server.call(2, "Read", R"({"file_path":"a.txt"})"),
              std::make_pair(std::string("read for real"), false));
}

} // namespace
} // namespace speculation_test
} // namespace tavrel::mcp
