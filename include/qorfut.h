/* qorfut: the metadata library beside the filter. It receives an XMP packet
 * as a range object and reports its properties through the host's routines. */
#ifndef QORFUT_H
#define QORFUT_H

#include "xmlsift.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported while qorfut itself is built (QORFUT_BUILDING), imported from qorfut.dll
 * by everything else on Windows. */
#if defined(_WIN32) && defined(QORFUT_BUILDING)
#  define QORFUT_API __declspec(dllexport)
#elif defined(_WIN32)
#  define QORFUT_API __declspec(dllimport)
#elif defined(__GNUC__)
#  define QORFUT_API __attribute__((visibility("default")))
#else
#  define QORFUT_API
#endif

/* Routine id 51, slot 64 of the instance's routines: one property of the packet.
 * name is the prefixed property name (dc:title), value its text; both UTF-8
 * and zero-terminated, valid only during the call. */
#define VW_PUT_PROPERTY 51
#define VW_PUT_PROPERTY_SLOT 64u

typedef void (*VwPutPropertyProc)(const char *name, const char *value, VwHostValue user1,
                                  VwHostValue user2);

/* Routine id 20 (ReportCode), slot 25: a packet that was turned away, or whose
 * properties could not all be reported, is named to the host by one of these
 * codes, once per packet. A null slot is not called. */
#define VW_REPORT_CODE_SLOT 25u
#define VW_REPORT_XMP_TOO_LARGE 10u      /* larger than 4 MiB */
#define VW_REPORT_XMP_TOO_MANY_NODES 11u /* more elements and attributes than any real packet */
#define VW_REPORT_XMP_DOCTYPE 12u        /* a document type declaration inside the packet */
#define VW_REPORT_XMP_MALFORMED 13u      /* not well-formed XML, or nested too deep */
#define VW_REPORT_XMP_REJECTED 14u       /* the XMP toolkit could not read the packet */
#define VW_REPORT_XMP_FAILED 15u         /* out of memory or an internal failure: properties lost */

/* Reads the packet through range->IoRead and reports each leaf property.
 * routines is the address of the instance's first routine slot.
 *
 * The range is read from where it stands until a read delivers no bytes or
 * fails, at most 4 MiB; a UTF-16 packet (the range of a UTF-16 document,
 * ending one byte into the trailer's ">") is converted to UTF-8 first. Each
 * simple property, each array item (rdf:Seq, rdf:Bag, rdf:Alt) and each
 * struct field is one PutProperty call, in document order; qualifiers such as
 * xml:lang are not reported. The name is the property's path of prefixed
 * names without the index of its last step: dc:title, dc:creator once per
 * creator, xmp:CreatorTool; a struct field after its struct
 * (xmpMM:DerivedFrom/stRef:documentID), a field of an array item after the
 * item (xmpMM:History[2]/stEvt:action). A packet that is larger than 4 MiB,
 * is not well-formed XML, is nested more than 256 elements deep, holds more
 * than 10000 elements and attributes or a document type declaration, or that
 * the XMP toolkit rejects, reports no properties and one ReportCode (above);
 * the toolkit's own messages never reach standard error. The bytes are read as UTF-8,
 * or as Latin-1 when they are not UTF-8 (packets are UTF-8 or UTF-16 by rule;
 * one in another character set comes out garbled, unless the host's range
 * decodes it to UTF-8). The items of a language alternative come with their
 * own values, x-default first, also when the toolkit gives the one
 * translation of a two-item alternative the default's value. When slot 64 is
 * null nothing is read.
 * Safe to call from several threads at once.
 *
 * On Windows there is no XMP toolkit to parse with: the range is read in the
 * same way (at most 4 MiB) and no property is reported; the one code reported
 * there is VW_REPORT_XMP_TOO_LARGE. */
QORFUT_API void XMPSPutDocPropsImp(HostInput *range, VwRoutine *routines, VwHostValue user1,
                                   VwHostValue user2);

#ifdef __cplusplus
}
#endif

#endif /* QORFUT_H */
