// An open that fails leaves an instance that no later entry point trips over:
// it reads as an empty document.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "filter/instance.h"
#include "platform/platform.h"
#include "support/memory_input.h"
#include "support/recorder.h"

using namespace xmlsift_test;

namespace {

constexpr uint32_t Unicode = VW_CHARSET_UNICODE;

// Drives every entry point after the failed open; the instance must survive them all.
void UseEveryEntryPoint(FilterInstance *inst, Recorder &rec, MemoryInput &input) {
    rec.Register(inst);
    EXPECT_EQ(VwStreamSection(0, inst), 0);
    rec.Clear();
    // The recorder lets the read go on after the first two end-of-data breaks and ends it at the
    // third, which gives three EmitBreak(2) calls and the answer 1.
    rec.stopAtEndOfData = 3;
    input.ClearLog();
    uint16_t answer = VwStreamRead(0, inst);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(rec.TraceWithout({"StartRead"}), (Log{"EmitBreak(2)", "EmitBreak(2)", "EmitBreak(2)"}));
    // This guards front() below against an empty trace. A failed ASSERT leaves just this helper,
    // and the calling test carries on.
    ASSERT_FALSE(rec.trace.empty());
    EXPECT_EQ(rec.trace.front().rfind("StartRead(", 0), 0u) << rec.trace.front();
    EXPECT_EQ(rec.Count("StartRead"), 1u);
    EXPECT_TRUE(input.log().empty()) << "an unreadable stream is not read\n" << input.LogText();

    // A second read is again an empty document.
    rec.Clear();
    // A nonzero answer from the break ends the read at once and becomes its result, so 5 comes
    // back after a single EmitBreak(2).
    rec.breakAnswers = {5};
    EXPECT_EQ(VwStreamRead(0, inst), 5);
    EXPECT_EQ(rec.TraceWithout({"StartRead"}), (Log{"EmitBreak(2)"}));

    VwSaveRecord record{};
    VwGetData(&record, inst);
    EXPECT_EQ(record.position, 0u) << "reading an unreadable stream publishes nothing";
    int32_t tell = VwStreamTell(0, inst);
    // Two answers are accepted because one caller still holds a buffer while the others hold none;
    // NoBufferCanBeMade pins down 1 here and -1 for the seek.
    EXPECT_TRUE(tell == 0 || tell == 1) << tell;
    int32_t seek = VwStreamSeek(0, inst);
    EXPECT_TRUE(seek == 0 || seek == -1) << seek;
    // Putting back the record just taken must not make the stream readable: the read below still
    // emits no character.
    VwSetData(&record, inst);
    rec.Clear();
    rec.breakAnswers = {1};
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.Count("EmitChar"), 0u);
}

TEST(FailedOpen, AnUnclosedDeclarationKeepsTheBufferButCannotBeRead) {
    MemoryInput input("<?xml version='1.0' encoding='iso-8859-1' and never closed");
    OwnedInstance inst;
    // outputCharset starts at 0, so finding Unicode there after the failure shows that the open
    // wrote it.
    VwStreamOpenInfo info{0x100, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), VW_STATUS_DECLARATION_NOT_CLOSED);
    EXPECT_EQ(info.outputCharset, Unicode);
    EXPECT_NE(inst.inst->input, nullptr);
    EXPECT_EQ(inst.inst->reader, CharReader::None);
    EXPECT_EQ(inst.inst->position, 0u);
    EXPECT_TRUE(CannotBeRead(inst));
    Recorder rec;
    UseEveryEntryPoint(inst, rec, input);
    // The answer tells whether there was a buffer to release: nonzero the first time, 0 once input
    // is null.
    EXPECT_NE(VwStreamClose(0, inst), 0) << "the kept buffer is released";
    EXPECT_EQ(inst.inst->input, nullptr);
    EXPECT_EQ(VwStreamClose(0, inst), 0) << "nothing left to release";
}

TEST(FailedOpen, NoBufferCanBeMade) {
    struct FailCase {
        const char *what;
        uint32_t failAllocation;  // the n-th allocation of the open fails (0: none)
        uint32_t windowKib;
    };
    // The large windows sit at 32-bit edges: 2,097,152 KiB is 2^31 bytes, 4,194,304 KiB would wrap
    // to 0 in 32 bits, and 0xFFFFFFFF KiB would wrap to 0xFFFFFC00. Each must fail the open
    // instead of giving a buffer of the wrapped size.
    const FailCase cases[] = {
        {"the buffer record cannot be allocated", 1, 2},
        {"the byte window cannot be allocated", 2, 2},
        {"a window of 2,097,152 KiB", 0, 2097152},
        {"a window of 4,194,304 KiB (2^32 bytes)", 0, 4194304},
        {"a window of 0xFFFFFFFF KiB", 0, 0xFFFFFFFFu},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryInput input("<?xml version='1.0' encoding='iso-8859-1'?><a>text</a>");
        OwnedInstance inst;
        inst.inst->reader = CharReader::Utf8;  // left from an earlier document
        VwStreamOpenInfo info{0, 0};
        int32_t status = 0;
        {
            // The inner block ends the window override before the second open below, which has to
            // succeed.
            ScopedWindowKib window(c.windowKib);
            platform::PlatformFailAllocation(c.failAllocation);
            status = VwStreamOpen(input.host(), 2001, 0, &info, inst);
            platform::PlatformFailAllocation(0);
        }
        EXPECT_NE(status, 0);
        EXPECT_EQ(info.outputCharset, Unicode) << "written before anything can fail";
        EXPECT_EQ(inst.inst->input, nullptr);
        EXPECT_EQ(inst.inst->reader, CharReader::None) << "no reader installed";
        EXPECT_TRUE(input.log().empty()) << "nothing read\n" << input.LogText();
        EXPECT_TRUE(CannotBeRead(inst));
        Recorder rec;
        UseEveryEntryPoint(inst, rec, input);
        EXPECT_EQ(VwStreamTell(0, inst), 1);
        EXPECT_EQ(VwStreamSeek(0, inst), -1);
        EXPECT_EQ(VwStreamClose(0, inst), 0);

        // The failure does not stick: the next open of the same instance works.
        info = {0, 0};
        EXPECT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
        EXPECT_EQ(inst.inst->reader, CharReader::SingleByte);
        EXPECT_EQ(inst.inst->charset, 0x80101u);
    }
}

TEST(FailedOpen, ANeverOpenedInstanceReadsAsEmpty) {
    MemoryInput input("unused");
    OwnedInstance inst;
    Recorder rec;
    // No open has tied this instance to the input, which is here because the helper takes one for
    // its log checks.
    UseEveryEntryPoint(inst, rec, input);
}

}  // namespace
