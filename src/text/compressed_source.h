// A compressed document (gzip, bzip2, xz, zstd), known by its first bytes
// whatever its name, is decompressed as it is read. The decompressed bytes
// are an input that can be read only once in order, so they go through the
// spool like a pipe's: the filter seeks over them at will, memory stays flat,
// and the spool's bound holds however far the data expands.
#pragma once

#include <memory>

#include "byte_source.h"

enum class Compression : uint8_t { None, Gzip, Bzip2, Xz, Zstd };

// "gzip", "bzip2", "xz", "zstd"; null for None.
[[nodiscard]] const char *CompressionName(Compression compression);

// The compression whose magic bytes begin head, or None.
[[nodiscard]] Compression SniffCompression(const uint8_t *head, uint64_t length);

class Decompressor;
struct DecompressorDeleter {
    void operator()(Decompressor *decompressor) const;
};
using DecompressorHandle = std::unique_ptr<Decompressor, DecompressorDeleter>;

// When the source just opened holds compressed data, moves it into a new
// decompressor (kept in *owner, which must outlive the source's use) and
// makes the source the spool of its output; *compression says which. False
// with the source's problem set when the data cannot be decompressed from
// its start. A source that is not compressed is left as it is.
[[nodiscard]] bool OpenDecompressed(ByteSource *source, DecompressorHandle *owner, Compression *compression);
