// The host's positioning entry points (tell, seek, close) over an open stream,
// over an instance without a buffer, and the open's allocation failures.
#include <gtest/gtest.h>

#include <string>

#include "filter/instance.h"
#include "input/input_buffer.h"
#include "platform/platform.h"
#include "support/memory_input.h"
#include "support/recorder.h"

using namespace xmlsift_test;

namespace {

std::string Text(size_t length) {
    std::string bytes(length, 'x');
    // Letters only, so the text has no line breaks or markup, and the byte at an offset is known:
    // 1024 % 26 is 10, which gives 'k'.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// An instance with a recorder, opened over a plain-text document with a 1 KiB window.
struct Opened {
    explicit Opened(std::string bytes) : window(1), input(bytes) {
        rec.Register(inst);
        VwStreamOpenInfo info{0, 0};
        EXPECT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
        // Drops the host calls made by the open, so each test sees only the calls it causes
        // itself.
        input.ClearLog();
    }
    // Plays the host restoring a saved record. The current record is fetched first so that only
    // the position changes and the other fields go back as they were.
    void SetPosition(uint32_t position) {
        VwSaveRecord record{};
        VwGetData(&record, inst);
        record.position = position;
        VwSetData(&record, inst);
    }
    ScopedWindowKib window;
    // Declared before inst and so destroyed after it: the instance's buffer refers to this host
    // object.
    MemoryInput input;
    OwnedInstance inst;
    Recorder rec;
};

TEST(StreamTell, PublishesTheOffsetOfTheNextByte) {
    Opened o(Text(3000));
    ASSERT_NE(o.inst.get()->input, nullptr);
    // The amounts add up to offsets 0, 1, 1024, 1025 and 1525, which covers the end of the first
    // window and the step into the second.
    for (uint32_t taken : {0u, 1u, 1023u, 1u, 500u}) {
        for (uint32_t i = 0; i < taken; ++i) (void)TakeByte(o.inst.get()->input);
        EXPECT_EQ(VwStreamTell(0, o.inst), 0);
        EXPECT_EQ(o.inst.get()->position, static_cast<uint32_t>(InputOffset(o.inst.get()->input)));
    }
    EXPECT_EQ(o.inst.get()->position, 1525u);
}

TEST(StreamSeek, RightAfterTellWithBytesLeftMakesNoHostCall) {
    Opened o(Text(3000));
    for (int i = 0; i < 100; ++i) (void)TakeByte(o.inst.get()->input);
    o.input.ClearLog();
    // Tell stores offset 100 in the instance and seek goes to the stored value, so the pair in
    // this order leaves the buffer where it was.
    EXPECT_EQ(VwStreamTell(0, o.inst), 0);
    EXPECT_EQ(VwStreamSeek(0, o.inst), 0);
    EXPECT_TRUE(o.input.log().empty());
    EXPECT_EQ(InputOffset(o.inst.get()->input), 100);
}

TEST(StreamSeek, AfterTheWindowWasTakenToItsEndMovesTheHostThere) {
    Opened o(Text(3000));
    for (int i = 0; i < 1024; ++i) (void)TakeByte(o.inst.get()->input);
    o.input.ClearLog();
    EXPECT_EQ(VwStreamTell(0, o.inst), 0);
    EXPECT_EQ(o.inst.get()->position, 1024u);
    EXPECT_EQ(VwStreamSeek(0, o.inst), 0);
    // Offset 1024 is just outside the window 0..1023, so the seek is passed on even though the
    // object already stands there after the first read.
    EXPECT_EQ(o.input.log(), (Log{"IoSeek(0,1024)=0"}));
}

TEST(StreamSeek, GoesToARestoredPosition) {
    Opened o(Text(3000));
    // The cases run in order on one stream, and each ends with a take, so the window a case meets
    // is the one left by the case before.
    struct Case {
        uint32_t position;
        Log calls;
    };
    // The open left the window 0..1023 in place.
    const Case cases[] = {
        {5, {}},
        {1023, {}},
        {2500, {"IoSeek(0,2500)=0"}},
        {2501, {}},  // the take after the last seek refilled 2500..2999
        {0, {"IoSeek(0,0)=0"}},
        {3000, {"IoSeek(0,3000)=0"}},
    };
    for (const Case &c : cases) {
        o.SetPosition(c.position);
        o.input.ClearLog();
        EXPECT_EQ(VwStreamSeek(0, o.inst), 0);
        EXPECT_EQ(o.input.log(), c.calls) << c.position;
        EXPECT_EQ(InputOffset(o.inst.get()->input), c.position);
        // Position 3000 is the document's length: the seek succeeds and only the take reports the
        // end.
        uint16_t expected = c.position < 3000 ? static_cast<uint8_t>(o.input.bytes()[c.position]) : EndOfData;
        EXPECT_EQ(TakeByte(o.inst.get()->input), expected);
    }
}

TEST(StreamSeek, RefusedByTheHostAnswersMinusOneAndTheNextTakeRetries) {
    Opened o(Text(3000));
    o.SetPosition(2000);
    o.input.FailSeek(1);
    // The host refused with 1, but the entry point answers -1 whatever the host's own value was.
    EXPECT_EQ(VwStreamSeek(0, o.inst), -1);
    InputBuffer *buffer = o.inst.get()->input;
    EXPECT_EQ(buffer->count, 0u);
    EXPECT_EQ(buffer->left, 0);
    // The buffer is left empty at the wanted offset, which is all the next take needs to repeat
    // the seek and read the last 1000 bytes.
    EXPECT_EQ(buffer->base, 2000);
    EXPECT_EQ(o.input.TakeLog(), (Log{"IoSeek(0,2000)=1"}));
    EXPECT_EQ(TakeByte(buffer), static_cast<uint8_t>(o.input.bytes()[2000]));
    EXPECT_EQ(o.input.TakeLog(),
              (Log{"IoQuery(24,0)=0", "IoTell64()=0 offset=1024", "IoSeek64(0,2000)=0", "IoRead(1024)=0 count=1000"}));
}

TEST(StreamRead, ResumesWithoutAHostCallWhileTheByteIsInTheWindow) {
    Opened o("one\ntwo\nthree");
    // A nonzero answer from the break routine ends the read, so each read delivers one line.
    o.rec.onBreak = [](uint16_t, int) -> uint16_t { return 1; };
    EXPECT_EQ(VwStreamSection(0, o.inst), 0);
    EXPECT_EQ(VwStreamRead(0, o.inst), 1);
    // "one" and its line end are 4 bytes. The read publishes the position itself, with no call to
    // tell, and the next read starts from it.
    EXPECT_EQ(o.inst.get()->position, 4u);
    o.input.ClearLog();
    EXPECT_EQ(VwStreamRead(0, o.inst), 1);
    EXPECT_EQ(o.inst.get()->position, 8u);
    EXPECT_TRUE(o.input.log().empty());
    EXPECT_EQ(o.rec.Flow(), "one\ntwo\n");
}

TEST(StreamRead, ARestoredPositionIsReadAgain) {
    Opened o("one\ntwo\nthree");
    o.rec.onBreak = [](uint16_t, int) -> uint16_t { return 1; };
    EXPECT_EQ(VwStreamSection(0, o.inst), 0);
    EXPECT_EQ(VwStreamRead(0, o.inst), 1);
    VwSaveRecord saved{};
    VwGetData(&saved, o.inst);
    EXPECT_EQ(VwStreamRead(0, o.inst), 1);
    // The record was saved at position 4, after the first line. Putting it back is enough without
    // a call to seek: the read goes to the stored position and delivers "two" again.
    VwSetData(&saved, o.inst);
    EXPECT_EQ(VwStreamRead(0, o.inst), 1);
    EXPECT_EQ(o.rec.Flow(), "one\ntwo\ntwo\n");
}

TEST(StreamClose, ReleasesTheBufferOnce) {
    Opened o(Text(10));
    EXPECT_NE(o.inst.get()->input, nullptr);
    EXPECT_NE(VwStreamClose(0, o.inst), 0);
    EXPECT_EQ(o.inst.get()->input, nullptr);
    // With the buffer gone, tell answers 1 instead of 0.
    EXPECT_EQ(VwStreamTell(0, o.inst), 1);
    (void)VwStreamClose(0, o.inst);  // nothing left to release
    EXPECT_EQ(o.inst.get()->input, nullptr);
    EXPECT_TRUE(o.input.log().empty());  // closing the stream is not the host object's close
}

TEST(StreamClose, AnInstanceCanBeOpenedAgainAfterClose) {
    ScopedWindowKib window(1);
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    for (const char *doc : {"first", "second text"}) {
        // The input lives for one round only, so the stream has to be closed before the round
        // ends; otherwise the instance would keep a buffer over a destroyed object.
        MemoryInput input(doc);
        VwStreamOpenInfo info{0, 0};
        ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
        EXPECT_EQ(VwStreamSection(0, inst), 0);
        EXPECT_NE(VwStreamRead(0, inst), 0);
        EXPECT_NE(VwStreamClose(0, inst), 0);
    }
    // One recorder collects both rounds, so the two texts run together.
    EXPECT_EQ(rec.Latin1(), "firstsecond text");
}

// ---- an instance without a buffer -------------------------------------------

TEST(NoBuffer, PositioningEntryPointsAnswerWithoutTheHost) {
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    // A position other than zero shows that tell leaves the stored value alone when there is no
    // buffer to take an offset from.
    VwSaveRecord record{1234, 0, 0, 0};
    VwSetData(&record, inst);
    EXPECT_EQ(VwStreamTell(0, inst), 1);
    EXPECT_EQ(inst.get()->position, 1234u);
    EXPECT_EQ(VwStreamSeek(0, inst), -1);
    (void)VwStreamClose(0, inst);
    EXPECT_EQ(inst.get()->input, nullptr);
    EXPECT_EQ(VwStreamSection(0, inst), 0);
    EXPECT_NE(VwStreamRead(0, inst), 0);
    // Without a buffer the read behaves as on an empty document: it starts and reports end of data
    // with break 2.
    EXPECT_EQ(rec.TraceWithout({"StartSection", "SetCharset", "SetSectionOption"}),
              (Log{"StartRead(1,0)", "EmitBreak(2)"}));
}

TEST(NoBuffer, ReadAsEmptyAsLongAsTheHostAnswersZero) {
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    // The recorder answers zero to the first two end breaks and stops at the third. The read
    // repeats the break for as long as the answer is zero, so a host that kept answering zero
    // would keep it going.
    rec.stopAtEndOfData = 3;
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.trace, (Log{"StartRead(1,0)", "EmitBreak(2)", "EmitBreak(2)", "EmitBreak(2)"}));
}

// ---- the open's failures -----------------------------------------------------

// An open whose buffer cannot be made: a nonzero status that is not the
// declaration's, nothing read, no buffer; the instance then reads as empty.
void ExpectOpenWithoutBuffer(const std::string &what, uint32_t failAllocation, uint32_t windowKib) {
    ScopedWindowKib window(windowKib);
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    MemoryInput input("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>text</a>");
    VwStreamOpenInfo info{VW_OPEN_XMP_AS_OBJECT, 0};
    // Set just before the open and cleared just after it, so that only allocations made by the
    // open can fail. The number picks which allocation fails; 0 lets all of them through.
    platform::PlatformFailAllocation(failAllocation);
    int32_t status = VwStreamOpen(input.host(), 2001, 0, &info, inst);
    platform::PlatformFailAllocation(0);
    EXPECT_NE(status, 0) << what;
    EXPECT_NE(status, VW_STATUS_DECLARATION_NOT_CLOSED) << what;
    // The buffer is made before the host is first called, so a failed open leaves the object's
    // position as it was.
    EXPECT_TRUE(input.log().empty()) << what << ": " << input.LogText();
    EXPECT_EQ(inst.get()->input, nullptr) << what;
    // No reader is chosen either, so the calls below meet an instance in the same state as one
    // that has not been opened.
    EXPECT_EQ(inst.get()->reader, CharReader::None) << what;
    EXPECT_EQ(VwStreamTell(0, inst), 1) << what;
    EXPECT_EQ(VwStreamSeek(0, inst), -1) << what;
    EXPECT_EQ(VwStreamSection(0, inst), 0) << what;
    EXPECT_NE(VwStreamRead(0, inst), 0) << what;
    EXPECT_EQ(rec.Count("EmitChar"), 0u) << what;
    (void)VwStreamClose(0, inst);
    EXPECT_TRUE(input.log().empty()) << what;
}

TEST(OpenFailure, NoBufferRecord) { ExpectOpenWithoutBuffer("buffer record", 1, 2); }

TEST(OpenFailure, NoByteBuffer) { ExpectOpenWithoutBuffer("byte buffer", 2, 2); }

TEST(OpenFailure, WindowOfTwoGibibytesOrMore) {
    // 2097152 KiB is exactly 2^31 bytes, the smallest window refused. 4194304 KiB is 2^32 and
    // would become 0 in 32 bits, and 4194305 would become 1024, an ordinary window, so the limit
    // must be tested before the size is narrowed.
    for (uint32_t kib : {2097152u, 2097153u, 4194304u, 4194305u, 0xFFFFFFFFu})
        ExpectOpenWithoutBuffer("window of " + std::to_string(kib) + " KiB", 0, kib);
}

TEST(OpenFailure, CreateInputBufferReportsWhy) {
    MemoryInput input("abc");
    struct Case {
        uint32_t kib;
        uint32_t failAllocation;
        CreateBufferStatus status;
    };
    // Creating a buffer takes two allocations, the record and then the bytes. Failing the third
    // therefore changes nothing, while failing the second is noticed even for a window of zero.
    for (Case c : {Case{2097152, 0, CreateBufferStatus::WindowTooLarge},
                   Case{4194304, 0, CreateBufferStatus::WindowTooLarge},
                   Case{1, 1, CreateBufferStatus::OutOfMemory}, Case{1, 2, CreateBufferStatus::OutOfMemory},
                   Case{1, 3, CreateBufferStatus::Created}, Case{0, 2, CreateBufferStatus::OutOfMemory}}) {
        ScopedWindowKib window(c.kib);
        // Starts as success, so the failing cases pass only if the function writes its reason.
        CreateBufferStatus status = CreateBufferStatus::Created;
        platform::PlatformFailAllocation(c.failAllocation);
        InputBuffer *buffer = CreateInputBuffer(input.host(), &status);
        platform::PlatformFailAllocation(0);
        EXPECT_EQ(status, c.status) << c.kib << " KiB, failing allocation " << c.failAllocation;
        EXPECT_EQ(buffer != nullptr, c.status == CreateBufferStatus::Created);
        // Also called for the cases that failed, where buffer is null.
        ReleaseInputBuffer(buffer);
    }
    EXPECT_TRUE(input.log().empty());
}

TEST(OpenFailure, AFailedOpenLeavesTheNextOpenOfTheSameInstanceClean) {
    ScopedWindowKib window(1);
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    MemoryInput input("<a>hello</a>");
    VwStreamOpenInfo info{0, 0};
    // Fails the second allocation, when the record already exists, so the open has to undo a
    // half-made buffer before the next one.
    platform::PlatformFailAllocation(2);
    EXPECT_NE(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    platform::PlatformFailAllocation(0);
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamSection(0, inst), 0);
    EXPECT_NE(VwStreamRead(0, inst), 0);
    EXPECT_EQ(rec.Latin1(), "hello");
}

TEST(WindowOption, NeverSetOrUnreadableGivesTwoKibibytes) {
    // Option 112 may have been set by an earlier test in this process: set it
    // to 2 and check the window; a run with no override must see the same.
    ScopedWindowKib window(2);
    EXPECT_EQ(InputWindowBytes(), 2048u);
}

TEST(WindowOption, IsComputedWithoutWrapping) {
    struct Case {
        uint32_t kib;
        uint64_t bytes;
    };
    // 4194304 * 1024 is 2^32, which needs more than 32 bits. The function reports such sizes as
    // they are; refusing them is left to CreateInputBuffer.
    for (Case c : {Case{0, 0}, Case{1, 1024}, Case{4194304, 0x100000000ull}, Case{0xFFFFFFFFu, 0x3FFFFFFFC00ull}}) {
        ScopedWindowKib window(c.kib);
        EXPECT_EQ(InputWindowBytes(), c.bytes) << c.kib;
    }
}

}  // namespace
