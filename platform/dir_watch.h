// What changes the names of a directory: a stamp that moves whenever a name
// is added or removed, a listing of bare names, and a watch that reports the
// names added and removed while this process runs. Together they let a
// caller keep an index of a large directory instead of listing it again.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::platform {

// Modification and change times of a directory with its identity. Adding,
// removing or renaming a name moves both times; the change time cannot be
// set back by another program.
struct DirectoryStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtime = 0;
    int64_t mtime_ns = 0;
    int64_t ctime = 0;
    int64_t ctime_ns = 0;
    bool operator==(const DirectoryStamp&) const = default;
};
std::optional<DirectoryStamp> directory_stamp(const std::string& directory);

// Calls `take` with every name of `directory` but "." and "..", without
// looking at the entries. False when the directory cannot be read.
bool list_names(const std::string& directory, const std::function<void(std::string_view)>& take);

// Reports the names added to and removed from the directories it watches
// (inotify). A name renamed within a watched directory is removed and added.
class DirectoryWatch {
public:
    struct Change {
        int watch = -1;
        std::string name;
        bool added = false;
        bool gone = false;  // the directory itself was removed or moved: its watch ended
    };

    DirectoryWatch();
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    bool ready() const { return fd_ >= 0; }
    // The watch of `directory`, or -1. Watching a directory twice gives the same number.
    int watch(const std::string& directory);
    // Appends the changes reported since the last call. False when the
    // kernel dropped some: what was watched must be looked at again.
    bool changes(std::vector<Change>& out);

private:
    int fd_ = -1;
};

}  // namespace tessera::platform
