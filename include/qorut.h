/* qorut: the utility library beside the filter. Global options and
 * narrow-to-wide string copies. */
#ifndef QORUT_H
#define QORUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exported while qorut itself is built (QORUT_BUILDING), imported from qorut.dll
 * by everything else on Windows. */
#if defined(_WIN32) && defined(QORUT_BUILDING)
#  define QORUT_API __declspec(dllexport)
#elif defined(_WIN32)
#  define QORUT_API __declspec(dllimport)
#elif defined(__GNUC__)
#  define QORUT_API __attribute__((visibility("default")))
#else
#  define QORUT_API
#endif

/* Option 112: the filter's input window in KiB, one uint32_t (default 2). */
#define UT_OPTION_INPUT_WINDOW_KIB 112u
/* The window the filter reads in while option 112 is not set. */
#define UT_DEFAULT_INPUT_WINDOW_KIB 2u

/* Option 113: how the filter reads a document, one uint32_t: 0 exact (the
 * default, also when never set), 1 repair (keeps every character of imperfect
 * documents). VwStreamOpen reads it once, so a document is read one way from
 * open to close. */
#define UT_OPTION_READ_MODE 113u
#define UT_READ_MODE_EXACT 0u
#define UT_READ_MODE_REPAIR 1u

/* Copies the option's value into value (at most *length bytes) and stores the
 * value's length in *length. 0: success; nonzero: the option was never set. */
QORUT_API int32_t UTGetGlobalOption(uint32_t option, void *value, uint32_t *length);

/* Stores length bytes as the option's value. 0: success. Safe from several threads. */
QORUT_API int32_t UTSetGlobalOption(uint32_t option, const void *value, uint32_t length);

/* Widens src byte by byte into dest, the terminating 0 included. */
QORUT_API void UTwsstrcpy(uint16_t *dest, const char *src);

#ifdef __cplusplus
}
#endif

#endif /* QORUT_H */
