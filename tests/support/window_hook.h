// The internal test hook for small windows: option 112 counts in KiB, so a
// window of a few bytes, which puts every character and look-ahead of a short
// document across a refill, is made by cutting the open instance's window.
//
//   VwStreamOpen(input.host(), 2001, 0, &info, inst);
//   CutWindow(inst, 3);     // from here on every refill asks for and holds 3 bytes
//
// ReadOptions.windowBytes does the same inside ReadDocument.
#pragma once

#include <cstdint>

#include "xmlsift.h"

namespace xmlsift_test {

// Empties the window at the instance's current offset and makes it hold at
// most bytes bytes from then on; the next take refills from that offset.
// Nothing happens without an input buffer, for 0, or for a size not smaller
// than the window's own.
void CutWindow(FilterInstance *inst, uint32_t bytes);

}  // namespace xmlsift_test
