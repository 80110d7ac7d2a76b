// One step of a call spread over a few threads: a long step whose items stand apart (counting
// the texts of a long list) runs on the calling thread and on helper threads at once, or on the
// helpers alone while the calling thread goes on with what follows.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tavrel::core {

// The most threads spread() runs on, the calling one among them: at most 8, and fewer than the
// machine's hardware threads, so that one is always left for the loop's thread; 1 on a machine
// of two.
[[nodiscard]] unsigned spread_threads();

// Runs work(i) once for each i in [0, count), on the calling thread and on up to `threads` - 1
// (and spread_threads() - 1) helper threads kept for it (started on first use; never the loop's
// thread), the items taken in the order of i, and returns once every work(i) begun has ended.
// Each helper works under the calling thread's stop (call_stopped reads the same flag there),
// and no item is begun once it is set. The calling thread takes items too, so that the work
// ends whether or not a helper is free. What a work(i) throws ends that item alone and goes no
// further: spread work only prepares (a count kept ahead), and whoever needs an item's result
// does without it, so that a failed item costs time, never a result.
void spread(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

// The same step on the helpers alone, up to `helpers` of them (and spread_threads() - 1), while
// the thread that made it goes on: it takes no item itself, and an item no helper came for is
// left undone. Its end (finish, or its destructor) begins no more items and returns once every
// helper inside has left, so that `work` and what it refers to need live only as long as the
// step. The stop is the one of the thread that made it.
class SpreadStep {
  public:
    SpreadStep(std::size_t count, unsigned helpers, std::function<void(std::size_t)> work);
    ~SpreadStep();
    SpreadStep(const SpreadStep&) = delete;
    SpreadStep& operator=(const SpreadStep&) = delete;

    void finish();

  private:
    friend void spread(std::size_t count, unsigned threads,
                       const std::function<void(std::size_t)>& work);
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tavrel::core
