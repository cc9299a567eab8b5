// --xmp=object: each XMP packet of a document in a file of its own,
// BASE.xmp.N.xml, which appears under its name only when it is whole. A name
// that is one of the run's inputs is passed over for BASE.xmp.N.2.xml ...
#pragma once

#include <cstdint>
#include <string>

#include "atomic_output.h"
#include "input_identity.h"
#include "xmlsift_text.h"

namespace xmlsift_cli {

struct PacketFiles {
    std::string base;
    const InputIdentities *inputs = nullptr;
    uint32_t written = 0;  // packets begun
    std::string path;      // the current packet's file, as named
    AtomicOutput out;      // the packet being written
    bool open = false;
    std::string error;     // the current packet's failure, plain words
};

enum class PacketStep {
    More,     // more pieces to come
    Written,  // the packet's file is complete: path
    Failed,   // not written: message
};

// One piece of a packet. Written: path names the file; Failed: message says
// why; renamed: the warning, when the packet's name was an input's.
PacketStep WritePacketPiece(PacketFiles &files, const XsTextPacket &piece, std::string &path, std::string &message,
                            std::string &renamed);

// A packet left open when the document ended is removed.
void AbandonPacket(PacketFiles &files);

}  // namespace xmlsift_cli
