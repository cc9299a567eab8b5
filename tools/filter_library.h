// Loading the filter library and taking its entry points from its table.
#pragma once

#include <string>

#include "xmlsift.h"

namespace xmlsift_cli {

struct FilterLibrary {
    std::string path;  // the file that was loaded
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwLocalUpFn localUp = nullptr;
    VwSetUserFn setUser = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwStreamOpenFn streamOpen = nullptr;
    VwStreamSectionFn streamSection = nullptr;
    VwStreamReadFn streamRead = nullptr;
    VwStreamCloseFn streamClose = nullptr;
    VwGetDataFn getData = nullptr;  // may be missing: what the filter decodes is then not confirmed
    // From the utility library the filter brings with it; may be missing.
    int32_t (*setGlobalOption)(uint32_t, const void *, uint32_t) = nullptr;
    uint16_t fileId = 0;  // the first file-type id the filter reports

    // explicitPath empty: beside this executable, then the installed library
    // folder. On failure, error says what was tried.
    bool Load(const std::string &explicitPath, const std::string &executableDir, std::string &error);
};

}  // namespace xmlsift_cli
