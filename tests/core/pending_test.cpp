// Effects held until a delivery decides them: committed in order, dropped newest first, each at
// most once, dropped when nobody decides.
#include "core/pending.hpp"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace pending_test {
namespace {

using tavrel::core::PendingEffects;

// Two effects that note their commits and drops in `log`.
PendingEffects two(std::string& log) {
    PendingEffects effects([&log] { log += "commit a; "; }, [&log] { log += "drop a; "; });
    effects.add(PendingEffects([&log] { log += "commit b; "; }, [&log] { log += "drop b; "; }));
    return effects;
}

TEST(PendingEffects, OneDeliveryDecidesThemOnce) {
    struct Case {
        const char* name;
        void (*decide)(PendingEffects&);
        const char* log;
    };
    const Case cases[] = {
        {"committed", [](PendingEffects& e) { e.commit(); }, "commit a; commit b; "},
        {"dropped", [](PendingEffects& e) { e.drop(); }, "drop b; drop a; "},
        {"left", [](PendingEffects&) {}, "drop b; drop a; "},
        {"committed, then dropped",
         [](PendingEffects& e) {
             e.commit();
             e.drop();
         },
         "commit a; commit b; "},
        {"replaced", [](PendingEffects& e) { e = PendingEffects(); }, "drop b; drop a; "},
        {"moved away and committed",
         [](PendingEffects& e) {
             PendingEffects taken = std::move(e);
             taken.commit();
         },
         "commit a; commit b; "},
    };
    for (const Case& c : cases) {
        std::string log;
        {
            PendingEffects effects = two(log);
            c.decide(effects);
        }
        EXPECT_EQ(log, c.log) << c.name;
    }
}

} // namespace
} // namespace pending_test
