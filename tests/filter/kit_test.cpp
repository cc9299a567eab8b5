// The test host kit itself: the memory input and the recorder behave as their headers say.
#include <gtest/gtest.h>

#include "support/memory_input.h"
#include "support/recorder.h"

using namespace xmlsift_test;

// Runs one small document through open, section and reads with default options. The single entry
// in readResults shows that one read took it to the end.
TEST(Kit, TypicalDocumentRunsThrough) {
    ReadResult run = ReadDocument("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<p>Caf&#233; &amp; more</p>");
    EXPECT_EQ(run.openStatus, 0);
    // The newline after the declaration counts as text, while the declaration and the tags leave
    // nothing in the flow. Both references arrive resolved.
    EXPECT_EQ(run.flow, "\nCaf\u00e9 & more\n{EOD}");
    EXPECT_EQ(run.trace.front(), "StartSection(0,0,0)");
    EXPECT_EQ(run.readResults, (std::vector<uint16_t>{1}));
}

TEST(Kit, ResumingAtEveryBreakGivesTheSameFlow) {
    std::string doc = "<a>one\ntwo</a><b>three</b>";
    ReadResult whole = ReadDocument(doc);
    ReadOptions resume;
    resume.resumeAtEveryBreak = true;
    resume.saveAndRestore = true;
    ReadResult pieces = ReadDocument(doc, resume);
    EXPECT_EQ(pieces.flow, whole.flow);
    // Without a second read the flow comparison above would hold trivially, so the run must really
    // have been broken and resumed.
    EXPECT_GT(pieces.readResults.size(), 1u);
}

TEST(Kit, MemoryInputLogsAndFails) {
    MemoryInput input("abcdef");
    HostInput *io = input.host();
    uint8_t data[4];
    uint32_t count = 0;
    // Caps a delivery at 3 bytes, so the request for 4 is logged with count=3.
    input.SetReadLimit(3);
    EXPECT_EQ(io->IoRead(io, data, 4, &count), 0);
    input.FailRead(1);
    EXPECT_EQ(io->IoRead(io, data, 4, &count), 1);
    // The argument picks the second seek from here: IoSeek still moves to 1, IoSeek64 fails, and
    // IoTell then reports 1 because a failed seek moves nothing.
    input.FailSeek(2);
    EXPECT_EQ(io->IoSeek(io, 0, 1), 0);
    EXPECT_EQ(io->IoSeek64(io, 0, 2), 1);
    uint32_t where = 0;
    io->IoTell(io, &where);
    // The log writes the query number in decimal, so 0x18 appears as 24.
    EXPECT_EQ(io->IoQuery(io, 0x18, 0), 0);
    EXPECT_EQ(input.log(), (Log{"IoRead(4)=0 count=3", "IoRead(4)=1", "IoSeek(0,1)=0", "IoSeek64(0,2)=1",
                                "IoTell()=0 offset=1", "IoQuery(24,0)=0"}));
    VwXmpRangeRecord record{};
    record.io = io;
    record.start = 2;
    record.end = 5;
    HostInput *range = nullptr;
    EXPECT_EQ(io->IoOpenRange(&range, 8, &record, 1), 0);
    ASSERT_NE(range, nullptr);
    // The range reads from its record's start, 2, and not from the parent's current position, 1,
    // hence "cde".
    EXPECT_EQ(range->IoRead(range, data, 4, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 3), "cde");
    EXPECT_EQ(input.OpenRangeCount(), 1u);
    range->IoClose(range);
    EXPECT_EQ(input.OpenRangeCount(), 0u);
    EXPECT_EQ(input.CountCalls("IoOpenRange(8,2,5,1)=0 range=1"), 1u);
    EXPECT_EQ(input.CountCalls("IoClose(range=1)=0"), 1u);
}

TEST(Kit, CutWindowRefillsEveryFewBytesAndReadsTheSame) {
    std::string doc = "<a>one &amp; two</a>";
    ReadOptions cut;
    cut.windowBytes = 3;
    ReadResult small = ReadDocument(doc, cut);
    EXPECT_EQ(small.flow, ReadDocument(doc).flow);
    // The open reads through option 112's window; every read after it asks for 3 bytes.
    std::vector<std::string> reads;
    for (const std::string &line : small.inputLog)
        if (line.rfind("IoRead(", 0) == 0) reads.push_back(line);
    // Stops the test before front() could be called on an empty vector.
    ASSERT_GT(reads.size(), 3u);
    EXPECT_EQ(reads.front(), "IoRead(2048)=0 count=" + std::to_string(doc.size()));
    size_t cutReads = 0;
    for (const std::string &line : reads) cutReads += line.rfind("IoRead(3)=0 count=", 0) == 0;
    // The document has 20 bytes, so windows of 3 need at least 20 / 3 = 6 reads.
    EXPECT_GE(cutReads, doc.size() / 3);
    EXPECT_EQ(small.finalRecord.position, doc.size());
    EXPECT_EQ(DescribeDifference(small.trace, small.trace), "");
    EXPECT_NE(DescribeDifference(small.trace, Log{"StartSection(0,0,0)"}).find("line 1"), std::string::npos);
}
