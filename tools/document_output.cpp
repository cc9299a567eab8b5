/*
 * Callbacks that take packets, warnings and progress for one document and record them in the
 * DocumentOutput behind the user pointer. Packets go to files, and notices from writing them join
 * the other warnings in one list. Of several errors, the first stays in problem.
 */
#include "document_output.h"

namespace xmlsift_cli {
namespace {
DocumentOutput *Out(void *user) { return static_cast<DocumentOutput *>(user); }
}  // namespace

// Compares whole messages, so a repeat is dropped and first-seen order kept.
void Warn(DocumentOutput *out, const std::string &message) {
    for (const std::string &seen : out->warnings)
        if (seen == message) return;
    out->warnings.push_back(message);
}

int Fail(DocumentOutput *out, const std::string &message) {
    if (out->problem.empty()) out->problem = message;
    return 1;
}

bool WritePacket(DocumentOutput *out, const XsTextPacket *packet, std::string *written) {
    std::string path, message, renamed;
    PacketStep step = WritePacketPiece(out->packets, *packet, path, message, renamed);
    if (!renamed.empty()) Warn(out, renamed);
    // A packet file not written fails the document, which is still read to its end.
    if (step == PacketStep::Failed && out->problem.empty()) out->problem = message;
    // False also covers steps that are not failures; *written is then left untouched.
    if (step != PacketStep::Written) return false;
    *written = path;
    return true;
}

int OnPacket(void *user, const XsTextPacket *packet) {
    DocumentOutput *out = Out(user);
    try {
        std::string path;
        WritePacket(out, packet, &path);
    } catch (...) {
        return Fail(out, "out of memory");
    }
    // Still 0 after a failed packet file; only an exception returns 1.
    return 0;
}

int OnWarning(void *user, const char *message) {
    try {
        Warn(Out(user), message);
    } catch (...) {
        return Fail(Out(user), "out of memory");
    }
    return 0;
}

void OnProgress(void *user, uint64_t bytes) {
    DocumentOutput *out = Out(user);
    // Totals, not increments: 100 then 250 adds 150, and a later 200 is ignored.
    if (bytes <= out->progressed) return;
    if (out->bytesDone != nullptr) out->bytesDone->fetch_add(bytes - out->progressed, std::memory_order_relaxed);
    out->progressed = bytes;
}

}  // namespace xmlsift_cli
