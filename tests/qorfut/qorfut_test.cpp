// XMPSPutDocPropsImp: an XMP packet read through a range object and reported
// through the host's PutProperty routine (id 51, slot 64).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qorfut.h"
#include "support/memory_input.h"
#include "support/recorder.h"

namespace {

using xmlsift_test::MemoryInput;
using Property = std::pair<std::string, std::string>;
using Properties = std::vector<Property>;

// The three bytes EF BB BF in the begin attribute are the UTF-8 form of U+FEFF. ToUtf16 searches
// for exactly this sequence and turns it into one unit, so the two must change together.
constexpr char PacketHeader[] = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
constexpr char PacketTrailer[] = "<?xpacket end=\"w\"?>";

// The text passed in starts inside the still open rdf:Description start tag. It therefore gives
// any extra attributes first, then the '>' that ends the tag, then child elements: Packet(">") has
// no properties, while Packet(" xmp:CreatorTool=\"Tool 2.0\">") has one, written as an attribute.
std::string Packet(const std::string &description) {
    return std::string(PacketHeader) +
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
           " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
           " xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\""
           " xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\"" +
           description + "</rdf:Description></rdf:RDF></x:xmpmeta>" + PacketTrailer;
}

// Neither title is marked x-default, so the two come out in document order. Most tests below share
// this packet, and any change to it must be matched in the list of expected properties.
const std::string TitleAndCreators = Packet(
    "><dc:title><rdf:Alt><rdf:li xml:lang=\"en\">Hello</rdf:li>"
    "<rdf:li xml:lang=\"de\">Hallo</rdf:li></rdf:Alt></dc:title>"
    "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bo</rdf:li></rdf:Seq></dc:creator>"
    "<xmp:CreatorTool>Tool 1.0</xmp:CreatorTool>");
// Items of an array repeat the plain property name, with no index and no entry for xml:lang. The
// order counts too: the truncation test compares results with this list position by position.
const Properties TitleAndCreatorsProperties = {
    {"dc:title", "Hello"}, {"dc:title", "Hallo"}, {"dc:creator", "Ann"},
    {"dc:creator", "Bo"},  {"xmp:CreatorTool", "Tool 1.0"}};

// The host side: slot 64 of a routines array holds a recorder of its calls.
struct PropertyHost {
    // Value-initialised, so a slot that is not filled in stays null. With a plain PropertyHost the
    // ReportCode slot is therefore null, and tests that feed it unusable input also show that the
    // library manages without that routine.
    std::array<VwRoutine, VW_ROUTINE_SLOT_COUNT> routines{};
    Properties seen;
    int badUser = 0;
    // An arbitrary value for user2. Put compares it on each call, which shows that the library
    // hands the host's value back unchanged.
    static constexpr VwHostValue Cookie = 0xC0FFEEu;

    // The slot type is generic, so the cast drops the signature. The compiler cannot check that
    // Put's parameters match what the library passes through this slot; they have to be kept in
    // step by hand.
    PropertyHost() { routines[VW_PUT_PROPERTY_SLOT] = reinterpret_cast<VwRoutine>(&Put); }

    // Static because the slot holds a plain function pointer; the object is found again through
    // user1, where Run put its address. Both strings are copied into the list, so nothing depends
    // on the pointers staying valid after the call.
    static void Put(const char *name, const char *value, VwHostValue user1, VwHostValue user2) {
        auto *self = reinterpret_cast<PropertyHost *>(user1);
        if (user2 != Cookie) ++self->badUser;
        self->seen.emplace_back(name, value);
    }

    // Properties are appended to the same list on every run and never cleared, so a second Run on
    // one host would return the first run's properties as well. Tests that need separate results
    // make a new host each time.
    Properties Run(HostInput *range) {
        XMPSPutDocPropsImp(range, routines.data(), reinterpret_cast<VwHostValue>(this), Cookie);
        EXPECT_EQ(badUser, 0) << "user1/user2 not passed through";
        return seen;
    }
    // The input is a local and is gone when this returns, which is enough only because the range
    // is needed for no longer than the call.
    Properties Run(const std::string &bytes) {
        MemoryInput input(bytes);
        return Run(input.host());
    }
};

// ---- what a well-formed packet reports ----------------------------------

struct PacketCase {
    // Also becomes the last part of the generated test name, so it has to be unique within the
    // suite and made of letters, digits and underscores.
    const char *name;
    std::string packet;
    Properties expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Failure messages then show the case name instead of a dump of the object.
void PrintTo(const PacketCase &c, std::ostream *os) { *os << c.name; }

class WellFormedPacket : public testing::TestWithParam<PacketCase> {};

// Comparing whole vectors checks names, values, order and number at once, so a property reported
// twice fails as surely as a missing one.
TEST_P(WellFormedPacket, ReportsEveryLeafOnceWithoutQualifiersOrIndexes) {
    PropertyHost host;
    EXPECT_EQ(host.Run(GetParam().packet), GetParam().expected);
}

// The expected lists pin down the naming rules. Simple array items lose their index, but a struct
// inside an array keeps its number, counted from 1, as in xmpMM:History[2]/stEvt:action, and a
// field follows its struct after a slash. In a pair of languages the default moves to the front:
// "Le logo" (fr) followed by "Logo" (X-Default, matched without regard to case) gives Logo, Le
// logo. A lone byte E9, which is not valid UTF-8 before '<', comes out as C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Qorfut, WellFormedPacket,
    testing::Values(
        PacketCase{"AltTitleWithLanguages",
                   Packet("><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Hello</rdf:li>"
                          "<rdf:li xml:lang=\"en-US\">Hello US</rdf:li>"
                          "<rdf:li xml:lang=\"fr\">Bonjour</rdf:li></rdf:Alt></dc:title>"),
                   {{"dc:title", "Hello"}, {"dc:title", "Hello US"}, {"dc:title", "Bonjour"}}},
        // The toolkit gives the translation of such a pair the default's
        // value as it parses; every item comes out once, the default first.
        PacketCase{"AltOfDefaultAndOneLanguage",
                   Packet("><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Logo</rdf:li>"
                          "<rdf:li xml:lang=\"fr\">Le logo</rdf:li></rdf:Alt></dc:title>"),
                   {{"dc:title", "Logo"}, {"dc:title", "Le logo"}}},
        PacketCase{"AltOfOneLanguageAndDefault",
                   Packet("><dc:title><rdf:Alt><rdf:li xml:lang = 'fr'>Le logo</rdf:li>"
                          "<rdf:li xml:lang = 'X-Default'>Logo</rdf:li></rdf:Alt></dc:title>"),
                   {{"dc:title", "Logo"}, {"dc:title", "Le logo"}}},
        PacketCase{"AltPairWhoseTranslationIsTheDefaultText",
                   Packet("><dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">x-default</rdf:li>"
                          "<rdf:li xml:lang=\"de\">x-default</rdf:li></rdf:Alt></dc:rights>"),
                   {{"dc:rights", "x-default"}, {"dc:rights", "x-default"}}},
        PacketCase{"AltPairsInAStructAndBesideIt",
                   Packet(" xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\">"
                          "<xmpMM:DerivedFrom rdf:parseType=\"Resource\"><stRef:documentID>doc-1</stRef:documentID>"
                          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Base</rdf:li>"
                          "<rdf:li xml:lang=\"pt\">Base PT</rdf:li></rdf:Alt></dc:title></xmpMM:DerivedFrom>"
                          "<xmpRights:UsageTerms><rdf:Alt><rdf:li xml:lang=\"x-default\">Free</rdf:li>"
                          "<rdf:li xml:lang=\"es\">Libre</rdf:li></rdf:Alt></xmpRights:UsageTerms>"
                          "<dc:description><rdf:Alt><rdf:li xml:lang=\"it\">Uno</rdf:li>"
                          "<rdf:li xml:lang=\"x-default\">One</rdf:li></rdf:Alt></dc:description>"),
                   {{"xmpMM:DerivedFrom/stRef:documentID", "doc-1"},
                    {"xmpMM:DerivedFrom/dc:title", "Base"}, {"xmpMM:DerivedFrom/dc:title", "Base PT"},
                    {"xmpRights:UsageTerms", "Free"}, {"xmpRights:UsageTerms", "Libre"},
                    {"dc:description", "One"}, {"dc:description", "Uno"}}},
        PacketCase{"TwoCreatorsInASeq",
                   Packet("><dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bo</rdf:li>"
                          "</rdf:Seq></dc:creator>"),
                   {{"dc:creator", "Ann"}, {"dc:creator", "Bo"}}},
        PacketCase{"BagOfSubjects",
                   Packet("><dc:subject><rdf:Bag><rdf:li>xml</rdf:li><rdf:li>filter</rdf:li>"
                          "</rdf:Bag></dc:subject>"),
                   {{"dc:subject", "xml"}, {"dc:subject", "filter"}}},
        PacketCase{"SimplePropertyAsElement",
                   Packet("><xmp:CreatorTool>Tool 1.0</xmp:CreatorTool>"),
                   {{"xmp:CreatorTool", "Tool 1.0"}}},
        PacketCase{"SimplePropertyAsAttribute",
                   Packet(" xmp:CreatorTool=\"Tool 2.0\">"),
                   {{"xmp:CreatorTool", "Tool 2.0"}}},
        PacketCase{"NonAsciiValueStaysUtf8",
                   Packet("><xmp:CreatorTool>Caf\xC3\xA9 \xE6\x97\xA5</xmp:CreatorTool>"),
                   {{"xmp:CreatorTool", "Caf\xC3\xA9 \xE6\x97\xA5"}}},
        PacketCase{"StructFieldsAfterTheirStruct",
                   Packet("><xmpMM:DerivedFrom rdf:parseType=\"Resource\">"
                          "<stRef:documentID>doc-1</stRef:documentID>"
                          "<stRef:instanceID>inst-2</stRef:instanceID></xmpMM:DerivedFrom>"),
                   {{"xmpMM:DerivedFrom/stRef:documentID", "doc-1"},
                    {"xmpMM:DerivedFrom/stRef:instanceID", "inst-2"}}},
        PacketCase{"StructsInASeqKeepTheirItemNumber",
                   Packet(" xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\">"
                          "<xmpMM:History><rdf:Seq>"
                          "<rdf:li stEvt:action=\"created\"/>"
                          "<rdf:li stEvt:action=\"saved\"/></rdf:Seq></xmpMM:History>"),
                   {{"xmpMM:History[1]/stEvt:action", "created"},
                    {"xmpMM:History[2]/stEvt:action", "saved"}}},
        PacketCase{"Latin1BytesComeOutAsUtf8",
                   Packet("><xmp:CreatorTool>Caf\xE9</xmp:CreatorTool>"),
                   {{"xmp:CreatorTool", "Caf\xC3\xA9"}}},
        PacketCase{"MixedInDocumentOrder", TitleAndCreators, TitleAndCreatorsProperties},
        PacketCase{"NoPropertiesAtAll", Packet(">"), {}},
        PacketCase{"EmptyRange", std::string(), {}}),
    [](const testing::TestParamInfo<PacketCase> &info) { return std::string(info.param.name); });

// ---- reading the range ---------------------------------------------------

TEST(QorfutRange, ShortReadsAreJoinedIntoTheWholePacket) {
    // A limit of one byte splits every tag, and even the three-byte mark in the header, between
    // reads, so the bytes must be joined before anything is decoded or parsed.
    for (uint32_t limit : {1u, 7u, 100u}) {
        MemoryInput input(TitleAndCreators);
        input.SetReadLimit(limit);
        PropertyHost host;
        EXPECT_EQ(host.Run(input.host()), TitleAndCreatorsProperties) << "read limit " << limit;
    }
}

TEST(QorfutRange, ReadsUntilAReadReportsNoBytes) {
    MemoryInput input(TitleAndCreators);
    PropertyHost host;
    host.Run(input.host());
    // Stops the test here if nothing was logged, since calling back() on an empty log would be
    // undefined.
    ASSERT_FALSE(input.log().empty());
    // The end of the range is signalled by a read that delivers zero bytes, not by a short one.
    // The library has to ask once more after the last data, and that extra read must be the last
    // entry in the log.
    EXPECT_NE(input.log().back().find("count=0"), std::string::npos) << input.LogText();
    EXPECT_EQ(input.CountCalls("IoSeek"), 0u) << "the range is read from where it stands";
}

TEST(QorfutRange, AFailingFirstReadReportsNothing) {
    MemoryInput input(TitleAndCreators);
    // Reads are counted from 1, so this fails the very first one. The single IoRead counted below
    // shows that it is not tried again.
    input.FailRead(1);
    PropertyHost host;
    EXPECT_TRUE(host.Run(input.host()).empty());
    EXPECT_EQ(input.CountCalls("IoRead"), 1u) << "a failed read ends the reading";
}

TEST(QorfutRange, AReadFailingHalfWayReportsNoMoreThanThePacketHas) {
    MemoryInput input(TitleAndCreators);
    // Two reads of at most 64 bytes succeed before the third fails, so no more than 128 bytes
    // arrive, and those end inside the rdf:RDF start tag. The test sets only an upper bound on the
    // properties, but exactly three calls are allowed: no retry and no reading on.
    input.SetReadLimit(64);
    input.FailRead(3);
    PropertyHost host;
    const Properties seen = host.Run(input.host());
    EXPECT_LE(seen.size(), TitleAndCreatorsProperties.size());
    EXPECT_EQ(input.CountCalls("IoRead"), 3u);
}

TEST(QorfutRange, AReadThatOverReportsItsCountIsTakenAtTheSizeAsked) {
    MemoryInput input(TitleAndCreators);
    input.SetOverReport(1000);
    PropertyHost host;
    // Over-reported counts must not make the library read past its buffer
    // (the sanitizer run catches that); what is reported is left open.
    const Properties seen = host.Run(input.host());
    EXPECT_LE(seen.size(), TitleAndCreatorsProperties.size());
}

// A range that never runs dry: every read delivers all it is asked for.
struct EndlessRange {
    // Must stay the first member: the read callback gets a pointer to this field and casts it back
    // to the whole EndlessRange, which works only while both have the same address.
    HostInput io{};
    uint64_t delivered = 0;
    EndlessRange() {
        // A lambda without captures converts to the plain function pointer that IoRead needs, so
        // its state is reached through self.
        io.IoRead = [](HostInput *self, uint8_t *data, uint32_t size, uint32_t *count) -> int32_t {
            auto *range = reinterpret_cast<EndlessRange *>(self);
            // Blanks only, with success and a full count every time. The range never reports its
            // end, so the reading stops only if the library sets a limit of its own.
            std::memset(data, ' ', size);
            *count = size;
            range->delivered += size;
            return 0;
        };
    }
};

TEST(QorfutRange, AnEndlessRangeIsCutOffAtFourMebibytes) {
    EndlessRange range;
    PropertyHost host;
    EXPECT_TRUE(host.Run(&range.io).empty());
    // 4 << 20 is 4194304 bytes. Equality is demanded, so the sizes asked for must add up to
    // exactly the limit; a last request reaching past it would fail the test even if the surplus
    // were thrown away.
    EXPECT_EQ(range.delivered, uint64_t{4} << 20);
}

TEST(QorfutRange, ARangeWithoutAReadOperationReportsNothing) {
    // Value-initialised, so IoRead is null. The second call goes further and passes no range at
    // all.
    HostInput io{};
    PropertyHost host;
    EXPECT_TRUE(host.Run(&io).empty());
    EXPECT_TRUE(host.Run(nullptr).empty());
}

// ---- no routine to report to ----------------------------------------------

TEST(QorfutRoutines, ANullSlotIsNotCalledAndTheRangeIsNotRead) {
    std::array<VwRoutine, VW_ROUTINE_SLOT_COUNT> routines{};
    MemoryInput input(TitleAndCreators);
    // Slot 64 is null here, and the empty log shows that this is noticed before the range is
    // touched. The later call checks the same for a missing routines array.
    XMPSPutDocPropsImp(input.host(), routines.data(), 0, 0);
    EXPECT_TRUE(input.log().empty()) << input.LogText();
    XMPSPutDocPropsImp(input.host(), nullptr, 0, 0);
    EXPECT_TRUE(input.log().empty()) << input.LogText();
}

TEST(QorfutRoutines, OnlySlotSixtyFourIsCalled) {
    // Every other slot holds a routine that fails the test when called.
    std::array<VwRoutine, VW_ROUTINE_SLOT_COUNT> routines{};
    static std::atomic<int> strayCalls{0};
    // The unary plus turns the lambda into a function pointer, which the cast requires. The loop
    // also fills the ReportCode slot, so a code reported for this good packet would count as a
    // stray call.
    for (auto &slot : routines) slot = reinterpret_cast<VwRoutine>(+[] { ++strayCalls; });
    // Static because the routine below may not capture anything if it is to become a function
    // pointer, and the user values are passed as 0 here, so they cannot lead to an object. The
    // list outlives the test, hence the clear() before use.
    static Properties seen;
    seen.clear();
    // Has to follow the loop above, which would otherwise overwrite this slot with the counting
    // routine.
    routines[VW_PUT_PROPERTY_SLOT] = reinterpret_cast<VwRoutine>(
        +[](const char *name, const char *value, VwHostValue, VwHostValue) {
            seen.emplace_back(name, value);
        });
    MemoryInput input(TitleAndCreators);
    XMPSPutDocPropsImp(input.host(), routines.data(), 0, 0);
    EXPECT_EQ(seen, TitleAndCreatorsProperties);
    EXPECT_EQ(strayCalls.load(), 0);
}

// ---- malformed packets -----------------------------------------------------

TEST(QorfutMalformed, EveryTruncationOfAPacketIsSurvived) {
    // Each prefix of a good packet: nothing crashes, and whatever comes out
    // is a property the whole packet has, in the same order.
    for (size_t length = 0; length < TitleAndCreators.size(); ++length) {
        // A new host for each prefix, because a host keeps the properties of earlier runs.
        PropertyHost host;
        const Properties seen = host.Run(TitleAndCreators.substr(0, length));
        // An assertion that ends the test, because the loop below uses the same index on the
        // expected list and would run past its end if more properties came out.
        ASSERT_LE(seen.size(), TitleAndCreatorsProperties.size()) << "prefix " << length;
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], TitleAndCreatorsProperties[i]) << "prefix " << length;
    }
}

// The toolkit recurses once per element: a packet nested far deeper than any
// real one would exhaust the stack, so it is turned away before it gets there.
TEST(QorfutMalformed, APacketNestedTooDeepReportsNothing) {
    std::string open, close;
    for (int level = 0; level < 100000; ++level) {
        open += "<dc:x>";
        close += "</dc:x>";
    }
    PropertyHost host;
    EXPECT_TRUE(host.Run(Packet(open + close)).empty());
}

TEST(QorfutMalformed, GarbageReportsNothing) {
    // The entry with null bytes is built with an explicit length of 8; without it the string would
    // end at the first null and be empty.
    const std::vector<std::string> garbage = {
        "not xml at all",
        std::string(PacketHeader) + "<x:xmpmeta><rdf:RDF></x:xmpmeta>" + PacketTrailer,
        std::string(PacketHeader) + "<<<>>>&&&;;" + PacketTrailer,
        std::string("\0\0\0\0\xFF\xFE\x00\xD8", 8),
        Packet("><dc:title><rdf:Alt><rdf:li>unclosed</rdf:Alt></dc:title>"),
        std::string(4096, '<'),
    };
    for (const std::string &bytes : garbage) {
        PropertyHost host;
        // The host's error output is the host's: nothing is written to it.
        testing::internal::CaptureStderr();
        // Only the call itself runs under the capture. GetCapturedStderr ends the capture, which
        // must happen before the next round starts another, as GoogleTest allows one at a time.
        const Properties seen = host.Run(bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << testing::PrintToString(bytes);
        EXPECT_TRUE(seen.empty()) << testing::PrintToString(bytes);
    }
}

// ---- packets turned away, and why -----------------------------------------

// A host with both routines: the properties and the codes of ReportCode (slot 25).
struct ReportingHost : PropertyHost {
    // Codes in the order they arrive. An empty list means that the library had no complaint.
    std::vector<uint16_t> codes;
    ReportingHost() {
        routines[VW_REPORT_CODE_SLOT] = reinterpret_cast<VwRoutine>(+[](uint16_t code, VwHostValue user1, VwHostValue) {
            // Run stores the address as a PropertyHost pointer, so it is first turned back into
            // exactly that type and only then cast down. Going straight to ReportingHost would
            // rely on the base lying at the start of the derived object.
            static_cast<ReportingHost *>(reinterpret_cast<PropertyHost *>(user1))->codes.push_back(code);
        });
    }
};

// Numbering keeps the names distinct: ManyAttributes(2) adds dc:a0 and dc:a1. A repeated attribute
// name would make the XML ill-formed, and the packet would be refused for that instead of for its
// size.
std::string ManyAttributes(int count) {
    std::string attributes;
    for (int i = 0; i < count; ++i) attributes += " dc:a" + std::to_string(i) + "=\"v\"";
    return Packet(attributes + ">");
}

struct TurnedAwayCase {
    const char *name;
    std::string packet;
    uint16_t code;
};

void PrintTo(const TurnedAwayCase &c, std::ostream *os) { *os << c.name; }

class TurnedAwayPacket : public testing::TestWithParam<TurnedAwayCase> {};

TEST_P(TurnedAwayPacket, ReportsNoPropertyOneCodeAndNothingOnStandardError) {
    ReportingHost host;
    testing::internal::CaptureStderr();
    const Properties seen = host.Run(GetParam().packet);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(seen.empty());
    // The braces build a vector holding this one code, so the comparison fails if no code, a
    // different code or a second code is reported.
    EXPECT_EQ(host.codes, std::vector<uint16_t>{GetParam().code});
}

// For the Doctype case the declaration must stand between the packet header and the root element.
// Packet() adds a header of its own, which substr cuts off again; sizeof counts the terminating
// null of the array, hence the - 1. The entity is declared and used correctly, so the DOCTYPE
// itself is the ground for refusal.
INSTANTIATE_TEST_SUITE_P(
    Qorfut, TurnedAwayPacket,
    testing::Values(
        // The toolkit's time grows with the square of these; real packets have a few hundred.
        TurnedAwayCase{"TooManyAttributes", ManyAttributes(10001), VW_REPORT_XMP_TOO_MANY_NODES},
        TurnedAwayCase{"Doctype",
                       std::string(PacketHeader) + "<!DOCTYPE x:xmpmeta [<!ENTITY e 'v'>]>" +
                           Packet("><dc:format>&e;</dc:format>").substr(sizeof PacketHeader - 1),
                       VW_REPORT_XMP_DOCTYPE},
        TurnedAwayCase{"NotWellFormed", Packet("><dc:format>x</dc:title>"), VW_REPORT_XMP_MALFORMED},
        // Well-formed, but a property twice: the toolkit's own complaint is not printed.
        TurnedAwayCase{"DuplicateProperty", Packet("><dc:format>a</dc:format><dc:format>b</dc:format>"),
                       VW_REPORT_XMP_REJECTED}),
    [](const testing::TestParamInfo<TurnedAwayCase> &info) { return std::string(info.param.name); });

TEST(QorfutTurnedAway, APacketJustWithinTheNodeLimitIsReported) {
    ReportingHost host;
    // 10000 attributes and the four elements around them would be over; 9990 are not.
    EXPECT_EQ(host.Run(ManyAttributes(9990)).size(), 9990u);
    // A packet that is accepted and fully reported brings no code, even when it is large.
    EXPECT_TRUE(host.codes.empty());
}

TEST(QorfutTurnedAway, AnEndlessRangeIsReportedAsTooLarge) {
    EndlessRange range;
    ReportingHost host;
    EXPECT_TRUE(host.Run(&range.io).empty());
    // The range holds nothing but blanks, yet the code names the size and not bad XML: running
    // into the limit is what gets reported.
    EXPECT_EQ(host.codes, std::vector<uint16_t>{VW_REPORT_XMP_TOO_LARGE});
}

TEST(QorfutTurnedAway, AFailingHostRoutineStopsTheReportAndSaysSo) {
    // A host routine that throws (it should not: this is the last guard)
    // ends the report, and the host learns that properties are missing.
    ReportingHost host;
    // Replaces the recorder that the base constructor installed and leaves the ReportCode slot as
    // it was, so the library can still tell the host about the failure.
    host.routines[VW_PUT_PROPERTY_SLOT] = reinterpret_cast<VwRoutine>(
        +[](const char *, const char *, VwHostValue, VwHostValue) { throw std::bad_alloc(); });
    EXPECT_NO_THROW(host.Run(TitleAndCreators));
    // Five properties were due but a single code is expected: one for the whole report, not one
    // for each property.
    EXPECT_EQ(host.codes, std::vector<uint16_t>{VW_REPORT_XMP_FAILED});
}

TEST(QorfutTurnedAway, OtherWritesToStdCerrStillReachStandardError) {
    ReportingHost host;
    // Runs a packet with a duplicate property first, the case in which the toolkit's complaint is
    // kept off standard error. The rest of the test shows that this silence does not outlast the
    // call.
    static_cast<void>(host.Run(Packet("><dc:format>a</dc:format><dc:format>b</dc:format>")));
    testing::internal::CaptureStderr();
    std::cerr << "the host's own line" << std::endl;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the host's own line\n");
}

// ---- packets in UTF-16 ------------------------------------------------------

std::string ToUtf16(const std::string &ascii, bool littleEndian) {
    // The packets here are ASCII apart from the header's byte-order mark.
    std::string out;
    for (size_t i = 0; i < ascii.size(); ++i) {
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended, where char
        // is signed, into units such as 0xFFEF.
        uint16_t unit = static_cast<unsigned char>(ascii[i]);
        // Near the end of the string compare() sees fewer than three characters and simply finds
        // no match, so no length check is needed.
        if (ascii.compare(i, 3, "\xEF\xBB\xBF") == 0) {
            unit = 0xFEFF;
            // Skips two of the three bytes of the mark; the loop's own increment takes the third.
            i += 2;
        }
        // 'A' (0x0041) becomes 41 00 in little-endian order and 00 41 in big-endian order; the
        // mark 0xFEFF becomes FF FE or FE FF.
        const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
        out += littleEndian ? lo : hi;
        out += littleEndian ? hi : lo;
    }
    return out;
}

struct Utf16Case {
    const char *name;
    bool littleEndian;
    // A mark in front of the whole packet, in addition to the one that the header carries in its
    // begin attribute.
    bool byteOrderMark;
    bool endsOneByteIntoTheTrailer;  // as the filter hands a UTF-16 packet over
};

void PrintTo(const Utf16Case &c, std::ostream *os) { *os << c.name; }

class Utf16Packet : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Packet, ReportsWhatTheUtf8PacketReports) {
    const Utf16Case &c = GetParam();
    std::string bytes = ToUtf16(TitleAndCreators, c.littleEndian);
    // Inserting from a plain literal works because neither mark contains a null byte, which would
    // end the text early.
    if (c.byteOrderMark) bytes.insert(0, c.littleEndian ? "\xFF\xFE" : "\xFE\xFF");
    // Halves the final '>' of the trailer: little-endian input keeps its 3E, big-endian input only
    // the 00 before it. The full list of properties is expected all the same.
    if (c.endsOneByteIntoTheTrailer) bytes.pop_back();
    PropertyHost host;
    EXPECT_EQ(host.Run(bytes), TitleAndCreatorsProperties);
}

// In the cases without a leading mark the byte order can only be told from the packet's own bytes.
INSTANTIATE_TEST_SUITE_P(
    Qorfut, Utf16Packet,
    testing::Values(Utf16Case{"LittleEndianCutShort", true, false, true},
                    Utf16Case{"BigEndianCutShort", false, false, true},
                    Utf16Case{"LittleEndianWhole", true, false, false},
                    Utf16Case{"BigEndianWhole", false, false, false},
                    Utf16Case{"LittleEndianWithMark", true, true, true},
                    Utf16Case{"BigEndianWithMark", false, true, true}),
    [](const testing::TestParamInfo<Utf16Case> &info) { return std::string(info.param.name); });

TEST(QorfutUtf16, LoneSurrogatesAndOddTailsDoNotCrash) {
    std::string bytes = ToUtf16(TitleAndCreators, true);
    // A lone high surrogate inside the creator "Ann" and a stray odd byte at the end.
    const size_t at = bytes.find(std::string("A\0n\0n\0", 6));
    // replace() would throw if given npos, so the test stops here if the name was not found.
    ASSERT_NE(at, std::string::npos);
    // Bytes 00 D8 form the little-endian unit 0xD800, a high surrogate. The unit after it is still
    // 'n' (0x006E), not a low surrogate, so the pair stays incomplete.
    bytes.replace(at, 2, std::string("\x00\xD8", 2));
    // ToUtf16 writes two bytes for each unit, so one more byte makes the length odd.
    bytes += 'x';
    PropertyHost host;
    const Properties seen = host.Run(bytes);
    EXPECT_LE(seen.size(), TitleAndCreatorsProperties.size());
}

// ---- threads ----------------------------------------------------------------

// Eight threads start together and each filters the same packet 25 times.
int ConcurrentFailures() {
    constexpr int Threads = 8;
    constexpr int Rounds = 25;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // Capturing by reference is sound because every thread is joined before the function
        // returns and its locals go away.
        threads.emplace_back([&] {
            // Each thread reports in and then waits until all eight have done so, which makes
            // their first calls overlap as closely as possible.
            ++ready;
            while (ready.load() < Threads) std::this_thread::yield();
            for (int round = 0; round < Rounds; ++round) {
                PropertyHost host;
                // Each round has its own host, so the threads share only the constant packet and
                // list and the two atomics. Failures are counted so that a caller can turn the
                // result into an exit status.
                if (host.Run(TitleAndCreators) != TitleAndCreatorsProperties) ++failures;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    return failures.load();
}

TEST(QorfutThreads, ConcurrentCallsFromTheFirstOneOnGiveFullResults) {
    // In a freshly started process, so that the toolkit's first
    // initialisation happens right here, raced by every thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The "threadsafe" style starts the test program anew for the child, so the child does not
    // inherit a toolkit that earlier tests have already initialised. The child's exit status
    // carries the result back: 0 only if all 200 calls gave the full list.
    EXPECT_EXIT(std::exit(ConcurrentFailures() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(QorfutThreads, ConcurrentCallsAfterInitialisationGiveFullResults) {
    EXPECT_EQ(ConcurrentFailures(), 0);
}

// ---- through the filter ------------------------------------------------------

TEST(QorfutThroughTheFilter, PropertiesModeReportsBetweenStartAndEndProperties) {
    const std::string document = "<?xml version=\"1.0\"?>\n<doc>" + TitleAndCreators + "<p>x</p></doc>";
    xmlsift_test::ReadOptions options;
    options.openFlags = VW_OPEN_XMP_AS_PROPERTIES;
    const auto result = xmlsift_test::ReadDocument(document, options);
    const auto trace = xmlsift_test::Log(result.trace);
    xmlsift_test::Log properties;
    // rfind with position 0 can match only at the start of a line, so this is a prefix test. Other
    // trace entries are dropped, while the order of the kept ones, with every property between
    // start and end, is preserved.
    for (const auto &line : trace)
        if (line.rfind("StartProperties", 0) == 0 || line.rfind("EndProperties", 0) == 0 ||
            line.rfind("PutProperty", 0) == 0)
            properties.push_back(line);
    // The extra parentheses keep the commas of the braced list from being taken as separators of
    // macro arguments.
    EXPECT_EQ(properties, (xmlsift_test::Log{
                              "StartProperties(0x80400000,0x10000000,0)",
                              "PutProperty(dc:title,Hello)",
                              "PutProperty(dc:title,Hallo)",
                              "PutProperty(dc:creator,Ann)",
                              "PutProperty(dc:creator,Bo)",
                              "PutProperty(xmp:CreatorTool,Tool 1.0)",
                              "EndProperties(0x80400000,0x10000000)",
                          }));
}

TEST(QorfutThroughTheFilter, Utf16DocumentGivesTheSameProperties) {
    for (bool littleEndian : {true, false}) {
        // The mark comes first and the whole document is converted, so the packet inside is in
        // UTF-16 as well.
        const std::string document =
            (littleEndian ? std::string("\xFF\xFE") : std::string("\xFE\xFF")) +
            ToUtf16("<doc>" + TitleAndCreators + "</doc>", littleEndian);
        xmlsift_test::ReadOptions options;
        options.openFlags = VW_OPEN_XMP_AS_PROPERTIES;
        const auto result = xmlsift_test::ReadDocument(document, options);
        size_t put = 0;
        // The comparison yields 0 or 1, so the sum is the number of PutProperty lines. Only that
        // number is checked here, five for each byte order.
        for (const auto &line : result.trace) put += line.rfind("PutProperty", 0) == 0;
        EXPECT_EQ(put, TitleAndCreatorsProperties.size())
            << (littleEndian ? "UTF-16LE" : "UTF-16BE");
    }
}

}  // namespace
