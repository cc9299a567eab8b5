// A plain model of the read loop over text without markup: the character
// classes, the line-end rules, the ISO-2022-JP escape step and, above all,
// the reference rule read literally (collect after "&" up to a ";" or a
// character whose low byte is 0xFF, then decode, consume or read again).
// It reads on to the stop after every "&", so its cost may be quadratic;
// the filter must give exactly its output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "support/recorder.h"

namespace extract_test {

enum class ModelReader { SingleByte, Utf8, Utf16LE, Utf16BE, ShiftJis, BytePair };

class ReferenceModel {
public:
    ReferenceModel(std::string_view bytes, ModelReader reader, bool iso2022 = false)
        : bytes_(bytes), reader_(reader), iso2022_(iso2022) {}

    // The flow of one read from offset start up to the first end-of-data
    // break, in the Recorder's Flow() notation.
    std::string Flow(size_t start) {
        pos_ = start;
        std::string flow;
        for (;;) {
            if (iso2022_ && EscapeStepEnded()) return flow + "{EOD}";
            uint32_t c = Read();
            switch (c) {
            case End:
            case 0: return flow + "{EOD}";
            case '\t': flow += '\t'; break;
            case '\n': flow += '\n'; break;
            case '\r': {
                size_t before = pos_;
                uint32_t d = Read();
                if (d == End) return flow + "{EOD}";
                if (d != '\n') pos_ = before;
                flow += '\n';
                break;
            }
            case '&': {
                uint32_t r = Reference();
                if (r != End) Append(flow, static_cast<uint16_t>(r));
                break;
            }
            default: Append(flow, static_cast<uint16_t>(c)); break;
            }
        }
    }

private:
    static constexpr uint32_t End = 0xFFFF;

    uint32_t Byte() { return pos_ < bytes_.size() ? static_cast<uint8_t>(bytes_[pos_++]) : End; }

    uint32_t Read() {
        switch (reader_) {
        case ModelReader::SingleByte: return Byte();
        case ModelReader::Utf16LE: {
            uint32_t lo = Byte();
            if (lo == End) return End;
            uint32_t hi = Byte();
            return ((hi << 8) | lo) & 0xFFFF;
        }
        case ModelReader::Utf16BE:
        case ModelReader::BytePair: {
            uint32_t hi = Byte();
            if (hi == End) return End;
            uint32_t lo = Byte();
            return ((hi << 8) | lo) & 0xFFFF;
        }
        case ModelReader::ShiftJis: {
            uint32_t lead = Byte();
            bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
            if (lead == End || !isLead) return lead;
            uint32_t trail = Byte();
            return ((lead << 8) | trail) & 0xFFFF;
        }
        case ModelReader::Utf8: return ReadUtf8();
        }
        return End;
    }

    // The filter's lenient UTF-8: continuation bytes count by their low six
    // bits, a missing one as six one bits; four or more leading ones give U+FFFD.
    uint32_t ReadUtf8() {
        uint32_t first = Byte();
        if (first == End || first < 0x80) return first;
        int ones = 0;
        while (ones < 8 && (first & (0x80u >> ones))) ++ones;
        if (ones == 1) return 0xFFFD;
        bool ended = false;
        auto next = [&]() -> uint32_t {
            if (ended) return 0x3F;
            uint32_t b = Byte();
            if (b == End) {
                ended = true;
                return 0x3F;
            }
            return b & 0x3F;
        };
        if (ones == 2) return ((first & 0x1F) << 6) | next();
        if (ones == 3) {
            uint32_t a = next();
            uint32_t b = next();
            return (((first & 0x0F) << 12) | (a << 6) | b) & 0xFFFF;
        }
        for (int i = 1; i < ones; ++i) static_cast<void>(next());
        return 0xFFFD;
    }

    bool EscapeStepEnded() {
        uint32_t b = Byte();
        if (b == End) return true;
        if (b != 0x1B) {
            --pos_;
            return false;
        }
        uint32_t first = Byte();
        uint32_t second = Byte();
        if (first == '(' && (second == 'B' || second == 'J')) reader_ = ModelReader::SingleByte;
        if (first == '$' && (second == 'B' || second == '&')) reader_ = ModelReader::BytePair;
        return false;
    }

    uint32_t Reference() {
        size_t mark = pos_;
        unsigned char t[51];
        size_t stored = 0;
        bool ended = false;
        for (;;) {
            uint32_t low = Read() & 0xFF;
            if (stored < 50) t[stored++] = static_cast<unsigned char>(low);
            else t[49] = static_cast<unsigned char>(low);
            if (low == 0xFF) {
                ended = true;
                break;
            }
            if (low == ';') break;
        }
        t[stored] = 0;
        uint32_t r = Decode(t);
        if (r == End && ended) pos_ = mark;
        return r;
    }

    static uint32_t Number(const unsigned char *s, uint32_t base) {
        uint32_t value = 0;
        for (; *s != ';'; ++s) {
            int d = -1;
            if (*s >= '0' && *s <= '9') d = *s - '0';
            else if (base == 16 && *s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
            else if (base == 16 && *s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
            if (d < 0) return End;
            value = value * base + static_cast<uint32_t>(d);
            if (value > 0xFFFF) return End;
        }
        return value <= 0xFFFE ? value : End;
    }

    static uint32_t Decode(const unsigned char *t) {
        if (t[0] == '#') {
            if (t[1] == 'x') return t[2] == ';' ? 0 : Number(t + 2, 16);
            if (t[1] == ';') return 0;
            return Number(t + 1, 10);
        }
        static const struct {
            const char *name;
            uint32_t ch;
        } table[] = {{"amp;", 38}, {"apos;", 39}, {"gt;", 62}, {"lt;", 60}, {"quot;", 34}};
        for (const auto &row : table)
            if (std::strcmp(reinterpret_cast<const char *>(t), row.name) == 0) return row.ch;
        return End;
    }

    static void Append(std::string &out, uint16_t unit) { xmlsift_test::AppendUtf8(out, unit); }

    std::string_view bytes_;
    size_t pos_ = 0;
    ModelReader reader_;
    bool iso2022_;
};

}  // namespace extract_test
