// Message base files on disk through the platform layer.
#include "plugins/vellum/base_file.h"

#include "common/paths.h"

namespace tessera {

BaseFile::BaseFile(const std::string& path, int mode) {
    bool ok = false;
    switch (mode) {
        // Opening alone keeps old contents, so the file is cut to zero length; if that fails, the
        // whole open counts as failed.
        case create: ok = file_.open(path, platform::File::Mode::read_write, true) && file_.truncate(0); break;
        case read_write: ok = file_.open(path, platform::File::Mode::read_write, false); break;
        case read_only: ok = file_.open(path, platform::File::Mode::read, false); break;
        case write_only: ok = file_.open(path, platform::File::Mode::read_write, false); break;
        default: break;
    }
    // An unknown mode ends up here too, as no case has set ok.
    if (!ok) status_ = 1;
}

size_t BaseFile::read(void* buffer, size_t count) {
    // pos_ is the position that counts; the file is moved to it before each transfer.
    if (!file_.is_open() || !file_.seek(pos_)) {
        status_ = 1;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // One call may deliver less than asked, so reading goes on until the count is met, the file
    // ends or an error occurs.
    while (done < count) {
        const int64_t got = file_.read(out + done, count - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    pos_ += done;
    // A short read sets the status even at a plain end of file. The bytes read are still returned,
    // and callers that expect the end reset the status.
    if (done < count) status_ = 1;
    return done;
}

bool BaseFile::write(const void* buffer, size_t count) {
    // After a failure pos_ stays where it was.
    if (!file_.is_open() || !file_.seek(pos_) || !file_.write(buffer, count)) {
        status_ = 1;
        return false;
    }
    pos_ += count;
    return true;
}

// Only notes the position; the file itself moves at the next read or write.
void BaseFile::set_pos(uint64_t position) { pos_ = position; }

uint64_t BaseFile::size() const {
    if (!file_.is_open()) return 0;
    return file_.size().value_or(0);
}

bool BaseFile::truncate() {
    // Cuts at the current position, so the caller sets it first.
    if (!file_.is_open() || !file_.truncate(pos_)) {
        status_ = 1;
        return false;
    }
    return true;
}

// Writes go straight to the file, so there is nothing to flush.
bool BaseFile::flush() { return file_.is_open(); }

// --- names of the files of a base ------------------------------------------------

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string base_path_with_dot(const std::string& path) {
    if (!path.empty() && path.back() == '.') return path;
    return path + ".";
}

std::string base_extension_file(const std::string& base, const std::string& extension) {
    const std::string wanted = base + extension;
    // The exact name wins over one that differs in case.
    if (platform::exists(wanted)) return wanted;
    const std::string dir = directory_of(wanted);
    return platform::find_name_nocase(dir.empty() ? "." : dir, name_of(wanted)).value_or(wanted);
}

bool is_plain_file(const std::string& path) {
    const auto info = platform::stat_path(path);
    // A path that can't be examined gives no info and counts as no file.
    return info && !info->directory;
}

}  // namespace tessera
