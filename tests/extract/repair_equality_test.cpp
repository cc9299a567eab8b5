// Repair mode changes nothing for a well-formed document: every document of
// the exact-mode suite that libxml2 parses without an error gives, in repair
// mode, the calls it gives in exact mode, however the host reads it.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extract_support.h"

namespace extract_test {
namespace {

using xmlsift_test::MemoryInput;

// The document files of the exact-mode suite: the fuzz seeds (but those
// written for repair mode, named repair-*), the examples and the
// installed-tree host's input.
std::vector<std::filesystem::path> SuiteDocuments() {
    const std::filesystem::path top = XMLSIFT_SOURCE_DIR;
    std::vector<std::filesystem::path> files;
    for (const char *folder : {"fuzz/corpus", "examples"})
        for (const auto &entry : std::filesystem::directory_iterator(top / folder))
            if (entry.path().extension() == ".xml" && entry.path().filename().string().rfind("repair-", 0) != 0)
                files.push_back(entry.path());
    files.push_back(top / "tests/install/host_input.xml");
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Quiet(void *, const char *, ...) {}

bool WellFormed(const std::string &bytes) {
    // Encoding errors would be printed whatever the parse options say.
    xmlSetGenericErrorFunc(nullptr, &Quiet);
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return false;
    xmlFreeDoc(doc);
    return true;
}

ReadResult Read(const std::string &bytes, uint32_t mode, uint32_t flags, uint32_t readLimit, bool resume) {
    MemoryInput input(bytes);
    input.SetReadLimit(readLimit);
    ReadOptions options;
    options.readMode = mode;
    options.openFlags = flags;
    options.resumeAtEveryBreak = resume;
    options.saveAndRestore = resume;
    return ReadDocument(input, options);
}

// The packets handed over as properties. The rest of the input log may
// differ: repair mode looks at four bytes to tell UTF-16 without a mark.
Log Ranges(const ReadResult &run) {
    Log ranges;
    for (const std::string &line : run.inputLog)
        if (line.rfind("IoOpenRange", 0) == 0 || line.rfind("IoClose(range", 0) == 0) ranges.push_back(line);
    return ranges;
}

TEST(RepairEquality, WellFormedDocumentsOfTheExactSuiteGiveTheSameCalls) {
    size_t compared = 0;
    for (const auto &path : SuiteDocuments()) {
        const std::string bytes = ReadFile(path);
        if (!WellFormed(bytes)) continue;
        SCOPED_TRACE(path.filename().string());
        ++compared;
        for (uint32_t flags : {0u, uint32_t{VW_OPEN_XMP_AS_OBJECT}, uint32_t{VW_OPEN_XMP_AS_PROPERTIES}}) {
            for (uint32_t limit : {0u, 1u, 7u}) {
                const ReadResult exact = Read(bytes, UT_READ_MODE_EXACT, flags, limit, limit != 0);
                const ReadResult repaired = Read(bytes, UT_READ_MODE_REPAIR, flags, limit, limit != 0);
                ASSERT_EQ(repaired.openStatus, exact.openStatus);
                ASSERT_EQ(repaired.trace, exact.trace);
                ASSERT_EQ(Ranges(repaired), Ranges(exact));
            }
        }
    }
    // The suite has documents in every kind of encoding that are well-formed.
    EXPECT_GE(compared, 20u);
}

}  // namespace
}  // namespace extract_test
