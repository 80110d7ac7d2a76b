// Effects held until a delivery decides them.
#include "core/pending.hpp"

#include <utility>

namespace tavrel::core {

PendingEffects::PendingEffects(std::function<void()> commit, std::function<void()> drop) {
    m_effects.push_back({std::move(commit), std::move(drop)});
}

PendingEffects::PendingEffects(PendingEffects&& other) noexcept
    : m_effects(std::exchange(other.m_effects, {})) {}

PendingEffects& PendingEffects::operator=(PendingEffects&& other) noexcept {
    if (this != &other) {
        drop();
        m_effects = std::exchange(other.m_effects, {});
    }
    return *this;
}

PendingEffects::~PendingEffects() {
    drop();
}

void PendingEffects::add(PendingEffects other) {
    for (auto& effect : other.m_effects)
        m_effects.push_back(std::move(effect));
    other.m_effects.clear();
}

void PendingEffects::commit() {
    // Taken first: a commit that adds effects or commits again finds nothing left to run.
    std::vector<Effect> effects = std::exchange(m_effects, {});
    for (auto& effect : effects)
        if (effect.commit)
            effect.commit();
}

void PendingEffects::drop() {
    std::vector<Effect> effects = std::exchange(m_effects, {});
    for (auto it = effects.rbegin(); it != effects.rend(); ++it)
        if (it->drop)
            it->drop();
}

} // namespace tavrel::core
