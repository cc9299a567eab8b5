// Placeholder until the metadata reader lands: reports nothing.
#include "qorfut.h"

extern "C" void XMPSPutDocPropsImp(HostInput *, VwRoutine *, VwHostValue, VwHostValue) {}
