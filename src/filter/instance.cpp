// Instance management: creation, release, handles, host values and the
// 8-byte save record.
#include <cstring>

#include "filter/instance.h"
#include "filter/routine_slots.h"
#include "platform/platform.h"

extern "C" {

FilterInstance *VwAllocProc(void) {
    auto *inst = static_cast<FilterInstance *>(
        HeapAlloc(GetProcessHeap(), 0, sizeof(FilterInstance)));
    if (inst == nullptr) return nullptr;
    std::memset(static_cast<void *>(inst), 0, sizeof(FilterInstance));
    inst->self = inst;
    return inst;
}

void VwFreeProc(FilterInstance *inst) {
    if (inst == nullptr || inst->self == nullptr) return;
    HeapFree(GetProcessHeap(), 0, inst->self);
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
    std::memcpy(static_cast<void *>(inst), record, SaveRecordBytes);
    // The restored position may lie anywhere: what the reference look-ahead
    // remembered about the text ahead no longer
    // applies to readers whose character boundaries depend on the text.
    for (ReferenceScanMemory &memory : inst->referenceScans) memory.reader = CharReader::None;
}

}  // extern "C"
