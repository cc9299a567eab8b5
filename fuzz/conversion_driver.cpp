/*
 * Takes one fuzz input apart, extracts the document's text through the host library and holds it
 * against a second extraction and iconv's own conversion. RunConversionInput leads: Text does the
 * extractions, ConvertWhole makes the reference, and Fail aborts the process, so a normal return
 * means that no check failed.
 */
#include "conversion_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <string>

#include "utf8_sequence.h"
#include "xmlsift_text.h"

namespace fuzz {
namespace {

[[noreturn]] void Fail(const char *what, const char *encoding) {
    std::fprintf(stderr, "conversion fuzz: %s (%s)\n", what, encoding);
    std::abort();
}

std::string Text(const std::string &bytes, const char *encoding, uint32_t xmp) {
    std::string text;
    XsTextCallbacks callbacks{};
    callbacks.user = &text;
    callbacks.text = [](void *user, const char *utf8, size_t length) {
        static_cast<std::string *>(user)->append(utf8, length);
        return 0;
    };
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.encoding = encoding;
    options.xmp = xmp;
    XsTextResult result;
    if (XsTextExtractMemory(bytes.data(), bytes.size(), &options, &callbacks, &result) != XS_TEXT_OK)
        Fail(result.message, encoding != nullptr ? encoding : "UTF-8");
    return text;
}

// The whole document through iconv at once, as `iconv -c -f encoding -t
// UTF-8` converts it; false when anything was dropped or left over.
bool ConvertWhole(const std::string &bytes, const char *encoding, std::string *out) {
    iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) Fail("iconv cannot open", encoding);
    std::string in = bytes;
    out->assign(4 * bytes.size() + 64, '\0');
    char *inPtr = in.data(), *outPtr = out->data();
    std::size_t inLeft = in.size(), outLeft = out->size();
    bool clean = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
    // The call without input flushes what a stateful encoding still holds back; without it the end
    // of the text could be missing from the reference.
    if (clean) clean = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out->resize(out->size() - outLeft);
    return clean;
}

}  // namespace

void RunConversionInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return;
    // With ten encodings, byte 23 gives 23 % 10 = 3, UTF-16BE, and 23 / 10 = 2, the object mode.
    const char *encoding = ConversionEncodings[data[0] % ConversionEncodingCount];
    static constexpr uint32_t Modes[] = {XS_TEXT_XMP_NONE, XS_TEXT_XMP_PROPERTIES, XS_TEXT_XMP_OBJECT};
    const uint32_t xmp = Modes[(data[0] / ConversionEncodingCount) % 3];
    const std::string document(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string text = Text(document, encoding, xmp);
    if (!xmlsift_text::IsUtf8(text)) Fail("text that is not UTF-8", encoding);
    if (Text(document, encoding, xmp) != text) Fail("another text the second time", encoding);
    std::string converted;
    // A document that does not convert whole has no reference to compare with, so the checks end
    // here for it.
    if (!ConvertWhole(document, encoding, &converted)) return;
    // The document's own mark is not text, in either reading.
    if (converted.rfind("\xEF\xBB\xBF", 0) == 0) converted.erase(0, 3);
    // The mark put in front announces UTF-8, since no encoding is named in this extraction.
    if (Text("\xEF\xBB\xBF" + converted, nullptr, xmp) != text) Fail("not the text of iconv's conversion", encoding);
}

}  // namespace fuzz
