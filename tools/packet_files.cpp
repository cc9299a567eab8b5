/*
 * Writes XMP packets piece by piece to files of their own, with one PacketFiles carrying the state
 * between calls. The piece with at 0 picks a name and opens an atomic output, later pieces append
 * to it, and a nonzero end commits or abandons it. A failure waits in files.error until that last
 * piece, so the caller hears of it once. Pieces must therefore come in order, one packet at a
 * time.
 */
#include "packet_files.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace xmlsift_cli {
namespace {

std::string PlainError(int error) {
    std::string text = std::strerror(error);
    // Lower-cases the first letter so that the text reads on after a colon: "No space left"
    // becomes "no space left". A word starting with two capitals is kept.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// The next packet file's name; one that names an input of the run (which
// might not even be read yet) is passed over with a warning.
std::string PacketPath(PacketFiles &files, std::string &renamed) {
    // The count rises even if the packet then fails. With base a, the first packet is a.xmp.1.xml,
    // or a.xmp.1.2.xml when that is an input.
    std::string path = files.base + ".xmp." + std::to_string(++files.written) + ".xml";
    if (files.inputs == nullptr || !files.inputs->NamesInput(path)) return path;
    std::string other;
    for (unsigned copy = 2;; ++copy) {
        other = files.base + ".xmp." + std::to_string(files.written) + "." + std::to_string(copy) + ".xml";
        if (!files.inputs->NamesInput(other)) break;
    }
    renamed = "the packet file " + path + " is an input: the packet was written to " + other;
    return other;
}

bool WriteAll(int fd, const uint8_t *bytes, size_t count, std::string &error) {
    for (size_t done = 0; done < count;) {
        ssize_t w = ::write(fd, bytes + done, count - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            error = PlainError(errno);
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

PacketStep WritePacketPiece(PacketFiles &files, const XsTextPacket &piece, std::string &path, std::string &message,
                            std::string &renamed) {
    if (piece.at == 0) {
        // Drops a previous packet whose last piece did not come, before files.out is reused.
        AbandonPacket(files);
        files.path = PacketPath(files, renamed);
        files.error.clear();
        files.open = OpenAtomicOutput(files.path, files.out, files.error);
        if (!files.open) files.error = "cannot write the packet to " + files.path + ": " + files.error;
    }
    path = files.path;
    std::string why;
    if (files.open && piece.count > 0 && !WriteAll(files.out.fd, piece.bytes, piece.count, why)) {
        AbandonPacket(files);
        files.error = "cannot write the packet to " + path + ": " + why;
    }
    if (piece.end == 0) return PacketStep::More;
    if (files.open && piece.end != 1) {
        AbandonPacket(files);
        files.error = "cannot write the packet to " + path + ": it could not be read whole";
    }
    if (files.open) {
        // Cleared before the commit, so that a later AbandonPacket does not touch this output
        // again.
        files.open = false;
        if (CommitAtomicOutput(files.out, why)) return PacketStep::Written;
        files.error = "cannot write the packet to " + path + ": " + why;
    }
    message = files.error;
    return PacketStep::Failed;
}

void AbandonPacket(PacketFiles &files) {
    if (!files.open) return;
    AbandonAtomicOutput(files.out);
    files.open = false;
}

}  // namespace xmlsift_cli
