// Runs of text for hosts that ask: a host that registers the run routine
// beside EmitChar gets the same characters, in the same order among the
// other calls, as one that registers EmitChar alone, on every document of
// the suite, in both read modes, in one read and at every host read size from 1 to 64 bytes
// and with the host stopping, saving and restoring at every break.
#include <gtest/gtest.h>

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

std::vector<std::filesystem::path> SuiteDocuments() {
    const std::filesystem::path top = XMLSIFT_SOURCE_DIR;
    std::vector<std::filesystem::path> files;
    for (const char *folder : {"fuzz/corpus", "examples"})
        for (const auto &entry : std::filesystem::directory_iterator(top / folder))
            if (entry.path().extension() == ".xml") files.push_back(entry.path());
    files.push_back(top / "tests/install/host_input.xml");
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Log Calls(const RunResult &run) {
    Log kept;
    for (const std::string &line : run.trace)
        if (line != "StartRead(1,0)") kept.push_back(line);
    return kept;
}

RunResult ReadDocument(const std::string &doc, uint32_t mode, bool runs, uint32_t readLimit, bool resume) {
    MemoryInput input(doc);
    if (readLimit != 0) input.SetReadLimit(readLimit);
    RunOptions options;
    options.readMode = mode;
    options.textRuns = runs;
    options.openFlags = VW_OPEN_XMP_AS_OBJECT;
    options.resumeAtEveryBreak = resume;
    options.saveAndRestore = resume;
    return RunDocument(input, options);
}

TEST(TextRuns, SameCharactersAsOneCallEachOnEveryDocument) {
    int runs = 0;
    for (const std::filesystem::path &file : SuiteDocuments()) {
        SCOPED_TRACE(file.filename().string());
        const std::string doc = ReadFile(file);
        for (uint32_t mode : {UT_READ_MODE_EXACT, UT_READ_MODE_REPAIR}) {
            SCOPED_TRACE(mode == UT_READ_MODE_EXACT ? "exact mode" : "repair mode");
            const Log expected = Calls(ReadDocument(doc, mode, false, 0, false));
            bool ok = true;
            for (uint32_t size = 0; size <= 64 && ok; ++size) {
                RunResult run = ReadDocument(doc, mode, true, size, false);
                runs += run.textRuns;
                std::string difference = xmlsift_test::DescribeDifference(expected, Calls(run));
                ok = difference.empty();
                EXPECT_TRUE(ok) << "host reads of " << size << " bytes\n" << difference;
            }
            const Log resumed = Calls(ReadDocument(doc, mode, false, 0, true));
            for (uint32_t size : {0u, 1u, 7u}) {
                std::string difference = xmlsift_test::DescribeDifference(resumed, Calls(ReadDocument(doc, mode, true, size, true)));
                EXPECT_TRUE(difference.empty()) << "resumed at every break, host reads of " << size << " bytes\n"
                                                << difference;
            }
        }
    }
    EXPECT_GT(runs, 1000);
}

// What a run is: only characters of one byte each, never a line end, tab,
// "&" or "<", and the charset the host was told last.
TEST(TextRuns, RunsHoldTextOfOneByteACharacterOnly) {
    const std::string doc = std::string(Latin1Declaration) + "<p>caf\xE9 &amp; more\ttext\r\nline</p>";
    RunResult run = RunDocument(doc, [] {
        RunOptions options;
        options.textRuns = true;
        return options;
    }());
    EXPECT_EQ(run.flow, "caf\u00e9 & more\ttext\nline\n{EOD}");
    EXPECT_EQ(run.textRuns, 4);  // "caf\xE9 ", " more", "text", "line"
    for (const std::string &line : run.trace) EXPECT_NE(line.rfind("BadTextRun", 0), 0u) << line;
}

}  // namespace
}  // namespace extract_test
