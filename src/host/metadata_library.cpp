#include "host/metadata_library.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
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

#ifdef _WIN32
// The metadata library in the folder of the module that holds this code (the
// filter's DLL). Windows itself searches the program's folder instead, which
// may hold another qorfut.dll or none.
HMODULE OpenBesideTheFilter() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&MetadataPutDocProps), &self))
        return nullptr;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    size_t folder = length;
    while (folder > 0 && path[folder - 1] != '\\' && path[folder - 1] != '/') --folder;
    if (folder + sizeof XMLSIFT_METADATA_LIBRARY > sizeof path) return nullptr;
    std::memcpy(path + folder, XMLSIFT_METADATA_LIBRARY, sizeof XMLSIFT_METADATA_LIBRARY);
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
#else
// The metadata library in the folder of the object that holds this code.
void *OpenBesideTheFilter() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&MetadataPutDocProps), &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    const char *slash = std::strrchr(info.dli_fname, '/');
    if (slash == nullptr) return nullptr;
    char path[4096];
    size_t folder = static_cast<size_t>(slash - info.dli_fname) + 1;
    if (folder + sizeof XMLSIFT_METADATA_LIBRARY > sizeof path) return nullptr;
    std::memcpy(path, info.dli_fname, folder);
    std::memcpy(path + folder, XMLSIFT_METADATA_LIBRARY, sizeof XMLSIFT_METADATA_LIBRARY);
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
#endif

uintptr_t Load() {
#ifdef _WIN32
    HMODULE library = OpenBesideTheFilter();
    if (library == nullptr) return NotFound;
    FARPROC found = GetProcAddress(library, PutDocPropsName);
    auto address = reinterpret_cast<uintptr_t>(reinterpret_cast<void (*)()>(found));
#else
    // A name without a slash: the search is the dynamic linker's, with the
    // filter's own run path (beside the filter) among its places. Where the
    // linker cannot tell who asks (a sanitizer's dlopen in between), the
    // filter's own folder is named.
    void *library = dlopen(XMLSIFT_METADATA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) library = OpenBesideTheFilter();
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
