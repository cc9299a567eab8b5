// How a document is read, fixed when its stream opens. Exact follows the
// published rules to the letter; Repair keeps every character of imperfect
// documents. The filter's hot loops take it as a template argument beside the
// reader; the host library and the command line carry it from the public
// value (XsTextOptions.exact, option 113) down to there, converted once at
// each public boundary.
#pragma once

#include <cstdint>

enum class ReadMode : uint8_t {
    Exact = 0,
    Repair = 1,
};
