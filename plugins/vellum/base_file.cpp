// Message base files on disk through the platform layer.
#include "plugins/vellum/base_file.h"

namespace tessera {

BaseFile::BaseFile(const std::string& path, int mode) {
    bool ok = false;
    switch (mode) {
        case create: ok = file_.open(path, platform::File::Mode::read_write, true) && file_.truncate(0); break;
        case read_write: ok = file_.open(path, platform::File::Mode::read_write, false); break;
        case read_only: ok = file_.open(path, platform::File::Mode::read, false); break;
        case write_only: ok = file_.open(path, platform::File::Mode::read_write, false); break;
        default: break;
    }
    if (!ok) status_ = 1;
}

size_t BaseFile::Read(void* buffer, size_t count) {
    if (!file_.is_open() || !file_.seek(pos_)) {
        status_ = 1;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const int64_t got = file_.read(out + done, count - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    pos_ += done;
    if (done < count) status_ = 1;
    return done;
}

bool BaseFile::Write(const void* buffer, size_t count) {
    if (!file_.is_open() || !file_.seek(pos_) || !file_.write(buffer, count)) {
        status_ = 1;
        return false;
    }
    pos_ += count;
    return true;
}

void BaseFile::SetPos(uint64_t position) { pos_ = position; }

uint64_t BaseFile::Size() const {
    if (!file_.is_open()) return 0;
    return file_.size().value_or(0);
}

bool BaseFile::Truncate() {
    if (!file_.is_open() || !file_.truncate(pos_)) {
        status_ = 1;
        return false;
    }
    return true;
}

// Writes go straight to the file, so there is nothing to flush.
bool BaseFile::Flush() { return file_.is_open(); }

}  // namespace tessera
