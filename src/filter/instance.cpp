// Instance management: creation, release, handles, host values and the
// 8-byte save record.
#include <cstring>

#include "filter/instance.h"
#include "filter/routine_slots.h"
#include "platform/platform.h"

namespace {
// A position restored elsewhere may lie off the character boundaries that a
// variable-width reader found: what the reference look-ahead remembered for
// such a reader no longer applies. Single-byte and two-byte readers' memories
// depend on offsets alone and stay.
void ForgetTextDependentScans(FilterInstance *inst) {
    ReferenceScanMemory &memory = inst->referenceScans[0];
    if (memory.reader != CharReader::SingleByte) memory.reader = CharReader::None;
    inst->lowSurrogate = 0;
}
}  // namespace

extern "C" {

FilterInstance *VwAllocProc(void) {
    auto *inst = static_cast<FilterInstance *>(
        platform::HeapAlloc(platform::GetProcessHeap(), 0, sizeof(FilterInstance)));
    if (inst == nullptr) return nullptr;
    std::memset(static_cast<void *>(inst), 0, sizeof(FilterInstance));
    inst->self = inst;
    return inst;
}

void VwFreeProc(FilterInstance *inst) {
    if (inst == nullptr || inst->self == nullptr) return;
    platform::HeapFree(platform::GetProcessHeap(), 0, inst->self);
}

void VwLocalUp(VwHandle handle, FilterInstance **out, FilterInstance *inst) {
    if (out != nullptr) *out = static_cast<FilterInstance *>(handle);
    if (inst != nullptr) InstallDefaultRoutines(inst);
}

void VwLocalDown(FilterInstance *inst, VwHandle *out) {
    if (out != nullptr) *out = inst;
}

void VwSetUser(VwHostValue user1, VwHostValue user2, FilterInstance *inst) {
    inst->user1 = user1;
    inst->user2 = user2;
}

void VwGetData(void *area, FilterInstance *inst) {
    std::memcpy(area, inst, SaveRecordBytes);
}

void VwSetData(const void *record, FilterInstance *inst) {
    uint32_t positionBefore = inst->position;
    std::memcpy(static_cast<void *>(inst), record, SaveRecordBytes);
    if (inst->position != positionBefore) ForgetTextDependentScans(inst);
}

}  // extern "C"
