// Hosts that register little or nothing: the filter neither crashes nor hangs,
// and reads stop where a break routine would have been asked.
#include <gtest/gtest.h>

#include <string>

#include "filter/instance.h"
#include "support/memory_input.h"
#include "support/recorder.h"

using namespace xmlsift_test;

namespace {

const std::string Documents[] = {
    "",
    "plain text",
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<p>Caf&#233; &amp; more</p>\n",
    "<a>line\r\nline\tx</a><b/><![CDATA[raw <text>]]><!-- c -->",
    std::string("\xFF\xFE<\0a\0>\0h\0i\0<\0/\0a\0>\0", 18),
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta/><?xpacket end=\"w\"?>",
};

// Runs open, section and several reads; every read must come back.
void ReadThrough(FilterInstance *inst, const std::string &doc, uint32_t openFlags) {
    MemoryInput input(doc);
    VwStreamOpenInfo info{openFlags, 0};
    int32_t status = VwStreamOpen(input.host(), 2001, 0, &info, inst);
    EXPECT_TRUE(status == 0 || status == VW_STATUS_DECLARATION_NOT_CLOSED);
    EXPECT_EQ(VwStreamSection(0, inst), 0);
    for (int i = 0; i < 50; ++i) EXPECT_NE(VwStreamRead(0, inst), 0);
    EXPECT_EQ(VwStreamTell(0, inst), 0);
    EXPECT_EQ(VwStreamSeek(0, inst), 0);
    EXPECT_EQ(input.OpenRangeCount(), 0u);
    (void)VwStreamClose(0, inst);
}

TEST(BareHost, WithoutLocalUpEverySlotIsNullAndReadsStillEnd) {
    for (uint32_t flags : {0u, VW_OPEN_XMP_AS_OBJECT, VW_OPEN_XMP_AS_PROPERTIES}) {
        for (const std::string &doc : Documents) {
            OwnedInstance inst;
            ReadThrough(inst, doc, flags);
            for (size_t slot = 0; slot < RoutineSlotCount; ++slot) EXPECT_EQ(inst.get()->routines[slot], nullptr);
        }
    }
}

TEST(BareHost, OnlyTheNoOpRegisteredReadsEnd) {
    for (uint32_t flags : {0u, VW_OPEN_XMP_AS_OBJECT, VW_OPEN_XMP_AS_PROPERTIES}) {
        for (const std::string &doc : Documents) {
            OwnedInstance inst;
            FilterInstance *out = nullptr;
            VwLocalUp(inst, &out, inst);
            ReadThrough(inst, doc, flags);
        }
    }
}

TEST(BareHost, CharactersWithoutABreakRoutineStopAtTheFirstBreak) {
    // With no break routine a break counts as a request to stop: the read of
    // "ab\ncd" ends at the line end, the next read goes on after it.
    OwnedInstance inst;
    Recorder rec;
    rec.RegisterIds(inst, {VW_EMIT_CHAR, VW_START_READ});
    MemoryInput input("ab\ncd");
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamSection(0, inst), 0);
    EXPECT_NE(VwStreamRead(0, inst), 0);
    EXPECT_EQ(rec.Flow(), "ab");
    EXPECT_NE(VwStreamRead(0, inst), 0);
    EXPECT_EQ(rec.Flow(), "abcd");
    EXPECT_EQ(rec.trace, (Log{"StartRead(1,0)", "EmitChar(97)", "EmitChar(98)", "StartRead(1,0)", "EmitChar(99)",
                              "EmitChar(100)"}));
}

TEST(BareHost, RegisteredNothingGivesNoOutputButTheSection) {
    OwnedInstance inst;
    Recorder rec;
    rec.RegisterIds(inst, {VW_START_SECTION});
    MemoryInput input("<a>text</a>");
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamSection(0, inst), 0);
    EXPECT_NE(VwStreamRead(0, inst), 0);
    EXPECT_EQ(rec.trace, (Log{"StartSection(0,0,0)"}));
}

}  // namespace
