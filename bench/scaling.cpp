// Linear time on adversarial inputs: for each input family, documents of
// 1x, 2x, 4x and 8x a base size, timed through the public entry points.
// A linear cost keeps ns/byte flat and the time ratio close to the size ratio.
//
//   scaling            every family
//   scaling amp lt     only the families named
// XMLSIFT_READ_MODE=repair reads in repair mode.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_host.h"

namespace {
constexpr size_t MiB = 1u << 20;
constexpr size_t KiB = 1u << 10;

// Goes to StrayEvery in place of its default opening, so that the two iso2022 families declare the
// encoding whose escape sequences their filler contains.
const std::string Iso2022JpHead = "<?xml version=\"1.0\" encoding=\"iso-2022-jp\"?>\n<doc>\n";
// Opens a packet and leaves it open, so the families built on this head meet each "<?xpacket end"
// while a packet is still waiting for its end.
const std::string PacketHead = "<doc>\n<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";

// One row of the table: what to build, how to open it and how to read it. SecondsFor uses
// openFlags and resume, and main uses the rest.
struct Family {
    const char *name;
    const char *what;
    // The size given to make at factor 1. The last document is eight times as large: about 8 MiB
    // for a MiB base, but only 256 KiB for the two ISO-2022-JP families, whose base is 32 KiB.
    size_t base;
    uint32_t openFlags;
    bench::Resume resume;
    // A plain function pointer, so the lambdas in the table cannot capture; they may still use the
    // two heads above, which have static storage. The result may be somewhat longer than size,
    // because main divides by the real length.
    std::string (*make)(size_t size);
};

// Rows run and print in this order. A filler that holds a zero byte needs a std::string with an
// explicit length, as in iso2022-amp: its literal is 14 bytes with the zero in seventh place, and
// a plain C string would end after six.
const Family Families[] = {
    {"amp", "stray \"&\" every 100 bytes, no \";\" anywhere, one read", MiB, 0, bench::Resume::OneRead,
     [](size_t n) { return bench::StrayEvery(n, "&"); }},
    {"lt", "stray \"<\" every 100 bytes, no \">\" anywhere, one read", MiB, 0, bench::Resume::OneRead,
     [](size_t n) { return bench::StrayEvery(n, "<"); }},
    {"amp-stop", "stray \"&\" every 100 bytes, one read per 100-byte line", MiB, 0,
     bench::Resume::StopAtParagraphs, [](size_t n) { return bench::StrayEvery(n, "&"); }},
    {"amp-stop-restore", "as amp-stop, with VwGetData/VwSetData/VwStreamSeek between reads", 64 * KiB, 0,
     bench::Resume::StopAndRestore, [](size_t n) { return bench::StrayEvery(n, "&"); }},
    {"amp-name", "\"&name\" every 100 bytes, no \";\" anywhere, one read", MiB, 0, bench::Resume::OneRead,
     [](size_t n) { return bench::StrayEvery(n, "&name"); }},
    {"amp-semicolon-far", "\"&\" every 100 bytes, one \";\" at the very end", MiB, 0, bench::Resume::OneRead,
     [](size_t n) { return bench::StrayEvery(n, "&") + ";"; }},
    {"xpacket-end", "packet open, \"<?xpacket end \" every 100 bytes (skip runs to the next \"?\")", MiB, 0,
     bench::Resume::OneRead, [](size_t n) { return bench::StrayEvery(n, "<?xpacket end='w' >", PacketHead); }},
    {"xpacket-end-props", "as xpacket-end in properties mode: the host refuses the same start again", MiB,
     VW_OPEN_XMP_AS_PROPERTIES, bench::Resume::OneRead,
     [](size_t n) { return bench::StrayEvery(n, "<?xpacket end='w' >", PacketHead); }},
    {"xpacket-end-last", "packet open, one \"<?xpacket end\" and no \"?\" after it", MiB, 0,
     bench::Resume::OneRead,
     [](size_t n) { return PacketHead + "<?xpacket end " + bench::StrayEvery(n, "a", ""); }},
    {"xpacket-begin", "\"<?xpacket begin= >\" every 100 bytes (skip runs to the next \"=\")", MiB, 0,
     bench::Resume::OneRead, [](size_t n) { return bench::StrayEvery(n, "<?xpacket begin= >"); }},
    {"question-marks", "one open instruction, \"?x\" every 100 bytes, no \">\"", MiB, 0, bench::Resume::OneRead,
     [](size_t n) { return "<?pi " + bench::StrayEvery(n, "?xpacket begin", ""); }},
    {"comment", "one comment with \"- --\" every 100 bytes, never closed", MiB, 0, bench::Resume::OneRead,
     [](size_t n) { return "<doc><!--" + bench::StrayEvery(n, "- -- -", ""); }},
    {"brackets", "\"<!DOCTYPE d [\" and a \"[\" every 100 bytes, never closed", MiB, 0, bench::Resume::OneRead,
     [](size_t n) { return "<!DOCTYPE d " + bench::StrayEvery(n, "[ <!ELEMENT e ANY>", ""); }},
    {"cdata-broken", "\"<![CDAT\" every 100 bytes (broken openings)", MiB, 0, bench::Resume::OneRead,
     [](size_t n) { return bench::StrayEvery(n, "<![CDAT ]>"); }},
    {"cr", "a lone carriage return every 100 bytes, one read per line", MiB, 0, bench::Resume::StopAtParagraphs,
     [](size_t n) { return bench::StrayEvery(n, "\r"); }},
    {"iso2022-amp", "ISO-2022-JP, \"&\" in single-byte and two-byte mode alternately every 100 bytes", 32 * KiB,
     0, bench::Resume::OneRead,
     [](size_t n) { return bench::StrayEvery(n, std::string("&\x1b$B\x30\x21\x00&\x30\x21\x1b(B&", 14), Iso2022JpHead); }},
    {"amp-lone-lead", "EUC-JP, stray \"&\" every 100 bytes, the data ending after a lead byte", MiB, 0,
     bench::Resume::OneRead,
     [](size_t n) { return bench::StrayEvery(n, "&", "<?xml version=\"1.0\" encoding=\"euc-jp\"?>\n") + "\xA4"; }},
    {"amp-cut-utf8", "UTF-8, stray \"&\" every 100 bytes, the data ending in a lone C3", MiB, 0,
     bench::Resume::OneRead, [](size_t n) { return bench::StrayEvery(n, "&") + "\xC3"; }},
    {"iso2022-amp-sb", "ISO-2022-JP, \"&\" in single-byte mode only, escapes every 100 bytes", 32 * KiB, 0,
     bench::Resume::OneRead,
     [](size_t n) { return bench::StrayEvery(n, "&\x1b$B\x30\x21\x1b(B&", Iso2022JpHead); }},
};

// Keeps the fastest of up to three runs, since other load on the machine can only add time. Every
// run starts with fresh counts.
double SecondsFor(const Family &family, const std::string &doc) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        bench::Counts counts;
        auto start = std::chrono::steady_clock::now();
        bench::FilterDocument(doc, &counts, family.openFlags, family.resume);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        // The test comes after best is updated, so a slow run still counts. A first run of 0.6 s
        // ends the loop at once, while runs of 0.1 s are repeated until there are three.
        if (seconds > 0.5) break;  // large runs are timed once
    }
    return best;
}

// With no arguments every family is selected; otherwise the name must equal one of the arguments
// exactly, case included.
bool Selected(int argc, char **argv, const char *name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}
}  // namespace

int main(int argc, char **argv) {
    bool allLinear = true;
    // The mode is set here, ahead of the first document, so one setting holds for the whole table.
    std::printf("# read mode: %s\n", bench::SetReadModeFromEnvironment());
    std::printf("%-18s %10s %10s %9s %10s %10s\n", "family", "size", "ms", "ns/byte", "time x", "size x");
    for (const Family &family : Families) {
        if (!Selected(argc, argv, family.name)) continue;
        std::printf("# %s: %s\n", family.name, family.what);
        double firstSeconds = 0;
        double firstNsPerByte = 0;
        double lastNsPerByte = 0;
        size_t firstSize = 0;
        // Factor 1 has to come first: its pass stores the baselines that the same pass and the
        // later ones divide by, which is why its own ratios print as 1.00.
        for (size_t factor : {1u, 2u, 4u, 8u}) {
            std::string doc = family.make(family.base * factor);
            double seconds = SecondsFor(family, doc);
            // Uses the length actually built, not base times factor. For example, 0.004 s for
            // 2,000,000 bytes gives 2 ns/byte.
            double nsPerByte = seconds * 1e9 / static_cast<double>(doc.size());
            if (factor == 1) {
                firstSeconds = seconds;
                firstNsPerByte = nsPerByte;
                firstSize = doc.size();
            }
            // Overwritten on each pass, so after the loop it holds the figure for factor 8.
            lastNsPerByte = nsPerByte;
            std::printf("%-18s %9zuK %10.2f %9.2f %10.2f %10.2f\n", family.name, doc.size() / KiB, seconds * 1e3,
                        nsPerByte, seconds / firstSeconds,
                        static_cast<double>(doc.size()) / static_cast<double>(firstSize));
            // Shows each row as soon as it is measured, even when the output goes to a pipe or a
            // file.
            std::fflush(stdout);
        }
        // Only the two ends are compared; the 2x and 4x rows are for the reader. Quadratic cost
        // would raise ns/byte about eightfold, so a limit of two leaves room for noise and cache
        // effects: 3 ns growing to 5 passes, 3 growing to 7 does not.
        bool linear = lastNsPerByte <= 2.0 * firstNsPerByte;
        allLinear = allLinear && linear;
        std::printf("%-18s %s (ns/byte 8x vs 1x: %.2f)\n", family.name, linear ? "linear" : "SUPERLINEAR",
                    lastNsPerByte / firstNsPerByte);
    }
    // One superlinear family is enough for exit status 1, so a script can use the result without
    // reading the table.
    return allLinear ? 0 : 1;
}
