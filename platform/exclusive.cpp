#include "platform/exclusive.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

#include <optional>
#include <string>

namespace tessera::platform {

namespace {

bool write_all(int fd, std::string_view content) {
    const char* data = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return ok;
}

// An unnamed file in the directory, written and then linked under `path`:
// nothing of it is left when the process is killed before the link.
// Empty when the file system has no unnamed files (or /proc is missing).
std::optional<CreateResult> create_unnamed_then_link(const std::string& directory, const std::string& path,
                                                     std::string_view content) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    ::fchmod(fd, 0644);
    std::optional<CreateResult> result = CreateResult::failed;
    if (write_all(fd, content)) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            result = CreateResult::created;
        else if (errno == EEXIST)
            result = CreateResult::exists;
        else if (errno == ENOENT && ::access(self.c_str(), F_OK) != 0)
            result = std::nullopt;
    }
    ::close(fd);
    return result;
}

}  // namespace

// The file appears under `path` whole (a link fails when the name exists): a
// process killed at any moment never leaves an empty file that others would
// take for live. Without unnamed files the content goes under a hidden
// temporary name first.
CreateResult create_new_file(const std::string& path, std::string_view content) {
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    if (auto created = create_unnamed_then_link(directory, path, content)) return *created;
    std::string temp = directory + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return CreateResult::failed;
    ::fchmod(fd, 0644);
    bool ok = write_all(fd, content);
    if (::close(fd) != 0) ok = false;
    CreateResult result = CreateResult::failed;
    if (ok) {
        if (::link(temp.c_str(), path.c_str()) == 0)
            result = CreateResult::created;
        else if (errno == EEXIST)
            result = CreateResult::exists;
    }
    ::unlink(temp.c_str());
    return result;
}

}  // namespace tessera::platform
