// One typed call per host routine the filter calls. Each passes the routine's
// own arguments, then user1 and user2. A slot that holds null or the no-op is
// not called: the no-op does nothing, and a slot left null (a host that
// skipped VwLocalUp) must not crash the filter.
#pragma once

#include <cstdint>

#include "filter/instance.h"
#include "filter/routine_slots.h"

namespace host {

template <typename Proc, uint32_t Id>
[[nodiscard]] inline Proc Routine(const FilterInstance *inst) {
    constexpr int slot = SlotOfRoutineId(Id);
    static_assert(slot != NoSlot);
    VwRoutine routine = inst->routines[slot];
    if (routine == nullptr || routine == &SODummy) return nullptr;
    return reinterpret_cast<Proc>(routine);
}

inline void EmitChar(const FilterInstance *inst, uint16_t ch) {
    if (auto proc = Routine<VwEmitCharProc, VW_EMIT_CHAR>(inst)) proc(ch, inst->user1, inst->user2);
}

inline void EmitSpecialChar(const FilterInstance *inst, uint16_t code) {
    if (auto proc = Routine<VwEmitSpecialCharProc, VW_EMIT_SPECIAL_CHAR>(inst))
        proc(code, inst->user1, inst->user2);
}

// Nonzero asks the read to stop. A missing break routine cannot answer, so it
// counts as a stop request: otherwise the end of the data would never end a read.
inline constexpr uint16_t MissingBreakAnswer = 1;

[[nodiscard]] inline uint16_t EmitBreak(const FilterInstance *inst, uint16_t kind) {
    if (auto proc = Routine<VwEmitBreakProc, VW_EMIT_BREAK>(inst))
        return proc(kind, 0, inst->user1, inst->user2);
    return MissingBreakAnswer;
}

inline void StartSection(const FilterInstance *inst) {
    if (auto proc = Routine<VwStartSectionProc, VW_START_SECTION>(inst)) proc(0, 0, 0, inst->user1, inst->user2);
}

inline void ReportCode(const FilterInstance *inst, uint16_t code) {
    if (auto proc = Routine<VwReportCodeProc, VW_REPORT_CODE>(inst)) proc(code, inst->user1, inst->user2);
}

inline void StartProperties(const FilterInstance *inst) {
    if (auto proc = Routine<VwStartPropertiesProc, VW_START_PROPERTIES>(inst))
        proc(VW_PROPERTIES_A, VW_PROPERTIES_B, 0, inst->user1, inst->user2);
}

inline void EndProperties(const FilterInstance *inst) {
    if (auto proc = Routine<VwEndPropertiesProc, VW_END_PROPERTIES>(inst))
        proc(VW_PROPERTIES_A, VW_PROPERTIES_B, inst->user1, inst->user2);
}

inline void StartRead(const FilterInstance *inst) {
    if (auto proc = Routine<VwStartReadProc, VW_START_READ>(inst)) proc(1, 0, inst->user1, inst->user2);
}

inline void SetCharset(const FilterInstance *inst, uint32_t charset) {
    if (auto proc = Routine<VwSetCharsetProc, VW_SET_CHARSET>(inst)) proc(charset, inst->user1, inst->user2);
}

inline void GetObjectId(const FilterInstance *inst, uint32_t *id) {
    if (auto proc = Routine<VwGetObjectIdProc, VW_GET_OBJECT_ID>(inst)) proc(id, inst->user1, inst->user2);
}

inline void EmitObject(const FilterInstance *inst, uint32_t id) {
    if (auto proc = Routine<VwEmitObjectProc, VW_EMIT_OBJECT>(inst)) proc(id, 0, inst->user1, inst->user2);
}

inline void SetSectionOption(const FilterInstance *inst, uint32_t option) {
    if (auto proc = Routine<VwSetSectionOptionProc, VW_SET_SECTION_OPTION>(inst))
        proc(option, inst->user1, inst->user2);
}

inline void DefineObject(const FilterInstance *inst, uint32_t start, uint32_t length) {
    if (auto proc = Routine<VwDefineObjectProc, VW_DEFINE_OBJECT>(inst))
        proc(VW_OBJECT_KIND_XMP, start, length, inst->user1, inst->user2);
}

inline void EndObjectDefinition(const FilterInstance *inst) {
    if (auto proc = Routine<VwEndObjectDefinitionProc, VW_END_OBJECT_DEFINITION>(inst))
        proc(inst->user1, inst->user2);
}

}  // namespace host
