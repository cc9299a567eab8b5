// Registration of the host's output routines into the fixed slot layout.
#include "filter/routine_slots.h"

extern "C" {

// One routine, four names. Where a routine cannot be replaced at load time
// (Windows), GCC finds that the no-op cannot throw and would have its other
// names declared so, which the header's declarations do not allow.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"
#endif
void SODummy(void) {}
void VwStreamReadRecord(void) __attribute__((alias("SODummy")));
void VwGetSectionDataFunc(void) __attribute__((alias("SODummy")));
void VwSetSectionDataFunc(void) __attribute__((alias("SODummy")));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void VwSetSoRtn(uint16_t id, VwRoutine routine, FilterInstance *inst) {
    if (routine == nullptr) routine = &SODummy;
    int slot = SlotOfRoutineId(id);
    if (slot == NoSlot) return;
    inst->routines[slot] = routine;
    if (id == SharedSlotRoutineId) inst->routines[SharedSlot] = routine;
}

}  // extern "C"

namespace {
struct DefaultSlots {
    bool reached[RoutineSlotCount];
};

constexpr DefaultSlots MakeDefaultSlots() {
    DefaultSlots slots{};
    for (size_t slot = 0; slot < RoutineSlotCount; ++slot)
        slots.reached[slot] = SlotReachedById(static_cast<int>(slot));
    return slots;
}

constexpr DefaultSlots DefaultSlotMap = MakeDefaultSlots();
}  // namespace

void InstallDefaultRoutines(FilterInstance *inst) {
    for (size_t slot = 0; slot < RoutineSlotCount; ++slot)
        if (DefaultSlotMap.reached[slot]) inst->routines[slot] = &SODummy;
}
