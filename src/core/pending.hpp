// What an operation changes once its outcome is known to have reached its receiver: held until
// then, committed by the code that delivers the outcome, dropped when it is not delivered.
#pragma once

#include <functional>
#include <vector>

namespace tavrel::core {

// Effects that wait on a delivery, in the order they were added. Each is a commit and, where its
// preparation left something behind, a drop that takes it away again. `commit` runs the commits
// in order and `drop` the drops newest first, each at most once; effects that are destroyed
// without either are dropped. Move-only, so that one delivery decides them.
class PendingEffects {
  public:
    PendingEffects() = default;
    explicit PendingEffects(std::function<void()> commit, std::function<void()> drop = {});
    PendingEffects(PendingEffects&& other) noexcept;
    // Drops what this held, then takes the other's.
    PendingEffects& operator=(PendingEffects&& other) noexcept;
    PendingEffects(const PendingEffects&) = delete;
    PendingEffects& operator=(const PendingEffects&) = delete;
    ~PendingEffects();

    // Appends the other's effects after these; the other is left empty.
    void add(PendingEffects other);
    void commit();
    void drop();
    [[nodiscard]] bool empty() const { return m_effects.empty(); }

  private:
    struct Effect {
        std::function<void()> commit;
        std::function<void()> drop;
    };
    std::vector<Effect> m_effects;
};

} // namespace tavrel::core
