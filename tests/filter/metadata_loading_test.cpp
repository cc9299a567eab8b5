// The metadata library is loaded the first time a packet is handed over as
// properties, from beside the filter; a process that filters no packet in
// that mode never maps it. Where it cannot be found, the hand-off still
// brackets nothing with StartProperties and EndProperties.
//
// The first test loads a copy of the shared filter from a folder of its own,
// so it must run before anything in the process has loaded the library.
#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/memory_input.h"
#include "support/recorder.h"

namespace {

using xmlsift_test::Log;
using xmlsift_test::MemoryInput;
using xmlsift_test::Recorder;
using xmlsift_test::ReadDocument;
using xmlsift_test::ReadOptions;
using xmlsift_test::ReadResult;

const std::string Packet =
    "<r><?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>text/xml</dc:format>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?></r>";

// The system's loader: whether the metadata library is in the process, and
// a library loaded by path.
#if defined(_WIN32)
bool MetadataLibraryMapped() { return GetModuleHandleA("qorfut.dll") != nullptr; }
void *OpenLibrary(const std::string &path) { return reinterpret_cast<void *>(LoadLibraryA(path.c_str())); }
void *FindSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }
std::string LoadError() { return "error " + std::to_string(GetLastError()); }
unsigned long ProcessId() { return GetCurrentProcessId(); }
#else
bool MetadataLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libqorfut") != std::string::npos;
}
void *OpenLibrary(const std::string &path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void *FindSymbol(void *library, const char *name) { return dlsym(library, name); }
void CloseLibrary(void *library) { dlclose(library); }
std::string LoadError() { return dlerror(); }
unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
#endif

Log PropertyCalls(const Log &trace) {
    Log kept;
    for (const std::string &line : trace)
        if (line.rfind("StartProperties", 0) == 0 || line.rfind("EndProperties", 0) == 0 ||
            line.rfind("PutProperty", 0) == 0)
            kept.push_back(line);
    return kept;
}

// The entry points of a filter loaded with dlopen.
struct LoadedFilter {
    void *library = nullptr;
    template <typename Proc>
    Proc Find(const char *name) const {
        return reinterpret_cast<Proc>(FindSymbol(library, name));
    }
};

TEST(MetadataLoading, WithoutTheLibraryTheHandOffBracketsNothing) {
    if (MetadataLibraryMapped()) GTEST_SKIP() << "the metadata library is already loaded in this process";
    const char *searchPath = std::getenv("LD_LIBRARY_PATH");
    if (searchPath != nullptr && *searchPath != '\0') GTEST_SKIP() << "LD_LIBRARY_PATH may hold the metadata library";
    // The filter alone in a folder: beside it there is no metadata library.
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / ("xmlsift-alone-" + std::to_string(ProcessId()));
    fs::create_directories(folder);
    fs::path copy = folder / fs::path(XMLSIFT_SHARED_LIBRARY).filename();
    fs::copy_file(XMLSIFT_SHARED_LIBRARY, copy, fs::copy_options::overwrite_existing);
    LoadedFilter filter{OpenLibrary(copy.string())};
    ASSERT_NE(filter.library, nullptr) << LoadError();

    auto alloc = filter.Find<decltype(&VwAllocProc)>("VwAllocProc");
    auto localUp = filter.Find<decltype(&VwLocalUp)>("VwLocalUp");
    auto setUser = filter.Find<decltype(&VwSetUser)>("VwSetUser");
    auto setRoutine = filter.Find<decltype(&VwSetSoRtn)>("VwSetSoRtn");
    auto open = filter.Find<decltype(&VwStreamOpen)>("VwStreamOpen");
    auto section = filter.Find<decltype(&VwStreamSection)>("VwStreamSection");
    auto read = filter.Find<decltype(&VwStreamRead)>("VwStreamRead");
    auto close = filter.Find<decltype(&VwStreamClose)>("VwStreamClose");
    auto release = filter.Find<decltype(&VwFreeProc)>("VwFreeProc");
    ASSERT_TRUE(alloc && localUp && setUser && setRoutine && open && section && read && close && release);

    MemoryInput input(Packet);
    Recorder rec;
    FilterInstance *inst = alloc();
    FilterInstance *out = nullptr;
    localUp(inst, &out, inst);
    setUser(reinterpret_cast<VwHostValue>(&rec), xmlsift_test::RecorderCookie, inst);
    for (uint16_t id : Recorder::AllIds()) setRoutine(id, Recorder::RoutineFor(id), inst);
    VwStreamOpenInfo info{VW_OPEN_XMP_AS_PROPERTIES, 0};
    ASSERT_EQ(open(input.host(), 2001, 0, &info, inst), 0);
    section(0, inst);
    read(0, inst);
    close(0, inst);
    release(inst);
    CloseLibrary(filter.library);
    fs::remove_all(folder);

    EXPECT_EQ(PropertyCalls(rec.trace),
              (Log{"StartProperties(0x80400000,0x10000000,0)", "EndProperties(0x80400000,0x10000000)"}));
    // The range was still opened over the packet and closed again.
    EXPECT_EQ(input.CountCalls("IoOpenRange("), 1u);
    EXPECT_EQ(input.CountCalls("IoClose(range=1)"), 1u);
    EXPECT_FALSE(MetadataLibraryMapped());
}

TEST(MetadataLoading, MappedOnlyOnceAPacketIsHandedOverAsProperties) {
    // Nothing so far has handed over a packet as properties.
    ASSERT_FALSE(MetadataLibraryMapped());
    ReadOptions asObject;
    asObject.openFlags = VW_OPEN_XMP_AS_OBJECT;
    ReadOptions asProperties;
    asProperties.openFlags = VW_OPEN_XMP_AS_PROPERTIES;
    // Packets as objects, and properties mode without a packet, need no metadata library.
    ReadResult object = ReadDocument(Packet, asObject);
    EXPECT_EQ(std::count(object.trace.begin(), object.trace.end(), "EndObjectDefinition()"), 1);
    EXPECT_EQ(ReadDocument("<r>text<?pi?></r>", asProperties).flow, "text\n{EOD}");
    EXPECT_FALSE(MetadataLibraryMapped());

    ReadResult run = ReadDocument(Packet, asProperties);
#if defined(_WIN32)
    // The Windows metadata library reads the packet and reports no property.
    EXPECT_EQ(PropertyCalls(run.trace),
              (Log{"StartProperties(0x80400000,0x10000000,0)", "EndProperties(0x80400000,0x10000000)"}));
#else
    EXPECT_EQ(PropertyCalls(run.trace),
              (Log{"StartProperties(0x80400000,0x10000000,0)", "PutProperty(dc:format,text/xml)",
                   "EndProperties(0x80400000,0x10000000)"}));
#endif
    EXPECT_TRUE(MetadataLibraryMapped());
    // Loaded once, it serves every later hand-off.
    EXPECT_EQ(PropertyCalls(ReadDocument(Packet, asProperties).trace), PropertyCalls(run.trace));
}

}  // namespace
