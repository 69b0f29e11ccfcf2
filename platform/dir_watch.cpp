// Directory stamps and the watch (see dir_watch.h); the bare listing is
// the directory search's own walk, in fs.cpp.
#include "platform/dir_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/internal.h"

namespace tessera::platform {
namespace {

// Only events that change the set of names are asked for, so writing to a file inside the
// directory reports nothing. IN_ONLYDIR makes the watch fail when the path is not a directory.
constexpr uint32_t watched_events =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::optional<DirectoryStamp> directory_stamp(const std::string& directory) {
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0) {
        set_error(errno);
        return std::nullopt;
    }
    return DirectoryStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                          static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
                          static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

DirectoryWatch::DirectoryWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) set_error(errno);
}

DirectoryWatch::~DirectoryWatch() {
    if (fd_ >= 0) ::close(fd_);
}

int DirectoryWatch::watch(const std::string& directory) {
    if (fd_ < 0) return -1;
    const int id = ::inotify_add_watch(fd_, directory.c_str(), watched_events);
    if (id < 0) set_error(errno);
    return id;
}

// Drains the queue until the non-blocking descriptor has nothing left, so a call with no news
// returns at once with `out` untouched.
bool DirectoryWatch::changes(std::vector<Change>& out) {
    if (fd_ < 0) return false;
    bool complete = true;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        // An interrupted read is repeated; the empty queue, which read reports as EAGAIN, ends the
        // loop on the next line.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size_t at = 0;
        while (at + sizeof(inotify_event) <= static_cast<size_t>(got)) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // Records vary in length: a 16-byte header with event.len 16 puts the next record 32
            // bytes on.
            const size_t next = at + sizeof(inotify_event) + event.len;
            if (next > static_cast<size_t>(got)) break;
            // Lost events clear the result, but the loop goes on so that the events still queued
            // are delivered too.
            if (event.mask & IN_Q_OVERFLOW) {
                complete = false;
            } else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // Deleting a watched directory can raise both IN_DELETE_SELF and IN_IGNORED, so a
                // caller may get `gone` twice for one watch.
                out.push_back(Change{event.wd, {}, false, true});
            } else if (event.len > 0) {
                const char* name = buffer + at + sizeof(inotify_event);
                // The kernel pads the name with zero bytes up to event.len, so strnlen cuts it to
                // its real length.
                out.push_back(Change{event.wd, std::string(name, ::strnlen(name, event.len)),
                                     (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0, false});
            }
            at = next;
        }
    }
    return complete;
}

}  // namespace tessera::platform
