#include "platform/exclusive.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

namespace tessera::platform {

// The content is written under a temporary name first and the file appears
// under `path` whole (link(2) fails when the name exists): a process killed
// at any moment never leaves an empty file that others would take for live.
CreateResult create_new_file(const std::string& path, std::string_view content) {
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string temp = directory + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return CreateResult::failed;
    ::fchmod(fd, 0644);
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
