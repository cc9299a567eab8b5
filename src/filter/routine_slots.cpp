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
    // The filter tests these slots for null alone, so that a host that does
    // not ask pays one test per markup or per read: the no-op is stored as null.
    if (id == VW_REPORT_MARKUP || id == VW_EMIT_TEXT_RUN) {
        inst->routines[id == VW_REPORT_MARKUP ? VW_REPORT_MARKUP_SLOT : VW_EMIT_TEXT_RUN_SLOT] =
            routine == &SODummy ? nullptr : routine;
        return;
    }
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
    // A host that resets its instance registers anew: what it asked for
    // beyond the 150 ids is forgotten too.
    inst->routines[VW_REPORT_MARKUP_SLOT] = nullptr;
    inst->routines[VW_EMIT_TEXT_RUN_SLOT] = nullptr;
}
