/* qorfut: the metadata library beside the filter. It receives an XMP packet
 * as a range object and reports its properties through the host's routines. */
#ifndef QORFUT_H
#define QORFUT_H

#include "xmlsift.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define QORFUT_API __declspec(dllexport)
#else
#  define QORFUT_API __attribute__((visibility("default")))
#endif

/* Routine id 51, slot 64 of the instance's routines: one property of the packet.
 * name is the prefixed property name (dc:title), value its text; both UTF-8
 * and zero-terminated, valid only during the call. */
#define VW_PUT_PROPERTY 51
#define VW_PUT_PROPERTY_SLOT 64u

typedef void (*VwPutPropertyProc)(const char *name, const char *value, VwHostValue user1,
                                  VwHostValue user2);

/* Reads the packet through range->IoRead and reports each leaf property.
 * routines is the address of the instance's first routine slot. */
QORFUT_API void XMPSPutDocPropsImp(HostInput *range, VwRoutine *routines, VwHostValue user1,
                                   VwHostValue user2);

#ifdef __cplusplus
}
#endif

#endif /* QORFUT_H */
