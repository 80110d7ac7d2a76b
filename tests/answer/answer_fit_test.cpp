// Fitting an answer to its budget for a call that is stopped meanwhile: the search ends at its
// next rendering rather than after the last, and says why.
#include "answer/answer_fit.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/call_stop.hpp"

namespace tavrel::answer {
namespace answer_fit_test {
namespace {

using Positions = std::vector<std::uint64_t>;

// Each search over 10,000 items of 100 bytes within 5,000 bytes, the call stopped while its
// third rendering is made: no rendering follows it.
TEST(AnswerFit, AStoppedCallEndsTheSearchAtItsNextRendering) {
    // Gives the three searches one signature, so the loop below can drive them with the same
    // counting renderer. The number returned on success only fills the type, since a stopped
    // search has to fail.
    struct Case {
        const char* name;
        std::function<core::Result<std::size_t>(
            const std::function<core::Result<std::string>(const Positions&)>& render)>
            search;
    };
    // At 100 bytes an item, 50 items make exactly 5,000 bytes and fit, while 51 do not; the full
    // 10,000 items are 200 times too large.
    const auto fits = [](const std::string& text) { return text.size() <= 5000; };
    Positions ranked(10000);
    for (std::uint64_t i = 0; i < ranked.size(); ++i)
        ranked[i] = i;
    const Case cases[] = {
        {"ranked items from one",
         [&](const auto& render) -> core::Result<std::size_t> {
             auto fitted = fit_ranked_items(
                 ranked, render, fits, [](const std::string& text) { return text; },
                 FitStart::one_item);
             if (!fitted)
                 return core::fail(std::move(fitted).error());
             return fitted->positions.size();
         }},
        {"ranked items from the whole list",
         [&](const auto& render) -> core::Result<std::size_t> {
             auto fitted = fit_ranked_items(ranked, render, fits,
                                            [](const std::string& text) { return text; });
             if (!fitted)
                 return core::fail(std::move(fitted).error());
             return fitted->positions.size();
         }},
        {"the chunks after the first",
         [&](const auto& render) -> core::Result<std::size_t> {
             // The callback answers whether a chunk fits instead of handing over its text, so a
             // rendering error is passed on as an error; as a plain false it would read as a chunk
             // too large.
             auto planned = plan_fitted_chunks(
                 10000, {0}, 10000, 1, [&](const Positions& positions) -> core::Result<bool> {
                     auto text = render(positions);
                     if (!text)
                         return core::fail(std::move(text).error());
                     return fits(*text);
                 });
             if (!planned)
                 return core::fail(std::move(planned).error());
             return planned->size();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, and declared before the scope that takes its address, so the flag
        // outlives the scope.
        std::atomic<bool> stop{false};
        const core::CallStopScope scope(&stop);
        int renders = 0;
        const auto render = [&](const Positions& positions) -> core::Result<std::string> {
            // The third rendering raises the flag and still returns its text normally, so the
            // failure has to come from the search noticing the stop.
            if (++renders == 3)
                stop.store(true);
            return std::string(100 * positions.size(), 'x');
        };
        auto searched = c.search(render);
        ASSERT_FALSE(searched);
        EXPECT_EQ(searched.error().to_string(), core::call_stopped_error().to_string());
        // Three shows both sides: the search reached the rendering that raised the flag, and made
        // no fourth.
        EXPECT_EQ(renders, 3);
    }
}

} // namespace
} // namespace answer_fit_test
} // namespace tavrel::answer
