// Look-aheads past 4 GiB come back to where they started. Offsets exchanged
// with the host are 32-bit, but the filter's own marks are not: a mark cut to
// 32 bits sent a document with a "<?" past 4 GiB back by 4 GiB, forever.
//
// The stream here is virtual: filler up to Far, then a short tail, so the
// scanner can be set down past 4 GiB without reading its way there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/markup_report.h"
#include "input/input_buffer.h"
#include "support/recorder.h"

namespace {

constexpr int64_t Far = (int64_t{1} << 32) + 1000;

struct VirtualInput {
    HostInput io;  // first: the filter sees only this
    std::string tail;
    int64_t position = 0;
    int64_t size() const { return Far + static_cast<int64_t>(tail.size()); }
    uint8_t At(int64_t offset) const { return offset < Far ? 'a' : static_cast<uint8_t>(tail[offset - Far]); }
};

VirtualInput *Self(HostInput *io) { return reinterpret_cast<VirtualInput *>(io); }

int32_t Read(HostInput *io, uint8_t *data, uint32_t size, uint32_t *count) {
    VirtualInput *in = Self(io);
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(size, in->size() - in->position));
    for (int64_t i = 0; i < n; ++i) data[i] = in->At(in->position + i);
    in->position += n;
    *count = static_cast<uint32_t>(n);
    return 0;
}
int32_t Seek(HostInput *io, uint16_t, uint32_t offset) {
    Self(io)->position = offset;
    return 0;
}
int32_t Tell(HostInput *io, uint32_t *offset) {
    *offset = static_cast<uint32_t>(Self(io)->position);
    return 0;
}
int32_t Query(HostInput *, uint32_t, uint32_t) { return 0; }
// Remembers the range asked for and refuses it, so nothing is parsed.
uint64_t askedStart = 0, askedEnd = 0;
int32_t OpenRange(HostInput **, uint32_t, VwXmpRangeRecord *record, uint32_t) {
    askedStart = record->start;
    askedEnd = record->end;
    return 1;
}
int32_t Seek64(HostInput *io, uint16_t, int64_t offset) {
    Self(io)->position = offset;
    return 0;
}
int32_t Tell64(HostInput *io, int64_t *offset) {
    *offset = Self(io)->position;
    return 0;
}

struct FarDocument {
    VirtualInput input;
    xmlsift_test::OwnedInstance inst;
    xmlsift_test::Recorder rec;

    explicit FarDocument(std::string tail) {
        input.tail = std::move(tail);
        input.io.IoRead = Read;
        input.io.IoSeek = Seek;
        input.io.IoTell = Tell;
        input.io.IoQuery = Query;
        input.io.IoSeek64 = Seek64;
        input.io.IoTell64 = Tell64;
        input.io.IoOpenRange = OpenRange;
        rec.Register(inst);
        VwStreamOpenInfo info{0, 0};
        EXPECT_EQ(VwStreamOpen(&input.io, 2001, 0, &info, inst), 0);
    }
    // Sets the input down at Far, as if the read had come that far.
    void StandAtTheTail() { ASSERT_EQ(SeekInput(inst.get()->input, Far), 0); }
    int64_t Offset() { return InputOffset(inst.get()->input); }
};

TEST(LargeOffsets, LookAheadsPastFourGibReturnToTheirMark) {
    struct Case {
        const char *what;
        std::string tail;  // what follows the "<" the scanner was handed
        uint32_t result;
    };
    const Case cases[] = {
        {"a processing instruction", "?pi x?>rest", 0},
        {"a broken CDATA opening", "![CDAT]>rest", 0},
        {"a comment", "!-- a - b -->rest", 0},
        {"an empty-element tag after a question mark", "a ?b/>rest", ScanResultSlash},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FarDocument doc(c.tail);
        doc.StandAtTheTail();
        EXPECT_EQ(ScanMarkup(doc.inst), c.result);
        EXPECT_EQ(doc.Offset(), Far + static_cast<int64_t>(c.tail.find("rest")));
    }
}

TEST(LargeOffsets, AStrayAmpersandPastFourGibReadsTheTextAgain) {
    FarDocument doc("name and no semicolon");
    doc.StandAtTheTail();
    EXPECT_EQ(DecodeReference(doc.inst), NoCharacter);
    EXPECT_EQ(doc.Offset(), Far);
}

// Reads the header and the trailer of a packet that starts at Far.
void ScanPacket(FarDocument &doc, const std::string &header, const std::string &trailer) {
    doc.StandAtTheTail();
    static_cast<void>(ReadCharacter(doc.inst));  // the "<" of the header
    EXPECT_EQ(ScanMarkup(doc.inst), 0u);
    ASSERT_EQ(doc.inst.get()->xmpPacketOpen, 1u);
    EXPECT_EQ(doc.inst.get()->xmpPacketStart, static_cast<uint64_t>(Far));
    static_cast<void>(ReadCharacter(doc.inst));  // "x"
    static_cast<void>(ReadCharacter(doc.inst));  // the "<" of the trailer
    EXPECT_EQ(ScanMarkup(doc.inst), 0u);
    EXPECT_EQ(doc.Offset(), Far + static_cast<int64_t>(header.size() + 1 + trailer.size()));
}

TEST(LargeOffsets, APacketPastFourGibIsNamedWithItsFullOffsetsOrNotAtAll) {
    const std::string header = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>";
    const std::string trailer = "<?xpacket end='w'?>";
    const uint64_t length = header.size() + 1 + trailer.size();
    {
        SCOPED_TRACE("properties: the range record carries 64-bit offsets");
        FarDocument doc(header + "x" + trailer + "z");
        doc.inst.get()->xmpAsProperties = 1;
        askedStart = askedEnd = 0;
        ScanPacket(doc, header, trailer);
        EXPECT_EQ(askedStart, static_cast<uint64_t>(Far));
        EXPECT_EQ(askedEnd, static_cast<uint64_t>(Far) + length);
    }
    {
        SCOPED_TRACE("object: DefineObject cannot carry the start, so nothing is handed over");
        FarDocument doc(header + "x" + trailer + "z");
        doc.inst.get()->xmpAsObject = 1;
        ScanPacket(doc, header, trailer);
        EXPECT_EQ(doc.rec.Count("DefineObject"), 0u);
        EXPECT_EQ(doc.inst.get()->xmpPacketOpen, 0u);
    }
}

TEST(LargeOffsets, APacketObjectModeCannotNameIsReportedToTheHost) {
    const std::string header = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>";
    const std::string trailer = "<?xpacket end='w'?>";
    FarDocument doc(header + "x" + trailer + "z");
    doc.inst.get()->xmpAsObject = 1;
    ScanPacket(doc, header, trailer);
    EXPECT_EQ(doc.rec.Count("ReportCode(" + std::to_string(VW_REPORT_XMP_BEYOND_OBJECT_OFFSETS) + ")"), 1u);
    EXPECT_EQ(doc.rec.Count("GetObjectId"), 0u);
}

// The markup report's offsets are the stream's, past 4 GiB too.
TEST(LargeOffsets, MarkupReportsPastFourGibCarryTheirFullOffsets) {
    struct Case {
        std::string tail;  // from the "<" on
        const char *kind;
    };
    const Case cases[] = {
        {"<a b='x/y'/>rest", "empty"}, {"</a>rest", "end"}, {"<![CDATA[c]]>rest", "cdata"},
        {"<!-- - -->rest", "comment"}, {"<?pi?>rest, and the packet look-ahead stays in the window", "pi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        FarDocument doc(c.tail);
        doc.rec.RegisterMarkupReport(doc.inst);
        doc.StandAtTheTail();
        static_cast<void>(ReadCharacter(doc.inst));  // the "<"
        markup_report::Opening opening = markup_report::Open(doc.inst);
        markup_report::Report(doc.inst, opening, ScanMarkup(doc.inst));
        const size_t length = c.tail.find("rest");
        ASSERT_EQ(doc.rec.markups.size(), 1u);
        EXPECT_EQ(doc.rec.TraceOnly({"ReportMarkup"}),
                  (xmlsift_test::Log{"ReportMarkup(" + std::string(c.kind) + "," + std::to_string(Far) + "," +
                                     std::to_string(Far + static_cast<int64_t>(length)) + ")"}));
        EXPECT_EQ(doc.rec.markups[0].bytes, c.tail.substr(0, length));
    }
}

}  // namespace
