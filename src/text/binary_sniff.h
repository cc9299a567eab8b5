// Whether a document is plainly not text at all: a known binary signature,
// or a NUL among its first bytes in an encoding whose text has none. Such a
// document is still read as any other; the host is told, once.
#pragma once

#include <string>
#include <string_view>

#include "encoding_choice.h"

namespace xmlsift_text {

// The warning for head (the document's first bytes, as the encoding's choice
// saw them), or "" when it may well be text.
[[nodiscard]] std::string NotXmlWarning(std::string_view head, const EncodingChoice &choice);

}  // namespace xmlsift_text
