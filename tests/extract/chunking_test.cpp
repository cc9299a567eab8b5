// Reading in pieces: feature-rich documents give the same output calls
// whatever the host's reads deliver (down to one byte at a time) and however
// often the host stops and resumes, with or without saving and restoring the
// position in between; and every truncation of them reads to an end. In
// exact mode and in repair mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract_support.h"

namespace extract_test {
namespace {

using xmlsift_test::MemoryInput;

// Both bodies place this id in an xpacket header, and the read-size tests count on it: they expect
// exactly one EndObjectDefinition() for each document.
const std::string PacketId = "W5M0MpCehiHzreSzNTczkc9d";

// The body shared by the documents, in ASCII.
std::string Body() {
    // Must stay ASCII: Wide() turns each byte into one code unit, so a byte above 0x7F would
    // become a different character in the UTF-16 documents. The pieces are near misses that make
    // the reader look ahead and come back, such as a ">" inside a quoted entity value, "<![CDAT"
    // that never becomes a CDATA opening, "]]]" before the real "]]>", and references without
    // digits.
    return "\r\n<!DOCTYPE r [<!ENTITY e \"v>\"> <!-- ]> --> <!ELEMENT r ANY>]>\n"
           "<r a='1/2' b=\"it's > here\">\tCaf&#233; &amp; &lt;more&gt; &#x41;&#X41;&#65535;&bogus;\r"
           "<!-- a comment -- with > and ' \" --->\n"
           "<![CDATA[<raw> & ]]] ]]x\r\n]]><![CDAT broken ]>"
           "<?xpacket begin='' id='" + PacketId + "'?><x:m/>packet text\n<?xpacket end='w' ?>"
           "<br/><p>line&#10;</p>< /q>&quot;&apos;&#;&#x;"
           "<!---->tail&name";
}

// The name only labels failures in the trace. Read() gets nothing but the bytes, so the encoding
// has to be recognised from the mark or the declaration.
struct Document {
    const char *name;
    std::string bytes;
};

// Each document is the shared body plus a tail that only its own encoding can express, mostly with
// a non-ASCII character right after "&", where a reference name would begin.
std::vector<Document> Documents() {
    const std::string body = Body();
    std::string latin1 = Latin1(body + "\xE9\xFF&\xFFz");
    std::string utf8 = std::string(Utf8Mark) + body + "\xC3\xA9\xE4\xB8\x80&\xC3\xBFz";
    // U+263B is stored here as the bytes 3B 26, which are ";" and "&" in ASCII, and as 26 3B in
    // the big-endian document. Looking for markup by byte instead of by code unit would find a
    // reference that is not there.
    std::string utf16 = Utf16LE(Wide(body) + u"\u4e00\u01FF&x\u263B");
    std::string utf16be = Utf16BE(Wide(body) + u"\u4e00&#66\u263B");
    // The lead byte 0x81 is followed by 0x3B, an ASCII ";", which is no valid second byte in
    // Shift_JIS.
    std::string sjis = std::string(ShiftJisDeclaration) + body + "\x82\xA0\x81\x3B&\x88\x9F;";
    // Escapes stand in text, in a CDATA section and in the middle of "&amp;". The last one
    // switches to two-byte characters right before the data ends, so no character follows it.
    std::string jis = std::string(Iso2022JpDeclaration) + body +
                      "\x1b$B\x30\x21\x1b(B<![CDATA[\x1b$B\x30\x22\x1b(B]]>&a\x1b(Bmp;\x1b$B";
    return {{"iso-8859-1", latin1}, {"UTF-8", utf8},        {"UTF-16 LE", utf16},
            {"UTF-16 BE", utf16be}, {"shift_jis", sjis},    {"iso-2022-jp", jis}};
}

// The body again with what repair mode reads differently: values holding
// brackets and apostrophes, a subset's comment and instruction, references
// beyond the basic plane, XHTML names, stray "&" and "<", a character 0.
std::string RepairBody() {
    // The character 0 is added as a std::string of length one because appending a literal stops at
    // its first 0, which would drop the "z" and the line end after it. As with Body(), the text
    // must stay ASCII for Wide().
    return "\r\n<!DOCTYPE r [<!ENTITY e \"v>\"> <!-- don't ] --> <?pi it's ?> <!ELEMENT r ANY>]>\n"
           "<r a='[1/2' b=\"it's > ]here\" c = 'x'y'>\tCaf&#233; &amp; &#x1F600; &nbsp;&foo; a & b &#X41;"
           " 1 < 2 <= 3" + std::string(1, '\0') + "z\r"
           "<!-- a comment -- with > and ' \" --->\n"
           "<![CDATA[<raw> & ]]] ]]x\r\n]]><![CDAT broken ]>"
           "<?xpacket begin='' id='" + PacketId + "'?><x:m/>packet text\n<?xpacket end='w' ?>"
           "<br/><p>line&#10;</p>&quot;&apos;&#;&#x;&#0;&#xD800;"
           "<!---->tail&name";
}

// Documents of every encoding with the forms repair mode reads: ill-formed
// UTF-8, four-byte UTF-8, double-byte leads before markup bytes, EUC-JP's
// three-byte and GB18030's four-byte forms, ISO-2022-JP pairs inside tags,
// UTF-16 without a mark, an alias in the declaration.
std::vector<Document> RepairDocuments() {
    const std::string body = RepairBody();
    // U+1F600 in UTF-8, four bytes, so a read limit of 1 to 3 splits it.
    const std::string smile = "\xF0\x9F\x98\x80";
    std::string latin1 = Latin1(body + "\xE9\xFF&\xFFz<\xE9>");
    std::string alias = "<?xml version='1.0' encoding='latin1'?>" + body + "\xE9";
    // There is no byte-order mark here, unlike in Documents(). E6 97 is a three-byte form cut off
    // by "<b>", and ED A0 80 would be the surrogate U+D800. The literal is split after \xC3
    // because the "A" would otherwise be taken as a further hex digit of the escape.
    std::string utf8 = body + "\xC3\xA9\xE4\xB8\x80" + smile + "\xE6\x97<b>\xC3" "A\x80\xED\xA0\x80&\xC3\xBFz&" +
                       smile + ";\r" + smile + "<![CDATA[]" + smile + "]]>";
    std::string utf16 = Utf16LE(Wide(body) + u"\u4e00\xD83D\xDE00&x\u263B");
    // Without the mark the data begins with the bytes 00 3C 00 3F, the "<?" of the declaration,
    // which is why one is put before the body.
    std::string utf16be = Utf16BE(Wide("<?xml version=\"1.0\"?>" + body) + u"\u4e00&#66\u263B", false);
    // The lead byte 0x82 comes once before "<b>" and once as the very last byte, so its second
    // byte is markup in one place and absent in the other.
    std::string sjis = std::string(ShiftJisDeclaration) + body + "\x82\xA0\x81\x3B&\x88\x9F;\x82<b>\x82";
    std::string eucJp = "<?xml version=\"1.0\" encoding=\"euc-jp\"?>" + body + "\x8F\xA1\xA1\xA4\xA2\x8F\xA1<c>";
    // Declared as gb2312 but holding the four-byte form 81 30 81 30. The second 81 30 is cut short
    // by "x".
    std::string gb = "<?xml version=\"1.0\" encoding=\"gb2312\"?>" + body + "\x81\x30\x81\x30\xB0\xA1\x81\x30x";
    // The pair "0]" has 0x5D, an ASCII "]", as its second byte and stands inside a quoted value.
    // The pair "0!" stands where a tag name would be.
    std::string jis = std::string(Iso2022JpDeclaration) + body +
                      "<a t=\"\x1b$B0]\x1b(B\">x</a>\x1b$B0!\x1b(B<\x1b$B0!\x1b(B/>&a\x1b(Bmp;\x1b$B";
    return {{"iso-8859-1", latin1}, {"latin1 alias", alias}, {"UTF-8", utf8},   {"UTF-16 LE", utf16},
            {"UTF-16 BE without a mark", utf16be}, {"shift_jis", sjis}, {"euc-jp", eucJp}, {"gb2312", gb},
            {"iso-2022-jp", jis}};
}

// Everything the filter told the host, apart from the start of each read.
Log Calls(const ReadResult &run) {
    Log kept;
    // How many reads start depends on how often the host stops, so these lines would differ
    // between runs that are otherwise equal. Only this exact text is dropped: a StartRead with
    // other arguments stays in the log and fails the comparison.
    for (const std::string &line : run.trace)
        if (line != "StartRead(1,0)") kept.push_back(line);
    return kept;
}

// Every call builds its own input, so runs share no position. The tests pass a readLimit of 0 for
// the undivided run that the others are measured against.
ReadResult Read(const std::string &bytes, uint32_t readLimit, bool resume, bool saveAndRestore,
               uint32_t flags = VW_OPEN_XMP_AS_OBJECT, bool repair = false) {
    MemoryInput input(bytes);
    input.SetReadLimit(readLimit);
    ReadOptions options;
    // Left alone when repair is false, so those runs use the default mode of ReadOptions.
    if (repair) options.readMode = UT_READ_MODE_REPAIR;
    options.openFlags = flags;
    options.resumeAtEveryBreak = resume;
    options.saveAndRestore = saveAndRestore;
    return ReadDocument(input, options);
}

TEST(Chunking, EveryReadSizeGivesTheSameCalls) {
    for (const Document &doc : Documents()) {
        SCOPED_TRACE(doc.name);
        const ReadResult whole = Read(doc.bytes, 0, false, false);
        ASSERT_EQ(whole.openStatus, 0);
        // The reference run has to reach the end in a single read, or it would itself be a resumed
        // run.
        ASSERT_EQ(whole.readResults.size(), 1u);
        // The packet in the body is handed over, and text came out.
        EXPECT_EQ(std::count(whole.trace.begin(), whole.trace.end(), "EndObjectDefinition()"), 1);
        // Two logs without text would also be equal, so this keeps the comparisons below from
        // passing on nothing.
        EXPECT_GT(whole.chars.size(), 40u);
        for (uint32_t limit = 1; limit <= 40; ++limit) {
            SCOPED_TRACE("reads of at most " + std::to_string(limit) + " bytes");
            ASSERT_EQ(Calls(Read(doc.bytes, limit, false, false)), Calls(whole));
        }
    }
}

TEST(Chunking, StoppingAndResumingAtEveryBreakGivesTheSameCalls) {
    for (const Document &doc : Documents()) {
        SCOPED_TRACE(doc.name);
        const Log expected = Calls(Read(doc.bytes, 0, false, false));
        for (uint32_t limit : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 31u}) {
            for (bool saveAndRestore : {false, true}) {
                SCOPED_TRACE("reads of at most " + std::to_string(limit) + " bytes" +
                             (saveAndRestore ? ", position saved and restored" : ""));
                ReadResult run = Read(doc.bytes, limit, true, saveAndRestore);
                ASSERT_EQ(Calls(run), expected);
                // Shows that the run really was stopped and resumed. With a single read it would
                // only repeat the reference run.
                EXPECT_GT(run.readResults.size(), 5u);
            }
        }
    }
}

// Compares the flow and not the calls, because the flags change how the packet is handed to the
// host while the text around it must stay the same.
TEST(Chunking, PropertiesModeAndNoHandOverReadTheSameText) {
    for (const Document &doc : Documents()) {
        SCOPED_TRACE(doc.name);
        const std::string flow = Read(doc.bytes, 0, false, false).flow;
        EXPECT_EQ(Read(doc.bytes, 3, true, true, VW_OPEN_XMP_AS_PROPERTIES).flow, flow);
        EXPECT_EQ(Read(doc.bytes, 0, false, false, 0).flow, flow);
    }
}

// Reads each document twice for every length from 0 to the full size, so the time grows with the
// square of the document's length. Keep the bodies short.
TEST(Chunking, EveryTruncationReadsToAnEnd) {
    for (const Document &doc : Documents()) {
        SCOPED_TRACE(doc.name);
        for (size_t size = 0; size <= doc.bytes.size(); ++size) {
            SCOPED_TRACE("first " + std::to_string(size) + " bytes");
            const std::string cut = doc.bytes.substr(0, size);
            ReadResult whole = Read(cut, 0, false, false, size % 2 ? VW_OPEN_XMP_AS_OBJECT : VW_OPEN_XMP_AS_PROPERTIES);
            // The remainders by 2, 3 and 5 mix flags, restoring and read limits, and repeat after
            // 30 sizes. Size 7, for example, gives object mode, reads of at most 3 bytes and no
            // restoring.
            ReadResult pieces = Read(cut, 1 + size % 5, true, size % 3 == 0,
                                    size % 2 ? VW_OPEN_XMP_AS_OBJECT : VW_OPEN_XMP_AS_PROPERTIES);
            // A cut that the filter refuses to open has no flow to judge.
            if (whole.openStatus != 0) continue;
            ASSERT_EQ(whole.flow, pieces.flow);
            // "{EOD}" has five characters. On a shorter flow the subtraction below would wrap
            // around and substr would throw, so this check must stop the test first.
            ASSERT_GE(whole.flow.size(), 5u);
            EXPECT_EQ(whole.flow.substr(whole.flow.size() - 5), "{EOD}");
            EXPECT_EQ(whole.finalRecord.position, size);
        }
    }
}

// Repair mode, on its own documents and on the exact-mode ones.
std::vector<Document> AllRepairDocuments() {
    std::vector<Document> docs = RepairDocuments();
    // The temporary vector lives until the loop ends, so its bytes can be moved out. Names such as
    // "UTF-8" now occur twice; the repair documents come first.
    for (Document &doc : Documents()) docs.push_back({doc.name, std::move(doc.bytes)});
    return docs;
}

ReadResult ReadRepaired(const std::string &bytes, uint32_t readLimit, bool resume, bool saveAndRestore,
                       uint32_t flags = VW_OPEN_XMP_AS_OBJECT) {
    return Read(bytes, readLimit, resume, saveAndRestore, flags, true);
}

// A document added to either list must hold exactly one packet and read differently in the two
// modes, or the checks before the loop fail.
TEST(ChunkingRepaired, EveryReadSizeGivesTheSameCalls) {
    for (const Document &doc : AllRepairDocuments()) {
        SCOPED_TRACE(doc.name);
        const ReadResult whole = ReadRepaired(doc.bytes, 0, false, false);
        ASSERT_EQ(whole.openStatus, 0);
        ASSERT_EQ(whole.readResults.size(), 1u);
        EXPECT_EQ(std::count(whole.trace.begin(), whole.trace.end(), "EndObjectDefinition()"), 1);
        EXPECT_GT(whole.chars.size(), 40u);
        // Repair mode reads these documents otherwise than exact mode.
        EXPECT_NE(whole.flow, Read(doc.bytes, 0, false, false).flow);
        for (uint32_t limit = 1; limit <= 40; ++limit) {
            SCOPED_TRACE("reads of at most " + std::to_string(limit) + " bytes");
            ASSERT_EQ(Calls(ReadRepaired(doc.bytes, limit, false, false)), Calls(whole));
        }
    }
}

TEST(ChunkingRepaired, StoppingAndResumingAtEveryBreakGivesTheSameCalls) {
    for (const Document &doc : AllRepairDocuments()) {
        SCOPED_TRACE(doc.name);
        // The reference is read in repair mode too, so a difference can only come from the pieces
        // and stops, not from the mode.
        const Log expected = Calls(ReadRepaired(doc.bytes, 0, false, false));
        for (uint32_t limit : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 31u}) {
            for (bool saveAndRestore : {false, true}) {
                SCOPED_TRACE("reads of at most " + std::to_string(limit) + " bytes" +
                             (saveAndRestore ? ", position saved and restored" : ""));
                ReadResult run = ReadRepaired(doc.bytes, limit, true, saveAndRestore);
                ASSERT_EQ(Calls(run), expected);
                EXPECT_GT(run.readResults.size(), 5u);
            }
        }
    }
}

TEST(ChunkingRepaired, PropertiesModeAndNoHandOverReadTheSameText) {
    for (const Document &doc : RepairDocuments()) {
        SCOPED_TRACE(doc.name);
        const std::string flow = ReadRepaired(doc.bytes, 0, false, false).flow;
        EXPECT_EQ(ReadRepaired(doc.bytes, 3, true, true, VW_OPEN_XMP_AS_PROPERTIES).flow, flow);
        EXPECT_EQ(ReadRepaired(doc.bytes, 0, false, false, 0).flow, flow);
    }
}

TEST(ChunkingRepaired, EveryTruncationReadsToAnEnd) {
    for (const Document &doc : RepairDocuments()) {
        SCOPED_TRACE(doc.name);
        for (size_t size = 0; size <= doc.bytes.size(); ++size) {
            SCOPED_TRACE("first " + std::to_string(size) + " bytes");
            const std::string cut = doc.bytes.substr(0, size);
            uint32_t flags = size % 2 ? VW_OPEN_XMP_AS_OBJECT : VW_OPEN_XMP_AS_PROPERTIES;
            ReadResult whole = ReadRepaired(cut, 0, false, false, flags);
            ReadResult pieces = ReadRepaired(cut, 1 + size % 5, true, size % 3 == 0, flags);
            if (whole.openStatus != 0) continue;
            ASSERT_EQ(whole.flow, pieces.flow);
            ASSERT_GE(whole.flow.size(), 5u);
            EXPECT_EQ(whole.flow.substr(whole.flow.size() - 5), "{EOD}");
            EXPECT_EQ(whole.finalRecord.position, size);
        }
    }
}

}  // namespace
}  // namespace extract_test
