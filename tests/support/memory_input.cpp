/*
 * Puts logging and switchable failures around the plain ByteInput. The filter sees only the
 * HostInput record at the start of object_; the static operations find their way back from it
 * through From, apply the switches, work on the position in object_.plain and add a line to the
 * log. A range is another MemoryInput with a copy of part of the bytes, owned by its parent, so it
 * stays readable after it is closed but ends with the parent.
 */
#include "support/memory_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace xmlsift_test {

namespace {
constexpr uint32_t ObjectMagic = 0x4D454D49u;  // "MEMI"
}

// ByteInputInit clears the whole plain input, so the logging operations and the owner have to be
// set after it. The bytes are copied first, and the plain input points into that copy.
MemoryInput::MemoryInput(std::string_view bytes) : bytes_(bytes) {
    ByteInputInit(&object_.plain, bytes_.data(), bytes_.size());
    object_.plain.io = HostInput{&Close, &Read, nullptr, &Seek, &Tell, &Query, &OpenRange, &Seek64, &Tell64};
    object_.plain.owner = this;
    object_.magic = ObjectMagic;
}

// Growing the string may move its bytes, so the pointer is set anew along with the size. The
// position is kept, and ranges made earlier do not grow.
void MemoryInput::Append(std::string_view more) {
    bytes_.append(more);
    object_.plain.bytes = reinterpret_cast<const uint8_t *>(bytes_.data());
    object_.plain.size = bytes_.size();
}

MemoryInput::~MemoryInput() { object_.magic = 0; }

// The cast holds because the record is the first member of ByteInput, and that the first of
// Object. A wrong pointer aborts, since the callers use the result at once.
MemoryInput *MemoryInput::From(HostInput *io) {
    if (io == nullptr) {
        ADD_FAILURE() << "a host input operation was called with a null object";
        std::abort();
    }
    auto *object = reinterpret_cast<Object *>(io);
    if (object->magic != ObjectMagic) {
        ADD_FAILURE() << "a host input operation was called with a foreign object";
        std::abort();
    }
    return static_cast<MemoryInput *>(object->plain.owner);
}

Log MemoryInput::TakeLog() {
    Log taken;
    taken.swap(log_);
    return taken;
}

size_t MemoryInput::CountCalls(std::string_view prefix) const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [prefix](const std::string &line) {
        return std::string_view(line).substr(0, prefix.size()) == prefix;
    }));
}

std::string MemoryInput::LogText() const {
    std::string text;
    for (const std::string &line : log_) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// IoQuery goes on giving queryAnswer_, so a test that wants 64-bit positioning refused there too
// must set that answer as well.
void MemoryInput::Without64Bit() {
    object_.plain.io.IoSeek64 = nullptr;
    object_.plain.io.IoTell64 = nullptr;
}

size_t MemoryInput::OpenRangeCount() const {
    return static_cast<size_t>(std::count_if(ranges_.begin(), ranges_.end(),
                                             [](const auto &range) { return !range->closed_; }));
}

// Zero means switched off. FailRead(3) counts 3, 2, 1 over two calls that pass, and the third
// brings it to 0 and fails; later calls pass again.
bool MemoryInput::CountDown(uint32_t *counter) {
    if (*counter == 0) return false;
    return --*counter == 0;
}

int32_t MemoryInput::Close(HostInput *self) {
    MemoryInput *input = From(self);
    input->closed_ = true;
    if (input->parent_ != nullptr)
        input->parent_->Note("IoClose(range=" + std::to_string(input->rangeNumber_) + ")=0");
    else
        input->Note("IoClose()=0");
    return 0;
}

int32_t MemoryInput::Read(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count) {
    MemoryInput *input = From(self);
    std::string line = "IoRead(" + std::to_string(size) + ")=";
    // The countdown stands first so that it also runs while every read fails.
    if (input->CountDown(&input->failReadIn_) || input->failEveryRead_) {
        input->Note(line + "1");
        return 1;
    }
    uint32_t delivered = 0;
    ByteInputRead(self, data, input->readLimit_ != 0 ? std::min(size, input->readLimit_) : size, &delivered);
    uint32_t reported = delivered;
    // The claim builds on the size asked, not on what was delivered: 5 bytes for a request of 4096
    // with 1000 extra report 5096. A read at the end still reports 0, so the end stays visible.
    if (delivered != 0 && input->overReport_ != 0) reported = size + input->overReport_;
    *count = reported;
    input->Note(line + "0 count=" + std::to_string(reported));
    return 0;
}

int32_t MemoryInput::SeekTo(const char *name, uint16_t mode, int64_t offset) {
    std::string line = std::string(name) + "(" + std::to_string(mode) + "," + std::to_string(offset) + ")=";
    if (CountDown(&failSeekIn_)) {
        Note(line + "1");
        return 1;
    }
    uint64_t &position = object_.plain.position;
    // Mode 1 counts from the position, mode 2 from the end, and others from the start; those above
    // 2 are refused below. A target past the end is accepted, and reads there deliver nothing.
    int64_t origin = mode == 1 ? static_cast<int64_t>(position) : mode == 2 ? static_cast<int64_t>(bytes_.size()) : 0;
    int64_t target = origin + offset;
    if (mode > 2 || target < 0) {
        Note(line + "1");
        return 1;
    }
    position = static_cast<uint64_t>(target);
    Note(line + "0");
    return 0;
}

int32_t MemoryInput::Seek(HostInput *self, uint16_t mode, uint32_t offset) {
    return From(self)->SeekTo("IoSeek", mode, static_cast<int64_t>(offset));
}

int32_t MemoryInput::Seek64(HostInput *self, uint16_t mode, int64_t offset) {
    return From(self)->SeekTo("IoSeek64", mode, offset);
}

int32_t MemoryInput::Tell(HostInput *self, uint32_t *offset) {
    MemoryInput *input = From(self);
    *offset = static_cast<uint32_t>(input->position());
    input->Note("IoTell()=0 offset=" + std::to_string(*offset));
    return 0;
}

int32_t MemoryInput::Tell64(HostInput *self, int64_t *offset) {
    MemoryInput *input = From(self);
    *offset = static_cast<int64_t>(input->position());
    input->Note("IoTell64()=0 offset=" + std::to_string(*offset));
    return 0;
}

int32_t MemoryInput::Query(HostInput *self, uint32_t id, uint32_t arg) {
    MemoryInput *input = From(self);
    input->Note("IoQuery(" + std::to_string(id) + "," + std::to_string(arg) + ")=" +
                std::to_string(input->queryAnswer_));
    return input->queryAnswer_;
}

int32_t MemoryInput::OpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags) {
    if (record == nullptr) {
        ADD_FAILURE() << "IoOpenRange without a range record";
        return 1;
    }
    MemoryInput *input = From(record->io);
    std::string line = "IoOpenRange(" + std::to_string(kind) + "," + std::to_string(record->start) + "," +
                       std::to_string(record->end) + "," + std::to_string(flags) + ")=";
    if (input->failOpenRange_ || range == nullptr) {
        input->Note(line + "1");
        return 1;
    }
    uint64_t size = input->bytes_.size();
    uint64_t start = std::min<uint64_t>(record->start, size);
    // With 500 bytes in the parent, 100 to 1000 becomes 100 to 500. An end before the start gives
    // an empty range, as start is the lower bound of the clamp.
    uint64_t end = std::clamp<uint64_t>(record->end, start, size);
    auto made = std::make_unique<MemoryInput>(std::string_view(input->bytes_).substr(start, end - start));
    made->parent_ = input;
    made->rangeNumber_ = input->ranges_.size() + 1;
    *range = made->host();
    // Moving the pointer does not move the object, so the address already stored in *range holds.
    input->ranges_.push_back(std::move(made));
    input->Note(line + "0 range=" + std::to_string(input->ranges_.size()));
    return 0;
}

}  // namespace xmlsift_test
