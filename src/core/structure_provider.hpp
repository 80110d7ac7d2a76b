// The operations only Jira has: the Structure add-on's forests and the sprints of its agile
// boards, each an interface of its own beside Provider (core/provider.hpp), so the general one
// carries nothing a tracker without them must answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/listing.hpp"
#include "core/result.hpp"

namespace tavrel::core {

class Provider;

// core/structure.hpp
struct Structure;
struct CreateStructureInput;
struct ForestOptions;
struct StructureForest;
struct AddStructureRowsInput;
struct MoveStructureRowsInput;
struct ForestChange;
struct StructureValuesInput;
struct StructureValues;
struct StructureView;
struct SaveStructureViewInput;
struct StructureGenerator;
struct AddStructureGeneratorInput;
struct SyncStructureGeneratorInput;
struct UpdateStructureAutomationInput;
// core/sprint.hpp
enum class SprintState : std::uint8_t;
struct Sprint;
struct AssignToSprintInput;

// Operations take the object as const, as Provider's do.
class StructureProvider {
  public:
    virtual ~StructureProvider() = default;

    virtual AsyncResult<ProviderResult<Structure>> get_structures() const = 0;
    virtual AsyncResult<StructureForest> get_structure_forest(std::uint64_t structure_id,
                                                              ForestOptions options) const = 0;
    virtual AsyncResult<ForestChange> add_structure_rows(std::uint64_t structure_id,
                                                         AddStructureRowsInput input) const = 0;
    virtual AsyncResult<ForestChange> move_structure_rows(std::uint64_t structure_id,
                                                          MoveStructureRowsInput input) const = 0;
    virtual AsyncResult<void> remove_structure_row(std::uint64_t structure_id,
                                                   std::uint64_t row_id) const = 0;
    virtual AsyncResult<StructureValues> get_structure_values(StructureValuesInput input) const = 0;
    virtual AsyncResult<std::vector<StructureView>>
    get_structure_views(std::uint64_t structure_id, std::optional<std::uint64_t> view_id) const = 0;
    virtual AsyncResult<StructureView> save_structure_view(SaveStructureViewInput input) const = 0;
    virtual AsyncResult<Structure> create_structure(CreateStructureInput input) const = 0;
    virtual AsyncResult<ProviderResult<StructureGenerator>>
    get_structure_generators(std::uint64_t structure_id) const = 0;
    virtual AsyncResult<StructureGenerator>
    add_structure_generator(AddStructureGeneratorInput input) const = 0;
    virtual AsyncResult<void> sync_structure_generator(SyncStructureGeneratorInput input) const = 0;
    virtual AsyncResult<void> delete_structure(std::uint64_t structure_id) const = 0;
    virtual AsyncResult<void>
    update_structure_automation(UpdateStructureAutomationInput input) const = 0;
    virtual AsyncResult<void> trigger_structure_automation(std::uint64_t structure_id) const = 0;
};

class SprintProvider {
  public:
    virtual ~SprintProvider() = default;

    virtual AsyncResult<ProviderResult<Sprint>>
    get_board_sprints(std::uint64_t board_id, std::optional<SprintState> state) const = 0;
    virtual AsyncResult<void> assign_to_sprint(AssignToSprintInput input) const = 0;
};

// The provider's Structure (or sprint) side. A provider without it answers `operation` as it
// answers any operation it leaves out: ProviderUnsupported, naming itself and the operation.
[[nodiscard]] Result<const StructureProvider*> structure_side(const Provider& provider,
                                                              std::string_view operation);
[[nodiscard]] Result<const SprintProvider*> sprint_side(const Provider& provider,
                                                        std::string_view operation);

} // namespace tavrel::core
