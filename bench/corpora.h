// The benchmark corpora: documents generated from a fixed seed, so that every
// run and every machine sees the same bytes, and the machine's own XML files
// where they are present.
//
//   prose         English paragraphs, a tag every few hundred bytes
//   markup        records with attributes, short text, URLs with "?" and "&amp;"
//   ja-utf8       Japanese paragraphs in UTF-8
//   shift_jis     the same Japanese text in Shift_JIS
//   utf16le       prose with accented and Japanese words, UTF-16LE with a mark
//   real:NAME     a file of the machine (shared MIME database, ISO codes, CLDR)
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iconv.h>
#include <string>
#include <vector>

namespace bench {

// How the floor loop reads characters.
enum class TextEncoding { Utf8, ShiftJis, Utf16LE };

struct Corpus {
    std::string name;
    std::string bytes;
    TextEncoding encoding;
    std::string path = {};  // the file a real corpus was read from
};

// splitmix64: small, fast, and the same everywhere.
class Seeded {
public:
    explicit Seeded(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
    template <size_t N>
    const char *Pick(const char *const (&words)[N]) { return words[Below(N)]; }

private:
    uint64_t state_;
};

inline constexpr uint64_t CorpusSeed = 0x786D6C7369667431ull;

inline const char *const EnglishWords[] = {
    "the",     "of",       "and",    "a",       "to",      "in",       "is",      "was",     "that",
    "for",     "it",       "with",   "as",      "his",     "on",       "be",      "at",      "by",
    "had",     "not",      "are",    "but",     "from",    "or",       "have",    "an",      "they",
    "which",   "one",      "you",    "were",    "her",     "all",      "she",     "there",   "would",
    "their",   "we",       "him",    "been",    "has",     "when",     "who",     "will",    "more",
    "river",   "morning",  "letter", "window",  "garden",  "question", "harbour", "evening", "silence",
    "distant", "remember", "answer", "carried", "through", "beneath",  "history", "country", "quietly"};

inline const char *const JapaneseWords[] = {
    "日本語", "文書",   "処理",     "は",   "の",   "を",   "に",       "から",   "まで", "テキスト",
    "読み込み", "文字", "段落",     "東京", "研究", "開発", "情報",     "世界",   "時間", "今日",
    "明日",   "私たち", "ます",     "です", "した", "そして", "しかし", "川",     "朝",   "手紙",
    "窓",     "庭",     "質問",     "港",   "夕方", "静か", "遠い",     "覚えて", "答え", "歴史"};

inline const char *const AccentedWords[] = {"café", "naïve", "façade", "über", "señor", "日本", "東京", "rôle"};

// One sentence of words, capitalised, ending in a full stop.
inline void EnglishSentence(Seeded &rng, std::string &out, const char *const *extra, size_t extraCount) {
    size_t words = 6 + rng.Below(14);
    for (size_t w = 0; w < words; ++w) {
        std::string word = extra != nullptr && rng.Below(30) == 0 ? extra[rng.Below(extraCount)] : rng.Pick(EnglishWords);
        if (w == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
        if (w != 0) out += ' ';
        if (rng.Below(60) == 0) out += "<em>" + word + "</em>";
        else out += word;
        if (rng.Below(250) == 0) out += " &amp;";
        if (w + 1 < words && rng.Below(12) == 0) out += ',';
    }
    out += ". ";
}

inline std::string Prose(size_t size, uint64_t seed = CorpusSeed, const char *const *extra = nullptr,
                         size_t extraCount = 0, const char *encoding = "utf-8") {
    Seeded rng(seed);
    std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n<book>\n";
    for (int chapter = 1; doc.size() < size; ++chapter) {
        doc += "<chapter n=\"" + std::to_string(chapter) + "\">\n<title>";
        EnglishSentence(rng, doc, nullptr, 0);
        doc += "</title>\n";
        for (size_t p = 0; p < 12 && doc.size() < size; ++p) {
            doc += "<p>";
            for (size_t s = 0, n = 3 + rng.Below(6); s < n; ++s) EnglishSentence(rng, doc, extra, extraCount);
            doc.back() = '<';
            doc += "/p>\n";
        }
        doc += "</chapter>\n";
    }
    return doc + "</book>\n";
}

inline std::string MarkupHeavy(size_t size) {
    Seeded rng(CorpusSeed + 1);
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<catalog xmlns=\"urn:x-example\">\n";
    while (doc.size() < size) {
        size_t n = rng.Below(100000);
        doc += "<item id=\"i" + std::to_string(n) + "\" class=\"entry " + rng.Pick(EnglishWords) + "\"";
        if (rng.Below(4) == 0)
            doc += " href=\"https://example.org/find?q=" + std::string(rng.Pick(EnglishWords)) + "&amp;n=" +
                   std::to_string(n % 50) + "\"";
        else
            doc += " href=\"/path/to/" + std::string(rng.Pick(EnglishWords)) + "\"";
        doc += "><name lang='en'>" + std::string(rng.Pick(EnglishWords)) + " " + rng.Pick(EnglishWords) +
               "</name><flag/><value unit=\"mm\">" + std::to_string(n % 997) + "</value>";
        if (rng.Below(20) == 0) doc += "<!-- checked -->";
        doc += "</item>\n";
    }
    return doc + "</catalog>\n";
}

inline std::string JapaneseUtf8(size_t size, const char *encoding = "utf-8") {
    Seeded rng(CorpusSeed + 2);
    std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n<文書>\n";
    while (doc.size() < size) {
        doc += "<p>";
        for (size_t s = 0, n = 2 + rng.Below(5); s < n; ++s) {
            for (size_t w = 0, words = 5 + rng.Below(12); w < words; ++w) {
                doc += rng.Pick(JapaneseWords);
                if (w + 1 < words && rng.Below(8) == 0) doc += "、";
            }
            doc += "。";
        }
        doc += "</p>\n";
    }
    return doc + "</文書>\n";
}

// Prose with a reference every few words: the five names, decimal and
// hexadecimal forms, unknown names and a stray "&" now and then.
inline std::string WithReferences(size_t size) {
    static const char *const references[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#233;",
                                             "&#x4E2D;", "&#65;", "&nbsp;", "& ", "&#xZZ;", "&#65535;"};
    Seeded rng(CorpusSeed + 4);
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<doc>\n";
    while (doc.size() < size) {
        for (size_t w = 0; w < 12; ++w) {
            doc += rng.Pick(EnglishWords);
            doc += ' ';
            if (rng.Below(3) == 0) doc += references[rng.Below(std::size(references))];
        }
        doc += '\n';
    }
    return doc + "</doc>\n";
}

// Converts with the C library's iconv; empty when the conversion fails.
inline std::string Converted(const std::string &utf8, const char *to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(utf8.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *dest = out.data();
    size_t outLeft = out.size();
    size_t done = iconv(cd, &in, &inLeft, &dest, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - outLeft);
    return out;
}

inline std::string ReadWholeFile(const char *path) {
    std::string bytes;
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return bytes;
    char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) != 0;) bytes.append(chunk, n);
    std::fclose(file);
    return bytes;
}

// The machine's own XML: each of these that exists becomes a corpus.
inline const char *const RealFiles[][2] = {
    {"real:mime", "/usr/share/mime/packages/freedesktop.org.xml"},
    {"real:iso639-3", "/usr/share/xml/iso-codes/iso_639-3.xml"},
    {"real:cldr-ja", "/usr/share/unicode/cldr/common/main/ja.xml"},
    {"real:cldr-root", "/usr/share/unicode/cldr/common/main/root.xml"},
};

// Every corpus, or those named in only; generated corpora are about size bytes.
inline std::vector<Corpus> Corpora(size_t size, const std::vector<std::string> &only = {}) {
    auto wanted = [&only](const std::string &name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    std::vector<Corpus> corpora;
    if (wanted("prose")) corpora.push_back({"prose", Prose(size), TextEncoding::Utf8});
    if (wanted("markup")) corpora.push_back({"markup", MarkupHeavy(size), TextEncoding::Utf8});
    if (wanted("ja-utf8")) corpora.push_back({"ja-utf8", JapaneseUtf8(size), TextEncoding::Utf8});
    if (wanted("shift_jis")) {
        std::string sjis = Converted(JapaneseUtf8(size * 2 / 3, "Shift_JIS"), "SHIFT_JIS");
        if (!sjis.empty()) corpora.push_back({"shift_jis", sjis, TextEncoding::ShiftJis});
    }
    if (wanted("utf16le")) {
        std::string utf16 = Converted(
            Prose(size / 2, CorpusSeed + 3, AccentedWords, std::size(AccentedWords), "UTF-16"), "UTF-16LE");
        if (!utf16.empty()) corpora.push_back({"utf16le", "\xFF\xFE" + utf16, TextEncoding::Utf16LE});
    }
    for (const auto &file : RealFiles) {
        if (!wanted(file[0])) continue;
        std::string bytes = ReadWholeFile(file[1]);
        if (!bytes.empty()) corpora.push_back({file[0], bytes, TextEncoding::Utf8, file[1]});
    }
    return corpora;
}

}  // namespace bench
