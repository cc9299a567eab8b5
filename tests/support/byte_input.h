/* ByteInput: the plain host input object over bytes held in memory, for the
 * hosts of the tests, benchmarks and fuzzers (C and C++ alike) that keep no
 * log; MemoryInput (memory_input.h) is the logging one built on it.
 *
 *   ByteInput input;
 *   ByteInputInit(&input, bytes, size);
 *   VwStreamOpen(&input.io, 2001, 0, &info, inst);
 *
 * A read copies from the position on (fewer bytes at the end, none past it;
 * a host that delivers less asks it for less); a seek from the start places the
 * position anywhere, another mode or a negative offset is refused; 64-bit
 * positioning is allowed while IoSeek64 is set. IoClose does nothing and
 * IoOpenRange is null: a host that takes packets as ranges sets its own and
 * may make them with ByteInputInit over part of the bytes. A host that watches
 * the calls wraps these operations; `owner` leads it back to itself. */
#ifndef XMLSIFT_TEST_BYTE_INPUT_H
#define XMLSIFT_TEST_BYTE_INPUT_H

#include <stdint.h>
#include <string.h>

#include "xmlsift.h"

typedef struct ByteInput {
    HostInput io; /* first: the filter sees only this record */
    const uint8_t *bytes;
    uint64_t size;
    uint64_t position;
    void *owner;
} ByteInput;

static inline ByteInput *ByteInputOf(HostInput *io) { return (ByteInput *)io; }

static inline int32_t ByteInputClose(HostInput *self) {
    (void)self;
    return 0;
}

static inline int32_t ByteInputRead(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count) {
    ByteInput *in = ByteInputOf(self);
    uint64_t left = in->position < in->size ? in->size - in->position : 0;
    uint32_t n = left < size ? (uint32_t)left : size;
    if (n != 0) memcpy(data, in->bytes + in->position, n);
    in->position += n;
    *count = n;
    return 0;
}

static inline int32_t ByteInputSeek(HostInput *self, uint16_t mode, uint32_t offset) {
    if (mode != VW_SEEK_FROM_START) return 1;
    ByteInputOf(self)->position = offset;
    return 0;
}

static inline int32_t ByteInputTell(HostInput *self, uint32_t *offset) {
    *offset = (uint32_t)ByteInputOf(self)->position;
    return 0;
}

static inline int32_t ByteInputQuery(HostInput *self, uint32_t id, uint32_t arg) {
    (void)arg;
    return id == VW_QUERY_64BIT_POSITIONING && self->IoSeek64 != NULL && self->IoTell64 != NULL ? 0 : 1;
}

static inline int32_t ByteInputSeek64(HostInput *self, uint16_t mode, int64_t offset) {
    if (mode != VW_SEEK_FROM_START || offset < 0) return 1;
    ByteInputOf(self)->position = (uint64_t)offset;
    return 0;
}

static inline int32_t ByteInputTell64(HostInput *self, int64_t *offset) {
    *offset = (int64_t)ByteInputOf(self)->position;
    return 0;
}

static inline void ByteInputInit(ByteInput *in, const void *bytes, uint64_t size) {
    memset(in, 0, sizeof *in);
    in->io.IoClose = ByteInputClose;
    in->io.IoRead = ByteInputRead;
    in->io.IoSeek = ByteInputSeek;
    in->io.IoTell = ByteInputTell;
    in->io.IoQuery = ByteInputQuery;
    in->io.IoSeek64 = ByteInputSeek64;
    in->io.IoTell64 = ByteInputTell64;
    in->bytes = (const uint8_t *)bytes;
    in->size = size;
}

#endif
