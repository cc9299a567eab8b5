// The window of bytes over the host's input object: which host calls each
// refill and each repositioning makes, and which bytes come out.
#include <gtest/gtest.h>

#include <string>

#include "input/input_buffer.h"
#include "support/memory_input.h"
#include "support/recorder.h"

using namespace xmlsift_test;

namespace {

// A document whose every byte tells its offset (modulo 251, so windows of
// 1024 bytes do not repeat in step).
std::string Numbered(size_t length) {
    std::string bytes(length, '\0');
    // 1024 % 251 is 20, so the second window starts with byte 20 where the first starts with 0.
    // Bytes served from the wrong window therefore fail the comparison.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// The step through uint8_t prevents sign extension where char is signed: byte 200 would otherwise
// widen to 65480 and not match what TakeByte returns.
uint16_t ByteAt(const std::string &bytes, size_t offset) { return static_cast<uint8_t>(bytes[offset]); }

// A buffer over a memory input with a window of 1 KiB (or the given size).
struct Fixture {
    // Members are initialised in the order they are declared, so the window option is in force
    // before the body creates the buffer. Keep window ahead of the others and the creation in the
    // body.
    explicit Fixture(std::string bytes, uint32_t kib = 1) : window(kib), input(bytes) {
        // Starts as a failure value, so that Created can only have come from the call.
        CreateBufferStatus status = CreateBufferStatus::OutOfMemory;
        buffer = CreateInputBuffer(input.host(), &status);
        EXPECT_EQ(status, CreateBufferStatus::Created);
        EXPECT_NE(buffer, nullptr);
    }
    // Runs before the members are destroyed, so the buffer is released while the input it points
    // to still exists.
    ~Fixture() { ReleaseInputBuffer(buffer); }
    // Takes n bytes and checks each against the document from offset from.
    void TakeAndCheck(size_t from, size_t n) {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // line. The message gives the document offset of the wrong byte.
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(TakeByte(buffer), ByteAt(input.bytes(), from + i)) << from + i;
    }
    ScopedWindowKib window;
    MemoryInput input;
    InputBuffer *buffer = nullptr;
};

// The host calls of one refill that finds the object where it should be.
Log Refill(uint64_t at, uint32_t size, uint32_t delivered) {
    // A refill asks the query, then tells, then reads. There is no seek, since the told position
    // already equals the offset wanted. The size is what was asked for, delivered what came back.
    return {"IoQuery(24,0)=0", "IoTell64()=0 offset=" + std::to_string(at),
            "IoRead(" + std::to_string(size) + ")=0 count=" + std::to_string(delivered)};
}

// Keeps the parts in order, because logs are compared entry by entry.
Log Concat(std::initializer_list<Log> parts) {
    Log all;
    for (const Log &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Creation touches no host function; the window stays empty until the first take.
TEST(InputBuffer, CreatedEmptyAtOffsetZeroWithoutCallingTheHost) {
    Fixture f(Numbered(100));
    EXPECT_EQ(f.buffer->left, 0);
    EXPECT_EQ(f.buffer->count, 0u);
    EXPECT_EQ(f.buffer->base, 0);
    EXPECT_EQ(f.buffer->size, 1024u);
    EXPECT_EQ(f.buffer->io, f.input.host());
    EXPECT_EQ(f.buffer->self, f.buffer);
    EXPECT_EQ(InputOffset(f.buffer), 0);
    for (uint32_t i = 0; i < f.buffer->size; ++i) ASSERT_EQ(f.buffer->data[i], 0) << i;
    EXPECT_TRUE(f.input.log().empty());
}

TEST(InputBuffer, WindowSizeFollowsTheOption) {
    struct Case {
        uint32_t kib;
        uint32_t bytes;
    };
    // The size is the option times 1024, neither rounded to a power of two (3 gives 3072) nor
    // raised to a minimum (0 gives 0).
    for (Case c : {Case{1, 1024}, Case{2, 2048}, Case{3, 3072}, Case{64, 65536}, Case{0, 0}}) {
        Fixture f("abc", c.kib);
        EXPECT_EQ(f.buffer->size, c.bytes) << c.kib;
    }
}

TEST(InputBuffer, EmptyStreamEndsAtOnceAndStaysAtZero) {
    Fixture f("");
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 0);
    // TakeLog also empties the log, so the comparison further down sees just the two later takes.
    EXPECT_EQ(f.input.TakeLog(), Refill(0, 1024, 0));
    // Every later take asks the host again.
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 0);
    EXPECT_EQ(f.input.TakeLog(), Concat({Refill(0, 1024, 0), Refill(0, 1024, 0)}));
}

// With no room in the window the host is asked for 0 bytes and delivers 0, which the buffer treats
// like the end of an empty stream, again on the next take.
TEST(InputBuffer, ZeroWindowReadsAsEmpty) {
    Fixture f("some bytes", 0);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 0);
    EXPECT_EQ(f.input.log(), Concat({Refill(0, 0, 0), Refill(0, 0, 0)}));
}

TEST(InputBuffer, ZeroWindowDocumentHasNoText) {
    ReadOptions options;
    options.windowKib = 0;
    ReadResult run = ReadDocument("<a>text</a>", options);
    EXPECT_EQ(run.openStatus, 0);
    EXPECT_EQ(run.flow, "{EOD}");
    // Covers the reads made while opening too: none of them may fall back to a window of another
    // size.
    for (const std::string &line : run.inputLog)
        if (line.rfind("IoRead", 0) == 0) {
            EXPECT_EQ(line, "IoRead(0)=0 count=0");
        }
}

TEST(InputBuffer, WindowsFollowOneAnotherWithOneRefillEach) {
    Fixture f(Numbered(2500));
    f.TakeAndCheck(0, 1024);
    EXPECT_EQ(InputOffset(f.buffer), 1024);
    f.TakeAndCheck(1024, 1024);
    f.TakeAndCheck(2048, 452);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 2500);
    // 2500 bytes arrive as 1024 + 1024 + 452. The short third window is not taken as the end; a
    // fourth refill that delivers 0 is.
    EXPECT_EQ(f.input.log(),
              Concat({Refill(0, 1024, 1024), Refill(1024, 1024, 1024), Refill(2048, 1024, 452), Refill(2500, 1024, 0)}));
}

TEST(InputBuffer, InvariantsHoldAfterEveryTake) {
    Fixture f(Numbered(3000));
    // The last 100 of the 3100 takes lie past the end, so the rules are also checked on the empty
    // window left by a refill without data.
    for (int i = 0; i < 3100; ++i) {
        (void)TakeByte(f.buffer);
        const InputBuffer *b = f.buffer;
        ASSERT_GE(b->left, 0);
        ASSERT_LE(static_cast<uint32_t>(b->left), b->count);
        ASSERT_LE(b->count, b->size);
        // The read pointer is tied to the counters: with count 1024 and left 1023, next stands at
        // data + 1. Code that changes one of the three has to keep the others in step.
        ASSERT_EQ(b->next, b->data + (b->count - static_cast<uint32_t>(b->left)));
    }
}

TEST(InputBuffer, ShortReadsAreWindowsOfTheirOwn) {
    Fixture f(Numbered(40));
    // Makes the host deliver less than was asked although more data follows: 40 bytes come as 16,
    // 16 and 8. Only the count of 0 at offset 40 ends the data.
    f.input.SetReadLimit(16);
    f.TakeAndCheck(0, 40);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(f.input.log(),
              Concat({Refill(0, 1024, 16), Refill(16, 1024, 16), Refill(32, 1024, 8), Refill(40, 1024, 0)}));
}

TEST(InputBuffer, MovedHostObjectIsPutBackBeforeTheRead) {
    struct Case {
        bool with64Bit;
        int32_t queryAnswer;
        Log expected;
    };
    // The 64-bit calls are used when the host has them and the query answers 0. Missing slots, or
    // an answer of 1 or -1, lead to IoTell and IoSeek. Either way the object goes from 7 back to
    // 1024.
    const Case cases[] = {
        {true, 0, {"IoQuery(24,0)=0", "IoTell64()=0 offset=7", "IoSeek64(0,1024)=0", "IoRead(1024)=0 count=1024"}},
        {false, 0, {"IoQuery(24,0)=0", "IoTell()=0 offset=7", "IoSeek(0,1024)=0", "IoRead(1024)=0 count=1024"}},
        {true, 1, {"IoQuery(24,0)=1", "IoTell()=0 offset=7", "IoSeek(0,1024)=0", "IoRead(1024)=0 count=1024"}},
        {true, -1, {"IoQuery(24,0)=-1", "IoTell()=0 offset=7", "IoSeek(0,1024)=0", "IoRead(1024)=0 count=1024"}},
    };
    for (const Case &c : cases) {
        Fixture f(Numbered(3000));
        if (!c.with64Bit) f.input.Without64Bit();
        f.input.SetQueryAnswer(c.queryAnswer);
        // Uses up the window exactly. The next refill waits for the next take, so the move to 7
        // falls between the two.
        f.TakeAndCheck(0, 1024);
        f.input.ClearLog();
        f.input.MoveTo(7);
        f.TakeAndCheck(1024, 1);
        EXPECT_EQ(f.input.log(), c.expected) << "64-bit slots " << c.with64Bit << ", query " << c.queryAnswer;
    }
}

TEST(InputBuffer, WithoutSixtyFourBitWayOnlyTellAndSeekAreUsed) {
    // Two ways to lack 64-bit access: the slots are missing, or they exist and the query gives an
    // answer other than 0.
    for (int variant = 0; variant < 2; ++variant) {
        Fixture f(Numbered(2000));
        if (variant == 0) f.input.Without64Bit();
        else f.input.SetQueryAnswer(5);
        f.TakeAndCheck(0, 2000);
        EXPECT_EQ(TakeByte(f.buffer), EndOfData);
        EXPECT_EQ(f.input.CountCalls("IoTell64"), 0u);
        EXPECT_EQ(f.input.CountCalls("IoSeek64"), 0u);
        // 2000 bytes take three refills: 1024, 976 and the empty one at the end. The parentheses
        // keep IoTell64 out of the count.
        EXPECT_EQ(f.input.CountCalls("IoTell()"), 3u);
        EXPECT_EQ(f.input.CountCalls("IoSeek"), 0u);
        EXPECT_EQ(f.input.CountCalls("IoQuery(24,0)"), 3u);  // asked anew on every refill
    }
}

TEST(InputBuffer, RefusedSeekDuringRefillEndsTheDataUntilTheHostRecovers) {
    Fixture f(Numbered(3000));
    f.TakeAndCheck(0, 1024);
    // Moves the object away from 1024, so the coming refill needs a seek, which the next line
    // makes fail.
    f.input.MoveTo(0);
    f.input.FailSeek(1);
    f.input.ClearLog();
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 1024);  // just after the last window
    // No read follows the refused seek, as it would deliver bytes from offset 0 as if they came
    // from 1024.
    EXPECT_EQ(f.input.TakeLog(), (Log{"IoQuery(24,0)=0", "IoTell64()=0 offset=0", "IoSeek64(0,1024)=1"}));
    // The buffer kept its offset, so this take repeats the whole refill and the seek now succeeds.
    f.TakeAndCheck(1024, 1);
    EXPECT_EQ(f.input.TakeLog(),
              (Log{"IoQuery(24,0)=0", "IoTell64()=0 offset=0", "IoSeek64(0,1024)=0", "IoRead(1024)=0 count=1024"}));
}

TEST(InputBuffer, FailedReadEndsTheDataAndTheNextTakeReadsOn) {
    Fixture f(Numbered(3000));
    f.TakeAndCheck(0, 1024);
    f.input.FailRead(1);
    f.input.ClearLog();
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 1024);
    // A failed read leaves an empty window that still stands at 1024, and that is where the next
    // take reads on.
    EXPECT_EQ(f.buffer->count, 0u);
    EXPECT_EQ(f.buffer->left, 0);
    EXPECT_EQ(f.input.TakeLog(), (Log{"IoQuery(24,0)=0", "IoTell64()=0 offset=1024", "IoRead(1024)=1"}));
    f.TakeAndCheck(1024, 1024);
    EXPECT_EQ(f.input.TakeLog(), Refill(1024, 1024, 1024));
}

TEST(InputBuffer, FailedFirstReadLeavesTheOffsetAtZero) {
    Fixture f(Numbered(10));
    f.input.FailRead(1);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 0);
    f.TakeAndCheck(0, 10);
}

TEST(InputBuffer, GrowingStreamIsReadOnAfterItsEnd) {
    Fixture f("abc");
    f.TakeAndCheck(0, 3);
    // The end is not remembered: a take on an empty window asks the host again. This is what lets
    // the bytes appended below be found.
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 3);
    f.input.Append("de");
    f.input.ClearLog();
    f.TakeAndCheck(3, 2);
    EXPECT_EQ(f.input.log(), Refill(3, 1024, 2));
    EXPECT_EQ(InputOffset(f.buffer), 5);
}

TEST(InputBuffer, EndOfDataWithAMovedObjectSeeksEveryTime) {
    Fixture f("abc");
    f.TakeAndCheck(0, 3);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    // Even with nothing left to read, the refill compares the told position, 1, with its own, 3,
    // and seeks before it reads.
    f.input.MoveTo(1);
    f.input.ClearLog();
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 3);
    EXPECT_EQ(f.input.log(),
              (Log{"IoQuery(24,0)=0", "IoTell64()=0 offset=1", "IoSeek64(0,3)=0", "IoRead(1024)=0 count=0"}));
}

TEST(InputBuffer, OverReportedCountIsClampedToTheWindow) {
    // 1024 plus 0x7FFFFFFF no longer fits a signed 32-bit number, so the largest case would expose
    // a clamp that compares signed values.
    for (uint32_t extra : {1u, 100u, 0x7FFFFFFFu}) {
        Fixture f(Numbered(2048));
        f.input.SetOverReport(extra);
        f.TakeAndCheck(0, 1);
        EXPECT_EQ(f.buffer->count, 1024u) << extra;
        EXPECT_EQ(f.buffer->left, 1023) << extra;
        f.TakeAndCheck(1, 1023);
        // The offset follows the clamped count. Counting the reported bytes would put the second
        // window too far on.
        EXPECT_EQ(InputOffset(f.buffer), 1024);
        f.TakeAndCheck(1024, 1024);
        EXPECT_EQ(InputOffset(f.buffer), 2048);
        EXPECT_LE(f.buffer->count, f.buffer->size);
    }
}

// ---- seeking ---------------------------------------------------------------

TEST(SeekInput, InsideTheWindowMakesNoHostCall) {
    Fixture f(Numbered(3000));
    f.TakeAndCheck(0, 10);
    f.input.ClearLog();
    // Goes forward, back and to both ends of the window 0..1023. Taking byte 1023 leaves nothing
    // untaken, yet the seek to 9 still needs no host call: what counts is the range held, not the
    // bytes left.
    for (uint32_t target : {500u, 0u, 1023u, 9u, 10u, 11u}) {
        EXPECT_EQ(SeekInput(f.buffer, target), 0);
        EXPECT_EQ(InputOffset(f.buffer), target);
        f.TakeAndCheck(target, 1);
    }
    EXPECT_TRUE(f.input.log().empty());
}

TEST(SeekInput, OutsideTheWindowMovesTheHostWithTheThirtyTwoBitSeek) {
    struct Case {
        uint32_t target;
        const char *seek;
    };
    // The window holds 1024..2047 when each seek is made.
    for (Case c : {Case{2048, "IoSeek(0,2048)=0"}, Case{1023, "IoSeek(0,1023)=0"}, Case{0, "IoSeek(0,0)=0"},
                   Case{2999, "IoSeek(0,2999)=0"}, Case{5000, "IoSeek(0,5000)=0"}}) {
        Fixture f(Numbered(3000));
        // The 1025th byte forces the second refill, so one byte of the window 1024..2047 has been
        // taken.
        f.TakeAndCheck(0, 1025);
        f.input.ClearLog();
        EXPECT_EQ(SeekInput(f.buffer, c.target), 0);
        // A seek outside the window makes this single call, with no query or tell before it. The
        // read waits for the next take.
        EXPECT_EQ(f.input.TakeLog(), (Log{c.seek}));
        EXPECT_EQ(InputOffset(f.buffer), c.target);
        EXPECT_EQ(f.buffer->count, 0u);
        if (c.target < 3000) {
            f.TakeAndCheck(c.target, 1);
            // Near the end the refill delivers what remains: 952 bytes from 2048, one byte from
            // 2999.
            uint32_t delivered = std::min<uint32_t>(1024, 3000 - c.target);
            EXPECT_EQ(f.input.TakeLog(), Refill(c.target, 1024, delivered));
        } else {
            // Seeking past the end succeeds. The next take reports the end of data, and the offset
            // stays at 5000.
            EXPECT_EQ(TakeByte(f.buffer), EndOfData);
            EXPECT_EQ(InputOffset(f.buffer), c.target);
        }
    }
}

TEST(SeekInput, ExactlyAtTheWindowEndMovesTheHost) {
    Fixture f(Numbered(100));
    f.TakeAndCheck(0, 1);  // window 0..99
    f.input.ClearLog();
    // The window's upper bound is exclusive: offset 99 is the last byte held, so 100 is outside
    // even though the object already stands there.
    EXPECT_EQ(SeekInput(f.buffer, 100), 0);
    EXPECT_EQ(f.input.TakeLog(), (Log{"IoSeek(0,100)=0"}));
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 100);
}

// An empty window contains no offset, not even its own base, so seeking to 0 calls the host
// although nothing would change.
TEST(SeekInput, OnAnEmptyWindowAlwaysMovesTheHost) {
    Fixture f(Numbered(100));
    EXPECT_EQ(SeekInput(f.buffer, 0), 0);
    EXPECT_EQ(f.input.TakeLog(), (Log{"IoSeek(0,0)=0"}));
}

TEST(SeekInput, RefusedSeekGivesTheHostsAnswerAndIsTriedAgainInTheRefill) {
    Fixture f(Numbered(3000));
    f.TakeAndCheck(0, 5);
    f.input.FailSeek(1);
    f.input.ClearLog();
    EXPECT_NE(SeekInput(f.buffer, 1500), 0);
    // The buffer takes on the target although the host refused. The next refill is told 1024,
    // finds that it differs from 1500 and seeks again.
    EXPECT_EQ(InputOffset(f.buffer), 1500);
    EXPECT_EQ(f.buffer->count, 0u);
    EXPECT_EQ(f.input.TakeLog(), (Log{"IoSeek(0,1500)=1"}));
    f.TakeAndCheck(1500, 1);
    EXPECT_EQ(f.input.TakeLog(),
              (Log{"IoQuery(24,0)=0", "IoTell64()=0 offset=1024", "IoSeek64(0,1500)=0", "IoRead(1024)=0 count=1024"}));
}

TEST(SeekInput, HighOffsetsAreUnsigned) {
    Fixture f(Numbered(10));
    f.input.Without64Bit();
    // Read as a signed 32-bit number this offset would be -16. It must stay 4294967280 through the
    // seek, the tell and the comparison in the refill.
    EXPECT_EQ(SeekInput(f.buffer, 0xFFFFFFF0u), 0);
    EXPECT_EQ(InputOffset(f.buffer), 0xFFFFFFF0);
    EXPECT_EQ(f.input.TakeLog(), (Log{"IoSeek(0,4294967280)=0"}));
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    EXPECT_EQ(InputOffset(f.buffer), 0xFFFFFFF0);
    // The object already stands there: no seek before the read.
    EXPECT_EQ(f.input.TakeLog(),
              (Log{"IoQuery(24,0)=0", "IoTell()=0 offset=4294967280", "IoRead(1024)=0 count=0"}));
}

// ---- stepping back ----------------------------------------------------------

TEST(StepBack, WithinTheWindowMakesNoHostCall) {
    Fixture f(Numbered(3000));
    f.TakeAndCheck(0, 600);
    f.input.ClearLog();
    // After each step the same n bytes are taken again, so the next step starts from 600 once
    // more. The steps include 0, which moves nothing, and 599, which reaches offset 1.
    for (uint32_t n : {1u, 0u, 4u, 599u}) {
        int64_t at = InputOffset(f.buffer);
        StepBack(f.buffer, n);
        EXPECT_EQ(InputOffset(f.buffer), at - n);
        f.TakeAndCheck(static_cast<size_t>(at - n), n);
    }
    StepBack(f.buffer, 600);
    EXPECT_EQ(InputOffset(f.buffer), 0);
    f.TakeAndCheck(0, 1);
    EXPECT_TRUE(f.input.log().empty());
}

TEST(StepBack, AcrossARefillReadsTheBytesAgain) {
    Fixture f(Numbered(3000));
    f.TakeAndCheck(0, 1026);  // window 1024..2047, two bytes taken from it
    f.input.ClearLog();
    // 1026 - 5 = 1021 lies three bytes before the window, so the host has to seek. The next window
    // then starts at 1021 and not at a multiple of 1024.
    StepBack(f.buffer, 5);
    EXPECT_EQ(InputOffset(f.buffer), 1021);
    EXPECT_EQ(f.input.TakeLog(), (Log{"IoSeek(0,1021)=0"}));
    f.TakeAndCheck(1021, 10);
    EXPECT_EQ(f.input.TakeLog(), Refill(1021, 1024, 1024));
}

TEST(StepBack, ExactlyTheBytesOfTheWindowStaysInside) {
    Fixture f(Numbered(3000));
    f.TakeAndCheck(0, 1030);
    f.input.ClearLog();
    // 1030 - 6 = 1024 is the first byte held, so the lower bound belongs to the window and no host
    // call is needed.
    StepBack(f.buffer, 6);
    EXPECT_EQ(InputOffset(f.buffer), 1024);
    EXPECT_TRUE(f.input.log().empty());
    f.TakeAndCheck(1024, 6);
}

TEST(StepBack, AfterEndOfDataCountsOnlyTakenBytes) {
    Fixture f("abcd");
    f.TakeAndCheck(0, 4);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
    f.input.ClearLog();
    // The end-of-data answer is not a byte and did not move the offset, so two back from 4 is 2.
    // Counting it as taken would land on 3.
    StepBack(f.buffer, 2);
    EXPECT_EQ(InputOffset(f.buffer), 2);
    f.TakeAndCheck(2, 2);
    EXPECT_EQ(TakeByte(f.buffer), EndOfData);
}

}  // namespace
