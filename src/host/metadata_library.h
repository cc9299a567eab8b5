// The metadata library (qorfut), loaded the first time a packet is handed
// over as properties: a process that filters documents without packets maps
// neither it nor the XMP toolkit it brings.
#pragma once

#include "xmlsift.h"

using PutDocPropsProc = void (*)(HostInput *range, VwRoutine *routines, VwHostValue user1, VwHostValue user2);

// XMPSPutDocPropsImp of the metadata library, found where the dynamic linker
// finds the filter's own libraries; null when it cannot be loaded. The
// answer is kept for the life of the process.
[[nodiscard]] PutDocPropsProc MetadataPutDocProps();
