/*
 * Finds the filter library, loads it and copies its entry points into the FilterLibrary. Load
 * takes the first candidate path that dlopen accepts, has VwGetRtns fill a table, and checks the
 * entries the program needs. A candidate that loads but fails a later step ends the search with an
 * error; the remaining paths are not tried. After a failure members may be partly set, so use the
 * object after true alone.
 */
#include "filter_library.h"

#include <dlfcn.h>
#include <vector>

#ifndef XMLSIFT_INSTALL_LIBDIR
#define XMLSIFT_INSTALL_LIBDIR "/usr/local/lib"
#endif
#ifndef XMLSIFT_RELATIVE_LIBDIR
// Appended to the parent of the executable's folder, as in /opt/x/bin/../lib; must be a string
// literal, since it is pasted between two others.
#define XMLSIFT_RELATIVE_LIBDIR "lib"
#endif

namespace xmlsift_cli {

bool FilterLibrary::Load(const std::string &explicitPath, const std::string &executableDir,
                         std::string &error) {
    std::vector<std::string> candidates;
    if (!explicitPath.empty()) {
        // dlopen searches the system's library folders for a name without a slash; "./" makes
        // "my.so" mean the file in the current folder.
        candidates.push_back(explicitPath.find('/') == std::string::npos ? "./" + explicitPath
                                                                          : explicitPath);
    } else {
        // The .so.1 name is tried in all three places first, so an installed libxmlsift.so.1 wins
        // over a plain libxmlsift.so beside the program.
        for (const char *name : {"libxmlsift.so.1", "libxmlsift.so"}) {
            candidates.push_back(executableDir + "/" + name);
            candidates.push_back(executableDir + "/../" XMLSIFT_RELATIVE_LIBDIR "/" + name);
            candidates.push_back(std::string(XMLSIFT_INSTALL_LIBDIR "/") + name);
        }
    }
    void *handle = nullptr;
    std::string firstError;
    for (const std::string &candidate : candidates) {
        // RTLD_NOW makes an unresolved function fail here, where the next candidate can still be
        // tried, instead of at its first call.
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            path = candidate;
            break;
        }
        const char *why = dlerror();
        if (firstError.empty() && why != nullptr) firstError = why;
    }
    if (handle == nullptr) {
        error = explicitPath.empty()
                    ? "cannot find the filter library libxmlsift.so beside the program or in " XMLSIFT_INSTALL_LIBDIR
                    : "cannot load the filter library: " + firstError;
        return false;
    }
    // The library stays loaded until the program ends.
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(handle, "VwGetRtns"));
    if (getRtns == nullptr) {
        error = path + " is not the filter library (it has no VwGetRtns)";
        return false;
    }
    // Zeroed, so a slot the library leaves alone reads as null and is caught below if it is
    // needed.
    VwRoutine table[VW_ENTRY_TABLE_MIN_SLOTS] = {};
    getRtns(table, VW_ENTRY_TABLE_VERSION);
    allocProc = reinterpret_cast<VwAllocProcFn>(table[VW_ENTRY_ALLOC_PROC]);
    freeProc = reinterpret_cast<VwFreeProcFn>(table[VW_ENTRY_FREE_PROC]);
    localUp = reinterpret_cast<VwLocalUpFn>(table[VW_ENTRY_LOCAL_UP]);
    setUser = reinterpret_cast<VwSetUserFn>(table[VW_ENTRY_SET_USER]);
    setSoRtn = reinterpret_cast<VwSetSoRtnFn>(table[VW_ENTRY_SET_SO_RTN]);
    getInfo = reinterpret_cast<VwGetInfoFn>(table[VW_ENTRY_GET_INFO]);
    streamOpen = reinterpret_cast<VwStreamOpenFn>(table[VW_ENTRY_STREAM_OPEN]);
    streamSection = reinterpret_cast<VwStreamSectionFn>(table[VW_ENTRY_STREAM_SECTION]);
    streamRead = reinterpret_cast<VwStreamReadFn>(table[VW_ENTRY_STREAM_READ]);
    streamClose = reinterpret_cast<VwStreamCloseFn>(table[VW_ENTRY_STREAM_CLOSE]);
    getData = reinterpret_cast<VwGetDataFn>(table[VW_ENTRY_GET_DATA]);
    if (allocProc == nullptr || freeProc == nullptr || localUp == nullptr || setUser == nullptr ||
        setSoRtn == nullptr || streamOpen == nullptr || streamSection == nullptr ||
        streamRead == nullptr || streamClose == nullptr) {
        error = path + ": the entry table lacks an entry point the program needs";
        return false;
    }
    // dlsym on a handle also searches the libraries loaded as its dependencies, so a function of
    // the utility library can be found through it.
    setGlobalOption = reinterpret_cast<int32_t (*)(uint32_t, const void *, uint32_t)>(
        dlsym(handle, "UTSetGlobalOption"));
    if (getInfo != nullptr) {
        uint16_t ids[16] = {};
        if (getInfo(ids, 7) == 1) fileId = ids[0];
    }
    return true;
}

}  // namespace xmlsift_cli
