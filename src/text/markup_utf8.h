// A piece of markup's bytes in UTF-8, whatever the stream's encoding: what the
// readable layout and the entities read names, values and declarations from.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace xmlsift_text {

struct DocumentRead;

class MarkupUtf8 {
public:
    explicit MarkupUtf8(const DocumentRead *run) : run_(run) {}
    ~MarkupUtf8();
    MarkupUtf8(const MarkupUtf8 &) = delete;
    MarkupUtf8 &operator=(const MarkupUtf8 &) = delete;

    // A UTF-8 stream's bytes as they are, UTF-16's decoded, a native
    // character set's through iconv (a byte with no character: U+FFFD; a
    // character cut at the end is left out). Valid until the next call.
    std::string_view Decode(std::string_view raw);

private:
    std::string_view Utf16(std::string_view raw, bool bigEndian);
    std::string_view Native(std::string_view raw);

    const DocumentRead *run_;
    std::string utf8_;
    iconv_t native_ = reinterpret_cast<iconv_t>(-1);
    bool nativeTried_ = false;
};

}  // namespace xmlsift_text
