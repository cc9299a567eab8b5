// XMP packets: the header and trailer checks at every "?", the byte range
// handed over as an object or as document properties, and the malformed
// packets whose range would fall outside the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "extract_support.h"

namespace extract_test {
namespace {

using xmlsift_test::MemoryInput;
using xmlsift_test::OwnedInstance;
using xmlsift_test::Recorder;

// The packet tests run the same bytes under one flag or the other: object mode shows in the trace
// as a start and a length, properties mode in the input log as a start and an exclusive end.
constexpr uint32_t AsObject = VW_OPEN_XMP_AS_OBJECT;
constexpr uint32_t AsProperties = VW_OPEN_XMP_AS_PROPERTIES;

const std::string Id = "W5M0MpCehiHzreSzNTczkc9d";
// 53 bytes: the begin value is U+FEFF as three UTF-8 bytes, so offsets worked out from this header
// count bytes, not characters.
const std::string Header = "<?xpacket begin='\xEF\xBB\xBF' id='" + Id + "'?>";
const std::string Trailer = "<?xpacket end='w'?>";

// Sets nothing but the open flags; the window and the read mode stay at the defaults of
// ReadOptions.
ReadResult RunWith(const std::string &doc, uint32_t flags) {
    ReadOptions options;
    options.openFlags = flags;
    return ReadDocument(doc, options);
}

// Keeps, in order, the trace lines that start with one of the prefixes. No prefix begins another,
// so a line is kept at most once. PutProperty is left out on purpose: a comparison with
// PropertyCalls then holds whatever properties lie between start and end.
Log Handoffs(const ReadResult &run) {
    return [&] {
        Log kept;
        for (const std::string &line : run.trace)
            for (const char *prefix : {"GetObjectId", "DefineObject", "EndObjectDefinition", "EmitObject",
                                       "StartProperties", "EndProperties"})
                if (line.rfind(prefix, 0) == 0) kept.push_back(line);
        return kept;
    }();
}

// Reads the input log rather than the trace, and takes only closes of ranges, so closing the
// document itself does not show up here.
Log RangeCalls(const ReadResult &run) {
    Log kept;
    for (const std::string &line : run.inputLog)
        if (line.rfind("IoOpenRange", 0) == 0 || line.rfind("IoClose(range", 0) == 0) kept.push_back(line);
    return kept;
}

// The calls for one packet as an object. The third parameter is a length, not an end: a packet
// from 100 up to and including 999 is given as 100 and 900. The first object of a run has id 7 and
// the next one 8 in these tests; the 8 inside DefineObject is fixed and is not the id.
Log ObjectCalls(uint32_t id, uint32_t start, uint32_t length) {
    return {"GetObjectId()=" + std::to_string(id),
            "DefineObject(8," + std::to_string(start) + "," + std::to_string(length) + ")", "EndObjectDefinition()",
            "EmitObject(" + std::to_string(id) + ")"};
}

const Log PropertyCalls{"StartProperties(0x80400000,0x10000000,0)", "EndProperties(0x80400000,0x10000000)"};

// Here `end` is exclusive, unlike the length in ObjectCalls: the same packet is 100 and 1000.
// `number` counts the ranges opened in the run from 1, and "=0" is the result of an open that
// succeeded.
std::string RangeCall(uint32_t start, uint32_t end, int number) {
    return "IoOpenRange(8," + std::to_string(start) + "," + std::to_string(end) + ",1)=0 range=" +
           std::to_string(number);
}

// A UTF-8 document whose header "<" stands at offset 100 and whose trailer ">" at 999.
std::string Utf8PacketDocument() {
    std::string doc = "<r>";
    doc += std::string(100 - doc.size(), 'a');
    doc += Header + "<x:xmpmeta xmlns:x='adobe:ns:meta/'>";
    // Fills up to the trailer's first byte: the trailer has 19 bytes, so it must start at 999 - 18
    // = 981 for its ">" to stand at 999. The letter q occurs nowhere else in the document, which
    // lets the test count the filler from the finished bytes.
    doc += std::string(999 - (Trailer.size() - 1) - doc.size(), 'q');
    doc += Trailer + "</r>";
    EXPECT_EQ(doc.find(Header), 100u);
    EXPECT_EQ(doc.find(Trailer) + Trailer.size() - 1, 999u);
    return doc;
}

// One document under each flag and under none. The run without flags is the baseline: it must hand
// nothing over, and its text must equal that of the other two.
TEST(Xmp, Utf8OffsetsInBothModes) {
    const std::string doc = Utf8PacketDocument();
    ReadResult object = RunWith(doc, AsObject);
    EXPECT_EQ(Handoffs(object), ObjectCalls(7, 100, 900));
    EXPECT_TRUE(RangeCalls(object).empty());

    ReadResult properties = RunWith(doc, AsProperties);
    Log calls = Handoffs(properties);
    EXPECT_EQ(calls, PropertyCalls);
    EXPECT_EQ(RangeCalls(properties), (Log{RangeCall(100, 1000, 1), "IoClose(range=1)=0"}));

    ReadResult neither = RunWith(doc, 0);
    EXPECT_TRUE(Handoffs(neither).empty());
    EXPECT_TRUE(RangeCalls(neither).empty());

    // The hand-off does not disturb the text of the packet.
    EXPECT_EQ(object.flow, neither.flow);
    EXPECT_EQ(properties.flow, neither.flow);
    const size_t bs = static_cast<size_t>(std::count(doc.begin(), doc.end(), 'q'));
    // The 97 letters are the 100 bytes before the header less the three of "<r>".
    EXPECT_EQ(neither.flow, std::string(97, 'a') + "{/}" + std::string(bs, 'q') + "\n{EOD}");
}

TEST(Xmp, PropertiesAreReportedBetweenStartAndEnd) {
    std::string doc = "<r>" + Header +
                      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
                      "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
                      "xml:lang='x-default'>Hello</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></"
                      "x:xmpmeta>" +
                      Trailer + "</r>";
    ReadResult run = RunWith(doc, AsProperties);
    Log calls;
    for (const std::string &line : run.trace)
        if (line.rfind("StartProperties", 0) == 0 || line.rfind("EndProperties", 0) == 0 ||
            line.rfind("PutProperty", 0) == 0)
            calls.push_back(line);
    // Guards front() and back() below, which need a filled log. As the filter above also keeps
    // PutProperty, a property reported before the start or after the end would take the first or
    // last place and fail the test.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), PropertyCalls[0]);
    EXPECT_EQ(calls.back(), PropertyCalls[1]);
}

// Offsets are bytes of the stream, so the two-byte mark puts the header at 2. The end falls after
// the first byte of the two-byte ">": that character is at index 73, so its bytes are 148 and 149,
// the object has length 147 and the range ends at 149, exclusive.
TEST(Xmp, Utf16WithAMarkStartsAtTwoAndEndsInsideTheTrailerGreaterThan) {
    const std::u16string text = u"<?xpacket begin='\uFEFF' id='W5M0MpCehiHzreSzNTczkc9d'?><m/><?xpacket end='w'?>x";
    const std::string doc = Utf16LE(text);
    const uint32_t greater = static_cast<uint32_t>(2 + 2 * text.rfind(u'>'));  // the trailer's ">"
    ReadResult object = RunWith(doc, AsObject);
    EXPECT_EQ(Handoffs(object), ObjectCalls(7, 2, greater - 2 + 1));
    ReadResult properties = RunWith(doc, AsProperties);
    EXPECT_EQ(RangeCalls(properties), (Log{RangeCall(2, greater + 1, 1), "IoClose(range=1)=0"}));

    // The byte order changes neither offset nor length, although the byte of ">" that is counted
    // is now the high one.
    ReadResult bigEndian = RunWith(Utf16BE(text), AsObject);
    EXPECT_EQ(Handoffs(bigEndian), ObjectCalls(7, 2, greater - 2 + 1));
}

// The two trailers end at 76 and 96. The open fails for the first and must leave the packet open,
// so that the second is handed over from the same start, 3.
TEST(Xmp, FailingRangeOpenHandsNothingOverAndKeepsThePacketOpen) {
    const std::string doc = "<r>" + Header + "\n" + Trailer + "\n" + Trailer;
    MemoryInput input(doc);
    input.FailOpenRange(true);
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    // After the first trailer, the host's input can open ranges again.
    rec.onBreak = [&input](uint16_t kind, int number) -> uint16_t {
        if (number == 2) input.FailOpenRange(false);
        // Only a break of kind 2 gets 1 from the host. The line ends get 0, so the single read
        // below goes past both of them and reaches the second trailer.
        return kind == 2 ? 1 : 0;
    };
    VwStreamOpenInfo info{AsProperties, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    // One pair of calls for two trailers: the range that failed to open must not have led to a
    // StartProperties.
    EXPECT_EQ(rec.TraceOnly({"StartProperties", "EndProperties"}), PropertyCalls);
    const uint32_t second = static_cast<uint32_t>(doc.rfind(Trailer) + Trailer.size());
    Log ranges;
    for (const std::string &line : input.log())
        if (line.rfind("IoOpenRange", 0) == 0) ranges.push_back(line);
    // The failed open ends in "=1" and takes no number, so the range that opens after it is still
    // number 1.
    EXPECT_EQ(ranges, (Log{"IoOpenRange(8,3," + std::to_string(doc.find(Trailer) + Trailer.size()) + ",1)=1",
                           RangeCall(3, second, 1)}));
}

// The second packet must bring its own start and not reuse the first one's: the ranges are 3 to 76
// and 77 to 151, with lengths 73 and 74.
TEST(Xmp, TwoPacketsEachHandedOver) {
    const std::string doc = "<r>" + Header + "a" + Trailer + "b" + Header + "cc" + Trailer + "</r>";
    const uint32_t h1 = 3, t1 = static_cast<uint32_t>(doc.find(Trailer) + Trailer.size());
    // find gives the first header or trailer and rfind the last, which works because the document
    // holds exactly two of each.
    const uint32_t h2 = static_cast<uint32_t>(doc.rfind(Header)), t2 = static_cast<uint32_t>(doc.rfind(Trailer) + Trailer.size());
    ReadResult properties = RunWith(doc, AsProperties);
    EXPECT_EQ(RangeCalls(properties),
              (Log{RangeCall(h1, t1, 1), "IoClose(range=1)=0", RangeCall(h2, t2, 2), "IoClose(range=2)=0"}));
    ReadResult object = RunWith(doc, AsObject);
    Log expected = ObjectCalls(7, h1, t1 - h1);
    for (const std::string &line : ObjectCalls(8, h2, t2 - h2)) expected.push_back(line);
    EXPECT_EQ(Handoffs(object), expected);
}

// The trailers end at 76 and 96, so properties mode gives two overlapping ranges, both from 3.
TEST(Xmp, ASecondTrailerAfterOneHeader) {
    const std::string doc = "<r>" + Header + "a" + Trailer + "b" + Trailer;
    const uint32_t t1 = static_cast<uint32_t>(doc.find(Trailer) + Trailer.size());
    const uint32_t t2 = static_cast<uint32_t>(doc.size());
    // Properties mode keeps the packet open: the start is handed over again.
    EXPECT_EQ(RangeCalls(RunWith(doc, AsProperties)),
              (Log{RangeCall(3, t1, 1), "IoClose(range=1)=0", RangeCall(3, t2, 2), "IoClose(range=2)=0"}));
    // Object mode closes the packet at its trailer.
    EXPECT_EQ(Handoffs(RunWith(doc, AsObject)), ObjectCalls(7, 3, t1 - 3));
}

struct PacketCase {
    const char *name;
    std::string doc;
    // Empty when the document must hand nothing over.
    Log objectCalls;  // in object mode
};

// Each row changes one thing about the header or where it stands. Rows that expect calls show that
// the packet is found inside comments and quoted values too, since its range starts at the
// header's "<" and not at the markup around it.
TEST(Xmp, WhichHeadersOpenAPacket) {
    const std::string end = "<?xpacket end='w'?>";
    auto with = [&](const std::string &prefix, const std::string &header) {
        return prefix + header + "x" + end;
    };
    // Bytes from the header to the trailer's ">", with 1 for the "x" that `with` puts between
    // them. The prefix is not part of the packet and is ignored. Rows with more bytes in between
    // add them: 4 for " -->" after a header in a comment.
    auto length = [&](const std::string &, const std::string &header) {
        return static_cast<uint32_t>(header.size() + 1 + end.size());
    };
    const std::string emptyBegin = "<?xpacket begin='' id='" + Id + "'?>";
    const std::string doubleQuoted = "<?xpacket begin=\"\" id=\"" + Id + "\"?>";
    // This id and the next each differ from the real one in the case of a single letter, the last
    // and the third from last, so a comparison that ignores case would wrongly open a packet.
    const std::string upperCaseId = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9D'?>";
    const std::string oneOff = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkC9d'?>";
    const std::string blanks = "<?xpacket begin='' id = '" + Id + "'?>";
    const std::string noBegin = "<?xpacket id='" + Id + "'?>";
    // Used without a trailer: the data ends inside the id, before any "?" that could close the
    // header.
    const std::string cutShort = "<?xpacket begin='' id='W5M0MpCehiHz";
    const std::vector<PacketCase> cases = {
        {"begin value U+FEFF", with("<r>", Header), ObjectCalls(7, 3, length("", Header))},
        {"empty begin value", with("<r>", emptyBegin), ObjectCalls(7, 3, length("", emptyBegin))},
        {"double quotes", with("<r>", doubleQuoted), ObjectCalls(7, 3, length("", doubleQuoted))},
        {"header at the first byte of the stream", with("", emptyBegin), ObjectCalls(7, 0, length("", emptyBegin))},
        {"header in a comment", with("<!-- ", emptyBegin + " -->"), ObjectCalls(7, 5, length("", emptyBegin) + 4)},
        {"header in a quoted value", "<a t=\"" + emptyBegin + "\"/>x" + end,
         ObjectCalls(7, 6, static_cast<uint32_t>(emptyBegin.size() + 4 + end.size()))},
        {"id differing in case", with("<r>", upperCaseId), {}},
        {"id differing in one character", with("<r>", oneOff), {}},
        {"blanks around the id's =", with("<r>", blanks), {}},
        {"no begin attribute", with("<r>", noBegin), {}},
        {"header cut short by the end of the data", "<r>" + cutShort, {}},
        {"XML declaration and other instructions", "<?xml version='1.0'?><?xml-stylesheet href='s'?><r>" + end, {}},
        {"trailer with no packet open", "<r>" + end, {}},
    };
    for (const PacketCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Handoffs(RunWith(c.doc, AsObject)), c.objectCalls);
    }
}

// The header is good in each row, so the trailer alone decides. Both modes must agree on whether
// there is a hand-off and on where it ends.
TEST(Xmp, TrailerForms) {
    const std::string prefix = "<r>" + Header + "x";
    const uint32_t start = 3;
    struct TrailerCase {
        const char *name;
        std::string trailer;
        bool handed;
    } cases[] = {
        {"plain", "<?xpacket end='w'?>", true},
        {"a blank before ?>", "<?xpacket end='r' ?>", true},
        {"in a comment", "<!-- <?xpacket end='w'?> -->", true},
        {"the skip runs into the end of the data", "<?xpacket end='w'", false},
        {"the ? is the last byte", "<?xpacket end='w'?", false},
        {"end misspelt", "<?xpacket End='w'?>", false},
    };
    for (const TrailerCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = prefix + c.trailer;
        // Offset of the ">" that ends the trailer: 57 + 17 + 1 = 75 for the plain form, so the
        // length is 73 and the range ends at 76. In the comment row the " -->" after it is not
        // counted. Two rows have no "?>" at all; their value means nothing and is not used,
        // because `handed` is false.
        const uint32_t greater = static_cast<uint32_t>(prefix.size() + c.trailer.find("?>") + 1);
        Log expected = c.handed ? ObjectCalls(7, start, greater - start + 1) : Log{};
        EXPECT_EQ(Handoffs(RunWith(doc, AsObject)), expected);
        ReadResult properties = RunWith(doc, AsProperties);
        const Log ranges = c.handed ? Log{RangeCall(start, greater + 1, 1), "IoClose(range=1)=0"} : Log{};
        EXPECT_EQ(RangeCalls(properties), ranges);
        EXPECT_EQ(Handoffs(properties), c.handed ? PropertyCalls : Log{});
    }
}

TEST(Xmp, PacketIdEndingInAWideCharacterNearTheStart) {
    // An over-long two-byte "d" ends the id: "twice its width" before the
    // offset after the "?" lies before the start of the stream for a header
    // at offset 0 or 1, which opens no packet.
    const std::string header = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9\xC1\xA4'?>";
    const std::string end = "x<?xpacket end='w'?>";
    for (const char *prefix : {"", " "}) {
        SCOPED_TRACE(std::string("header at offset ") + std::to_string(std::string(prefix).size()));
        const std::string doc = prefix + header + end;
        EXPECT_TRUE(Handoffs(RunWith(doc, AsObject)).empty());
        EXPECT_TRUE(RangeCalls(RunWith(doc, AsProperties)).empty());
    }
    // At offset 2 the same arithmetic gives 0, inside the document.
    const std::string doc = "  " + header + end;
    // The start is 0 although the header stands at 2, so the object takes in the two blanks and
    // covers the whole document: 2 + 51 + 20 = 73 bytes.
    EXPECT_EQ(Handoffs(RunWith(doc, AsObject)), ObjectCalls(7, 0, static_cast<uint32_t>(doc.size())));
}

// Seeking back makes a trailer that ends at 22 follow, in reading order, a packet that starts at
// 23. Taken as it stands, the length would be negative, so nothing may be defined.
TEST(Xmp, TrailerBeforeThePacketStartHandsNothingOver) {
    const std::string doc = "<r>" + Trailer + "\n" + Header + "\n";
    const uint32_t headerAt = static_cast<uint32_t>(doc.find(Header));
    MemoryInput input(doc);
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    VwStreamOpenInfo info{AsObject, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    rec.onBreak = [](uint16_t kind, int) -> uint16_t { return kind == 2 ? 1 : 0; };
    EXPECT_EQ(VwStreamRead(0, inst), 1);  // the header opens a packet
    VwSaveRecord record{};
    VwGetData(&record, inst);
    // Only the position changes; the rest of the record goes back as it was read. The record has
    // to be set before the seek, which takes the new position from it.
    record.position = 0;  // back to before the header
    VwSetData(&record, inst);
    ASSERT_EQ(VwStreamSeek(0, inst), 0);
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    // Counts over both reads: in the first, the trailer came before any packet was open.
    EXPECT_EQ(rec.Count("DefineObject"), 0u);
    // The packet is still open: a trailer after it hands it over.
    input.Append(Trailer);
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    // `doc` itself did not grow with the input, so the trailer's size is added here: 77 + 19 - 23
    // = 73 bytes from offset 23.
    EXPECT_EQ(rec.TraceOnly({"DefineObject"}),
              (Log{"DefineObject(8," + std::to_string(headerAt) + "," + std::to_string(doc.size() + Trailer.size() - headerAt) + ")"}));
}

}  // namespace
}  // namespace extract_test
