// XMPSPutDocPropsImp where no XMP toolkit is built in (Windows): the packet
// is read through the range object, at most 4 MiB, and no property is reported.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qorfut.h"
#include "support/memory_input.h"
#include "support/recorder.h"

namespace {

using xmlsift_test::MemoryInput;

// A whole packet with a single property, dc:format. The tests below expect no call for it, so a
// PutProperty here would mean that something had parsed the packet.
constexpr char Packet[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:format>text/xml</dc:format></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// A host with just two routines in its table; the other slots stay null. Its own address travels
// as user1, which is how the static routines find the counters, so the object has to outlive the
// call made in Run.
struct PropertyHost {
    std::array<VwRoutine, VW_ROUTINE_SLOT_COUNT> routines{};
    int calls = 0;
    std::vector<uint16_t> codes;

    PropertyHost() {
        routines[VW_PUT_PROPERTY_SLOT] = reinterpret_cast<VwRoutine>(&Put);
        routines[VW_REPORT_CODE_SLOT] = reinterpret_cast<VwRoutine>(&Report);
    }
    static void Put(const char *, const char *, VwHostValue user1, VwHostValue) {
        ++reinterpret_cast<PropertyHost *>(user1)->calls;
    }
    static void Report(uint16_t code, VwHostValue user1, VwHostValue) {
        reinterpret_cast<PropertyHost *>(user1)->codes.push_back(code);
    }
    void Run(HostInput *range) {
        XMPSPutDocPropsImp(range, routines.data(), reinterpret_cast<VwHostValue>(this), 0);
    }
};

TEST(QorfutWithoutToolkit, ReadsThePacketToItsEndAndReportsNothing) {
    MemoryInput range(Packet);
    PropertyHost host;
    host.Run(range.host());
    EXPECT_EQ(host.calls, 0);
    EXPECT_TRUE(host.codes.empty());
    EXPECT_EQ(range.position(), range.bytes().size());
    EXPECT_EQ(range.CountCalls("IoRead("), 2u) << range.LogText();  // the packet, then the end
}

// Covers a table whose slots are all null and then no table at all. The log takes in every
// operation of the range object, so an empty one means that not even a position was asked for.
TEST(QorfutWithoutToolkit, NoRoutineInSlot64ReadsNothing) {
    MemoryInput range(Packet);
    std::array<VwRoutine, VW_ROUTINE_SLOT_COUNT> routines{};
    XMPSPutDocPropsImp(range.host(), routines.data(), 0, 0);
    XMPSPutDocPropsImp(range.host(), nullptr, 0, 0);
    EXPECT_TRUE(range.log().empty()) << range.LogText();
}

// With 16 bytes a read, the first two reads move the position to 32. The third fails before
// anything is copied, so the position stays there, and a count of 3 shows that no retry followed.
TEST(QorfutWithoutToolkit, AFailedReadEndsTheCall) {
    MemoryInput range(Packet);
    range.SetReadLimit(16);
    range.FailRead(3);
    PropertyHost host;
    host.Run(range.host());
    EXPECT_EQ(range.CountCalls("IoRead("), 3u) << range.LogText();
    EXPECT_EQ(range.position(), 32u);
}

// Each read of 4096 bytes claims 5096. A caller that added up the claims would reach 4 MiB after
// 824 reads; the 1024 expected here show that a claim counts for no more than was asked.
TEST(QorfutWithoutToolkit, AnEndlessRangeIsReadForAtMost4MiB) {
    MemoryInput range(std::string((5u << 20) + 3, 'x'));
    range.SetOverReport(1000);  // every read claims more than it was asked for
    PropertyHost host;
    host.Run(range.host());
    EXPECT_EQ(host.calls, 0);
    EXPECT_EQ(range.position(), 4u << 20);
    EXPECT_EQ(range.CountCalls("IoRead("), (4u << 20) / 4096u);
    EXPECT_EQ(host.codes, std::vector<uint16_t>{VW_REPORT_XMP_TOO_LARGE});
}

// Reaching the limit is enough for the code to be reported, even when no byte follows. One byte
// less ends below the limit and reports nothing.
TEST(QorfutWithoutToolkit, ARangeOfExactly4MiBIsTakenToGoOn) {
    MemoryInput range(std::string(4u << 20, 'x'));
    PropertyHost host;
    host.Run(range.host());
    EXPECT_EQ(host.codes, std::vector<uint16_t>{VW_REPORT_XMP_TOO_LARGE});
    MemoryInput shorter(std::string((4u << 20) - 1, 'x'));
    PropertyHost other;
    other.Run(shorter.host());
    EXPECT_TRUE(other.codes.empty());
}

TEST(QorfutWithoutToolkit, ANullRangeIsNotRead) {
    PropertyHost host;
    host.Run(nullptr);
    EXPECT_EQ(host.calls, 0);
}

// The same packet inside a document, read through the filter. Only the property lines of the trace
// are kept, so the pair must stand with no PutProperty between, whatever text the document gives.
TEST(QorfutWithoutToolkit, PropertiesModeThroughTheFilterGivesAnEmptyPairOfCalls) {
    const std::string document = std::string("<?xml version=\"1.0\"?>\n<doc>") + Packet + "<p>x</p></doc>";
    xmlsift_test::ReadOptions options;
    options.openFlags = VW_OPEN_XMP_AS_PROPERTIES;
    const auto result = xmlsift_test::ReadDocument(document, options);
    xmlsift_test::Log properties;
    for (const auto &line : result.trace)
        if (line.rfind("StartProperties", 0) == 0 || line.rfind("EndProperties", 0) == 0 ||
            line.rfind("PutProperty", 0) == 0)
            properties.push_back(line);
    EXPECT_EQ(properties, (xmlsift_test::Log{"StartProperties(0x80400000,0x10000000,0)",
                                             "EndProperties(0x80400000,0x10000000)"}));
}

}  // namespace
