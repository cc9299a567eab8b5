// Text from documents and file names on their way to a line of output: a
// property line or a message must stay one line, and must not carry controls
// that would rewrite the terminal.
#pragma once

#include <string>
#include <string_view>

namespace xmlsift_cli {

// For a property line or a message: "\" becomes "\\", a line feed "\n", a
// carriage return "\r", a tab "\t", every other C0 control and DEL "\xHH", a C1
// control and each bidirectional embedding, override or isolate "\uHHHH".
// Bytes that are not UTF-8 stay as they are.
std::string EscapeForLine(std::string_view text);

// For text shown on a terminal: C0 controls other than tab and line feed, and
// C1 controls, become U+FFFD.
std::string TerminalSafe(std::string_view text);

// Whether TerminalSafe would change a character of this byte.
[[nodiscard]] inline bool TerminalUnsafeAscii(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n'; }

}  // namespace xmlsift_cli
