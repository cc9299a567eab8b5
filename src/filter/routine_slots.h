// Where each routine id lives among the instance's 150 slots. The order is a
// contract beyond the filter: the metadata library finds routines by slot.
#pragma once

#include <array>
#include <cstdint>

#include "filter/instance.h"

// One row of the layout: ids firstId..firstId+length-1 in slots firstSlot.. in rising order.
struct SlotRange {
    uint16_t firstSlot;
    uint16_t firstId;
    uint16_t length;
};

// Rows must not overlap in ids, since the lookup takes the first row that fits. Id 18 falls in the
// row {10, 5, 22} and so lives in slot 10 + (18 - 5) = 23.
inline constexpr std::array<SlotRange, 31> SlotLayout{{
    {0, 1, 1},      {1, 138, 2},   {3, 129, 1},   {4, 146, 1},   {5, 131, 2},   {7, 2, 2},
    {9, 4, 1},      {10, 5, 22},   {32, 135, 2},  {34, 27, 4},   {38, 113, 1},  {39, 109, 4},
    {43, 31, 5},    {48, 104, 1},  {49, 36, 34},  {83, 122, 1},  {84, 70, 6},   {90, 114, 1},
    {91, 76, 28},   {119, 105, 4}, {123, 115, 4}, {129, 121, 1}, {130, 123, 6}, {136, 130, 1},
    {137, 133, 2},  {139, 137, 1}, {140, 140, 1}, {141, 143, 1}, {142, 141, 2}, {144, 144, 2},
    {146, 147, 4},
}};

// Negative, so it can't be mistaken for a slot; test for it before indexing routines.
inline constexpr int NoSlot = -1;
// Id 121 is also written to the slot of id 4.
inline constexpr uint16_t SharedSlotRoutineId = 121;
// Id 4's own slot: whichever of ids 4 and 121 is registered last holds it, while id 121 also keeps
// slot 129.
inline constexpr int SharedSlot = 9;

[[nodiscard]] constexpr int SlotOfRoutineId(uint32_t id) {
    for (const SlotRange &range : SlotLayout) {
        if (range.length != 0 && id >= range.firstId && id < range.firstId + range.length)
            return range.firstSlot + static_cast<int>(id - range.firstId);
    }
    return NoSlot;
}

// The slots that some id reaches: every slot but 127 and 128.
[[nodiscard]] constexpr bool SlotReachedById(int slot) {
    // Searches the ids backwards for the slot. The cost falls on compilation where the result is
    // constexpr, as in the default slot map.
    for (uint32_t id = VW_ROUTINE_ID_MIN; id <= VW_ROUTINE_ID_MAX; ++id)
        if (SlotOfRoutineId(id) == slot) return true;
    return false;
}

// Spot checks that pin the layout: an edited row that shifts a slot stops the build instead of
// handing the metadata library another routine.
static_assert(SlotOfRoutineId(1) == 0);
static_assert(SlotOfRoutineId(2) == 7);
static_assert(SlotOfRoutineId(4) == 9);
static_assert(SlotOfRoutineId(5) == 10);
static_assert(SlotOfRoutineId(18) == 23);
static_assert(SlotOfRoutineId(20) == 25);
static_assert(SlotOfRoutineId(49) == 62);
static_assert(SlotOfRoutineId(50) == 63);
static_assert(SlotOfRoutineId(51) == 64);
static_assert(SlotOfRoutineId(88) == 103);
static_assert(SlotOfRoutineId(90) == 105);
static_assert(SlotOfRoutineId(96) == 111);
static_assert(SlotOfRoutineId(104) == 48);
static_assert(SlotOfRoutineId(119) == NoSlot);
static_assert(SlotOfRoutineId(120) == NoSlot);
static_assert(SlotOfRoutineId(121) == 129);
static_assert(SlotOfRoutineId(123) == 130);
static_assert(SlotOfRoutineId(129) == 3);
static_assert(SlotOfRoutineId(142) == 143);
static_assert(SlotOfRoutineId(147) == 146);
static_assert(SlotOfRoutineId(148) == 147);
static_assert(SlotOfRoutineId(150) == 149);
static_assert(SlotOfRoutineId(0) == NoSlot && SlotOfRoutineId(151) == NoSlot);
static_assert(!SlotReachedById(127) && !SlotReachedById(128) && SlotReachedById(126));
// If an ordinary id reached either slot, registering it would overwrite the markup or text-run
// routine.
static_assert(!SlotReachedById(VW_REPORT_MARKUP_SLOT) && !SlotReachedById(VW_EMIT_TEXT_RUN_SLOT));
static_assert(SlotOfRoutineId(VW_REPORT_MARKUP) == NoSlot && SlotOfRoutineId(VW_EMIT_TEXT_RUN) == NoSlot);

[[nodiscard]] constexpr bool EachSlotHoldsOneId() {
    // Zero marks a free slot, which works because id 0 has no slot and is never stored.
    std::array<int, RoutineSlotCount> owners{};
    for (uint32_t id = VW_ROUTINE_ID_MIN; id <= VW_ROUTINE_ID_MAX; ++id) {
        int slot = SlotOfRoutineId(id);
        if (slot == NoSlot) continue;
        if (slot < 0 || slot >= static_cast<int>(RoutineSlotCount) || owners[slot] != 0) return false;
        owners[slot] = static_cast<int>(id);
    }
    int reached = 0;
    for (int owner : owners) reached += owner != 0;
    // 150 ids less 119 and 120, which have no slot.
    return reached == 148;
}
static_assert(EachSlotHoldsOneId());

// Drops the routines registered so far, so it must run before the host's VwSetSoRtn calls.
void InstallDefaultRoutines(FilterInstance *inst);
