#include "host/metadata_library.h"

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef XMLSIFT_METADATA_LIBRARY
#ifdef _WIN32
#define XMLSIFT_METADATA_LIBRARY "qorfut.dll"
#else
#define XMLSIFT_METADATA_LIBRARY "libqorfut.so.1"
#endif
#endif

namespace {
constexpr char PutDocPropsName[] = "XMPSPutDocPropsImp";
// Not looked for yet: 0. Looked for and not found: 1. Found: its address.
constexpr uintptr_t NotLookedFor = 0;
constexpr uintptr_t NotFound = 1;
std::atomic<uintptr_t> putDocProps{NotLookedFor};

uintptr_t Load() {
#ifdef _WIN32
    // LoadLibraryA searches as the loader does for the filter's own imports.
    HMODULE library = LoadLibraryA(XMLSIFT_METADATA_LIBRARY);
    if (library == nullptr) return NotFound;
    FARPROC found = GetProcAddress(library, PutDocPropsName);
    auto address = reinterpret_cast<uintptr_t>(reinterpret_cast<void (*)()>(found));
#else
    // A name without a slash: the search is the dynamic linker's, with the
    // filter's own run path (beside the filter) among its places.
    void *library = dlopen(XMLSIFT_METADATA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return NotFound;
    auto address = reinterpret_cast<uintptr_t>(dlsym(library, PutDocPropsName));
#endif
    // The library stays loaded: the process keeps it as if it were linked.
    return address == 0 ? NotFound : address;
}
}  // namespace

PutDocPropsProc MetadataPutDocProps() {
    uintptr_t known = putDocProps.load(std::memory_order_acquire);
    if (known == NotLookedFor) {
        // Two first hand-offs at once both load it; the loads give the same address.
        known = Load();
        putDocProps.store(known, std::memory_order_release);
    }
    return known == NotFound ? nullptr : reinterpret_cast<PutDocPropsProc>(known);
}
