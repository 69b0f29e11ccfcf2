// File system services of the Linux layer: raw file handles, directory search
// with case-insensitive wildcard masks, metadata, directories, renames and
// copies. Nothing outside platform/ calls POSIX file functions directly.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::platform {

// Last error of a platform call in this thread (an errno value), 0 when none.
// Callers that report failures read it; the common file layer clears it.
int last_error();
void clear_error();

struct FileInfo {
    std::string name;        // the name as it stands on disk (no directory)
    uint64_t size = 0;
    int64_t mtime = 0;       // seconds since the epoch
    bool directory = false;
    bool hidden = false;     // name begins with "."
    bool read_only = false;  // no write permission bit for the owner
    uint64_t inode = 0;      // with mtime_ns: tells a replaced or rewritten file
    uint64_t device = 0;     // with inode: names one file however it is reached
    int64_t mtime_ns = 0;    // nanoseconds within `mtime`
    bool regular = false;    // a plain file (not a directory, device, pipe or socket)
    bool symlink = false;    // only from link_info: the name is a symbolic link
    uint32_t mode = 0;       // the permission bits
};

// An open file descriptor. Move-only; the destructor closes it without flushing.
class File {
public:
    enum class Mode { read, write_truncate, read_write, append };
    File() = default;
    ~File();
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path`; `create` makes a missing file (mode 0644) for the writing modes.
    bool open(const std::string& path, Mode mode, bool create);
    // Opens `path` for reading only when it is a regular file reached without
    // a symbolic link: a pipe or device never blocks the open, a link to a
    // file elsewhere is never followed. Fails with ELOOP or EINVAL otherwise.
    bool open_regular(const std::string& path);
    // Creates a new file that must not exist yet, with the permission bits `mode`.
    bool create_new(const std::string& path, uint32_t mode);
    bool is_open() const { return fd_ >= 0; }
    // Reads up to `size` bytes; returns the count, 0 at the end, -1 on error.
    int64_t read(void* buffer, size_t size);
    // Reads up to `size` bytes at `offset` without moving the position;
    // short only at the end of the file. Returns the count or -1.
    int64_t read_at(uint64_t offset, void* buffer, size_t size);
    // Writes all `size` bytes or fails.
    bool write(const void* buffer, size_t size);
    bool seek(uint64_t offset);
    bool seek_end();
    std::optional<uint64_t> position() const;
    std::optional<uint64_t> size() const;
    bool truncate(uint64_t size);
    bool sync();   // fsync
    // Metadata of the open file (fstat): no path to look up again.
    std::optional<FileInfo> info() const;
    bool close();  // reports the close error
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};


// Metadata of one path (symbolic links followed); none when it does not exist.
std::optional<FileInfo> stat_path(const std::string& path);
// Metadata of the name itself: a symbolic link is described, not followed.
std::optional<FileInfo> link_info(const std::string& path);
// True when this process may create and remove files in `directory`.
bool writable_directory(const std::string& directory);
bool exists(const std::string& path);
bool is_directory(const std::string& path);
// True when this process may read the file at `path`.
bool readable(const std::string& path);
// True when both name the same file (one device, one inode).
inline bool same_file(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

// Attribute filters of a directory search.
enum SearchFlags : unsigned {
    search_files = 0,
    search_hidden = 1,       // include names beginning with "."
    search_directories = 2,  // include directories ("." and ".." never)
    search_no_links = 4,     // leave out names that are symbolic links
};

// Upper case of one byte for name matching: ASCII letters and the code page
// 866 Cyrillic letters; every other byte is returned as it is.
char fold_case(char c);

// True when `name` matches `mask` ("*" any run, "?" exactly one character)
// without regard to case (ASCII and code page 866 letters). As on the system
// the names come from, a mask ending in ".*" also matches the name without
// any extension, so "*.*" matches every name. The one place that does it.
bool mask_matches(std::string_view mask, std::string_view name);

// Directory search: `pattern` is a directory, "/", and a mask in the last
// component ("/var/in/*.tic"); a pattern without "/" searches the current
// directory. Entries come in the order the directory returns them. Only
// regular files (and directories when asked) are found: devices, pipes and
// sockets are not files to work on.
std::vector<FileInfo> find_files(const std::string& pattern, unsigned flags = search_files);
// The same search, each entry handed to `take` as it is found: for
// directories of many thousands of entries.
void for_each_file(const std::string& pattern, unsigned flags, const std::function<void(const FileInfo&)>& take);

// Looks up `name` in `directory` without regard to case: the exact name first,
// otherwise the first entry that differs only in case. Returns the full path.
std::optional<std::string> find_name_nocase(const std::string& directory, const std::string& name);

bool make_directory(const std::string& path);   // one level, mode 0755
// A new directory "<parent>/<prefix>XXXXXX" (mode 0700) that no one else
// uses; none when it cannot be made.
std::optional<std::string> make_unique_directory(const std::string& parent, const std::string& prefix);
// Removes `path` and everything below it. Symbolic links are removed, never
// followed, so nothing outside the tree is touched; write bits taken away
// inside the tree are given back first. True when nothing is left.
bool remove_tree(const std::string& path);
bool change_directory(const std::string& path);
std::string current_directory();
bool remove_file(const std::string& path);
bool remove_directory(const std::string& path);
bool make_writable(const std::string& path);    // gives the owner write permission
bool set_mtime(const std::string& path, int64_t mtime);
// rename(2); fails with last_error() == EXDEV across file systems.
bool rename_file(const std::string& from, const std::string& to);
bool same_filesystem(const std::string& a, const std::string& b);
// Copies the contents of `from` over `to` (created or truncated), then fsyncs
// `to`. Keeps the modification time of the source. The source must be a
// regular file reached without a symbolic link. A file created here gets the
// permission bits `mode` (an existing one keeps its own).
bool copy_contents(const std::string& from, const std::string& to, uint32_t mode = 0644);
// At most `limit` bytes of the regular file at `path`. A symbolic link, a
// device or a pipe is refused (none, last_error() set), so a name planted
// by an outside program cannot make it read another file or hang.
std::optional<std::string> read_regular_file(const std::string& path, size_t limit);
// Writes `data` to a temporary file beside `path`, fsyncs it and renames it
// over `path`, so readers see the old or the new file, never a mix.
bool replace_file(const std::string& path, std::string_view data);
// The same, the new file taking the permissions of `mode_source` (a copy of a
// file that holds passwords stays as private as the file).
bool replace_file(const std::string& path, std::string_view data, const std::string& mode_source);
// The same for a file that gets the permission bits `mode` (0600 for a file
// that holds a password), whatever the file it replaces had.
bool replace_file_with_mode(const std::string& path, std::string_view data, uint32_t mode);
// The same without waiting for the disk: a killed process still leaves the
// old or the new file, but a power loss may lose either. For many small
// files of one run, whose writer calls sync_file_system once at the end.
bool replace_file_unsynced(const std::string& path, std::string_view data, uint32_t mode);
// Writes what the file system holding `path` has in memory to its disk.
bool sync_file_system(const std::string& path);
// chmod: the permission bits of `path`.
bool set_mode(const std::string& path, uint32_t mode);

// Free bytes for an unprivileged user on the file system of `path` (statvfs);
// none when it cannot be asked.
std::optional<uint64_t> free_space(const std::string& path);

}  // namespace tessera::platform
