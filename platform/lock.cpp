// The single-instance lock. flock belongs to the open file description, so
// the lock ends with the process (also on a crash) and a second process, or
// a second open in this one, sees it held.
#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/internal.h"

namespace tessera::platform {

namespace {

// Locks this process holds, by configuration directory; the descriptors stay
// open until the process ends.
std::vector<std::pair<std::string, int>>& held_locks() {
    static std::vector<std::pair<std::string, int>> locks;
    return locks;
}

}  // namespace

LockResult take_instance_lock(const std::string& config_dir) {
    std::string path = join_path(config_dir, "tessera.lck");
    for (const auto& [held, fd] : held_locks())
        if (held == path) return LockResult::taken;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_error(errno);
        return LockResult::error;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int error = errno;
        ::close(fd);
        set_error(error);
        return error == EWOULDBLOCK ? LockResult::held_by_other : LockResult::error;
    }
    held_locks().emplace_back(path, fd);
    return LockResult::taken;
}

}  // namespace tessera::platform
