// The document's own bytes, wherever they come from: a file read at will
// (pread), a buffer in memory, or an input that can only be read once in
// order (a pipe, a FIFO, a terminal, a read callback), which is copied into
// an unnamed temporary file as far as the filter has asked, so that it can
// seek back over it. Such copies together are bounded (XsTextSetSpoolLimit,
// 1 GiB by default), so that no input can fill the disk; a copy that finds
// the bound reached by others waits for them to give their bytes back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "xmlsift_text.h"

struct SpoolPool;

enum class SourceKind : uint8_t { File, Memory, Spool };

struct ByteSource {
    SourceKind kind;
    int fd;                // File: the document; Spool: the copy
    const uint8_t *bytes;  // Memory
    uint64_t size;         // Memory: the buffer's size; File: the size at open; Spool: bytes copied
    // Spool: where the bytes come from, one of the two.
    int from;
    XsTextReadProc reader;
    void *readerUser;
    bool ended;            // Spool: the source has ended
    int error;             // the errno of the first failure, else 0
    std::string problem;   // that failure in plain words
    // File: its first bytes, read once at open (which shows a file that
    // cannot be read at all), so that the encoding's choice and the filter's
    // first window cost no further read.
    std::unique_ptr<uint8_t[]> head;
    uint64_t headLength;
    // Set by XsTextCancel from any thread: copying stops, and a wait for the
    // source wakes to see it (CancelWaitMs). Null while the document opens.
    const std::atomic<bool> *cancel = nullptr;
    SpoolPool *pool = nullptr;  // Spool: where its bytes are counted against the limit
};

// How long a wait for an input that cannot be read at will goes before it
// looks again whether the read was cancelled.
inline constexpr int CancelWaitMs = 10;

// How many of a file's first bytes are kept at open.
inline constexpr uint64_t SourceHeadBytes = 64 * 1024;

// A regular file read at will, or a copy of an input that is not; false with
// the problem set when neither can be made. The descriptor is not closed here.
// fresh: the descriptor was just opened from a path, so a regular file is at its start.
[[nodiscard]] bool OpenFdSource(ByteSource *source, int fd, bool fresh);
void OpenMemorySource(ByteSource *source, const void *bytes, size_t size);
[[nodiscard]] bool OpenReaderSource(ByteSource *source, XsTextReadProc reader, void *user);
void CloseSource(ByteSource *source);

// Copies up to size bytes at offset into data, *got their count (fewer at the
// end); false on a read failure (problem set).
[[nodiscard]] bool ReadSource(ByteSource *source, uint64_t offset, uint8_t *data, uint64_t size, uint64_t *got);

// How far, up to end, the bytes can be read now: a copy is filled that far
// as the source allows, a file that grew is taken as far as it goes.
[[nodiscard]] uint64_t ReadableEnd(ByteSource *source, uint64_t end);

// errno in plain words, lower case: "no such file or directory".
[[nodiscard]] std::string PlainError(int error);
