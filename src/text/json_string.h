// A JSON string of UTF-8 text, as the trace shows characters and property
// values: quotes, backslashes and controls escaped, bytes that are not UTF-8
// as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace xmlsift_text {

void AppendJsonString(std::string &out, std::string_view text);

}  // namespace xmlsift_text
