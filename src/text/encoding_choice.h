// How the program has a document read, decided from its first bytes before
// the filter opens it. The filter reads a byte-order mark, else the
// declaration's encoding among its eighteen names, else UTF-8. Any other
// name that iconv knows is converted to UTF-8 by the program (see
// converted_input.h); so is the encoding the user names with --encoding, and
// an undeclared document whose first bytes are plainly not UTF-8, which is
// read as windows-1252.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace xmlsift_text {

// The filter reads a declaration from "<?xml" to a ">" within its first
// DeclarationBytes bytes (the ">" among the 1,021 after "xml").
inline constexpr std::size_t DeclarationBytes = 1026;
// How many of a document's first bytes the choice looks at: the test for
// undeclared legacy text takes all.
inline constexpr std::size_t EncodingHeadBytes = 64 * 1024;

struct EncodingChoice {
    bool convert = false;         // the program converts from `from` to UTF-8
    std::string from;             // the iconv name converted from
    bool hasDeclared = false;     // the declaration names an encoding
    std::string declared;         // that name as written
    std::string used;             // converted: the name reported as decoded
    bool endsInDeclaration = false;  // the data ends before the declaration's ">"
    bool utf16WithoutMark = false;   // begins with "<?" in UTF-16 code units
    std::vector<std::string> warnings;
};

// head: the document's first bytes, at most EncodingHeadBytes; whole: head is
// all of it. forced: the --encoding name, or empty. filterKnowsName: the
// filter itself reads the declared name as one of its character sets
// (FilterReadsDeclaredCharset), in the read mode in force.
// It is asked only when the answer matters: a declared name other than UTF-8.
EncodingChoice ChooseEncoding(std::string_view head, bool whole, const std::string &forced,
                              const std::function<bool()> &filterKnowsName);

// True when iconv converts from name to UTF-8.
bool IconvKnows(const std::string &name);

}  // namespace xmlsift_text
