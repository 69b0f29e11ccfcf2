// File system services on Linux: descriptors, directory search with the
// case-insensitive masks of the system, metadata, renames and safe rewrites.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/dir_watch.h"
#include "platform/internal.h"

namespace tessera::platform {

namespace {

// The program runs on one thread. A plain global, not thread_local: every
// plug-in links its own copy of this layer, and a thread-local block of a
// module that is unloaded before the exit trips the leak checker.
int t_last_error = 0;

// Size of the copy buffer: large enough that a copy of a big file is a few
// thousand system calls, small enough to allocate per copy.
constexpr size_t copy_buffer_size = 1 << 20;

// Records errno as the layer's last error and returns false, so callers can write `return fail()`
// or `|| fail()`. It has to run before any other system call, which could overwrite errno.
bool fail() {
    set_error(errno);
    return false;
}

// Parent directory of `path` for files created beside it.
std::string parent_of(const std::string& path) {
    // The result serves as a place for temporary files: "a/b" gives "a", "b" gives "." and "/b"
    // gives "/". The root case is separate because cutting at slash 0 would leave an empty string.
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The common conversion behind File::info, stat_path, link_info and the search. `symlink` can be
// true only when the caller used lstat, since stat and fstat describe the target.
FileInfo info_from_stat(std::string name, const struct stat& st) {
    FileInfo info;
    // Tested before the next line moves `name` away. An empty name, as File::info passes, counts
    // as not hidden.
    info.hidden = !name.empty() && name[0] == '.';
    info.name = std::move(name);
    info.size = static_cast<uint64_t>(st.st_size);
    info.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.directory = S_ISDIR(st.st_mode);
    // Looks at the owner's write bit only; it does not say whether this process may write.
    info.read_only = (st.st_mode & S_IWUSR) == 0;
    info.regular = S_ISREG(st.st_mode);
    info.symlink = S_ISLNK(st.st_mode);
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    info.mode = static_cast<uint32_t>(st.st_mode & 07777);
    return info;
}

// Glob match of the whole name against the whole mask, folding case; the
// matcher returns to the last "*" when a later part fails.
bool glob_nocase(std::string_view mask, std::string_view name) {
    // With mask "*.TXT" and name "a.b.txt" the first dot matches, but "T" fails against "b". The
    // star then takes one character more at a time until the second dot, where the rest matches.
    size_t m = 0, n = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        // The star is tested before the literal comparison, so a "*" in the mask stays a wildcard
        // even when the name itself has a "*" there.
        if (m < mask.size() && mask[m] == '*') {
            star = m++;
            resume = n;
        } else if (m < mask.size() && (mask[m] == '?' || fold_case(mask[m]) == fold_case(name[n]))) {
            ++m;
            ++n;
        } else if (star != std::string_view::npos) {
            // Only the latest star is retried. Earlier ones need no second try, because the text
            // between them has already matched at its leftmost place.
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // The name is used up, so the mask matches only if nothing but stars was left of it.
    return m == mask.size();
}

// Lets unique_ptr end a directory stream on each return path. closedir also closes the descriptor
// that was given to fdopendir.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

// Successful calls do not reset the value, so last_error() means something only after a reported
// failure or after a clear_error() before the call.
void set_error(int error) { t_last_error = error; }
int last_error() { return t_last_error; }
void clear_error() { t_last_error = 0; }

// Adds a slash only where one is needed: "" and "x" give "x", "/" and "x" give "/x", "a" and "x"
// give "a/x". An absolute `name` is not treated specially.
std::string join_path(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// ---------------------------------------------------------------- File

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// A File holds one descriptor at a time: opening a second without close() fails with EBUSY rather
// than leaking the first. On failure fd_ stays -1.
bool File::open(const std::string& path, Mode mode, bool create) {
    if (fd_ >= 0) {
        set_error(EBUSY);
        return false;
    }
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::read: flags |= O_RDONLY; break;
    case Mode::write_truncate: flags |= O_WRONLY | O_TRUNC; break;
    case Mode::read_write: flags |= O_RDWR; break;
    case Mode::append: flags |= O_WRONLY | O_APPEND; break;
    }
    // `create` is ignored for Mode::read, so reading a missing file fails instead of making an
    // empty one.
    if (create && mode != Mode::read) flags |= O_CREAT;
    int fd;
    do {
        // The 0644 matters only when the file is created, and the umask is taken off it.
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail();
    fd_ = fd;
    return true;
}

namespace {

// Opens `path` for reading when it is a regular file reached without a
// symbolic link: a pipe or a device never blocks the open. -1 otherwise.
int open_regular_fd(const std::string& path, struct stat& st) {
    int fd;
    do {
        // O_NOFOLLOW covers only the last part of the path; links among the parent directories are
        // still followed.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail();
        return -1;
    }
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        // The error is recorded before close, which could change errno. Something that opened but
        // is not a regular file is reported as EINVAL.
        set_error(stated ? EINVAL : errno);
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never return early; blocking is the usual mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

// The checked way to open for reading: the type is tested on the open descriptor, so the path
// cannot be swapped between the test and the use.
bool File::open_regular(const std::string& path) {
    if (fd_ >= 0) {
        set_error(EBUSY);
        return false;
    }
    struct stat st;
    const int fd = open_regular_fd(path, st);
    if (fd < 0) return false;
    fd_ = fd;
    return true;
}

// O_EXCL makes the existence test and the creation one step. An existing name fails with EEXIST,
// and so does a dangling symbolic link.
bool File::create_new(const std::string& path, uint32_t mode) {
    if (fd_ >= 0) {
        set_error(EBUSY);
        return false;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail();
    // The umask may have left bits out, never added any.
    fd_ = fd;
    return true;
}

// Makes one successful read, so the count may be less than `size`; 0 means the end of the file.
// Callers that need a full buffer must loop.
int64_t File::read(void* buffer, size_t size) {
    if (fd_ < 0) {
        set_error(EBADF);
        return -1;
    }
    for (;;) {
        ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0) return got;
        if (errno != EINTR) {
            set_error(errno);
            return -1;
        }
    }
}

// Unlike read(), this goes on until the buffer is full or the file ends, so a short count means
// the end was reached. pread leaves the file position alone, so sequential reads are not
// disturbed.
int64_t File::read_at(uint64_t offset, void* buffer, size_t size) {
    if (fd_ < 0) {
        set_error(EBADF);
        return -1;
    }
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        // Both the buffer and the offset advance by `done`: after 300 of 1000 bytes from offset
        // 50, the next call asks for 700 bytes at offset 350.
        const ssize_t got = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            set_error(errno);
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

// Loops over partial writes, so true means that all bytes were handed to the kernel. After a
// failure part of the data may already be in the file; reaching the disk takes sync().
bool File::write(const void* buffer, size_t size) {
    if (fd_ < 0) {
        set_error(EBADF);
        return false;
    }
    const char* p = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t put = ::write(fd_, p, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        p += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool File::seek(uint64_t offset) {
    // off_t is signed, so a larger value would turn negative in the cast.
    if (offset > static_cast<uint64_t>(LLONG_MAX)) {
        set_error(EINVAL);
        return false;
    }
    // There is no test of fd_ here or in the next methods: on a closed File the system call gets
    // -1 and fails with EBADF.
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail();
    return true;
}

bool File::seek_end() {
    if (::lseek(fd_, 0, SEEK_END) < 0) return fail();
    return true;
}

std::optional<uint64_t> File::position() const {
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) {
        set_error(errno);
        return std::nullopt;
    }
    return static_cast<uint64_t>(at);
}

// Asks the descriptor, so the file position does not move and a rename of the path makes no
// difference.
std::optional<uint64_t> File::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        set_error(errno);
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

// Also extends: a size beyond the end adds zero bytes. The file position stays where it was.
bool File::truncate(uint64_t size) {
    if (size > static_cast<uint64_t>(LLONG_MAX)) {
        set_error(EINVAL);
        return false;
    }
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail();
    return true;
}

bool File::sync() {
    if (::fsync(fd_) != 0) return fail();
    return true;
}

std::optional<FileInfo> File::info() const {
    struct stat st;
    if (fd_ < 0) {
        set_error(EBADF);
        return std::nullopt;
    }
    if (::fstat(fd_, &st) != 0) {
        set_error(errno);
        return std::nullopt;
    }
    // A descriptor knows no name, so `name` is empty and `hidden` is false here.
    return info_from_stat({}, st);
}

bool File::close() {
    if (fd_ < 0) {
        set_error(EBADF);
        return false;
    }
    int fd = fd_;
    // Cleared before the call so that the destructor cannot close the same number again, which by
    // then might belong to another file.
    fd_ = -1;
    // The descriptor is gone after close(2) whatever it reports, so no retry.
    if (::close(fd) != 0) return fail();
    return true;
}

// ---------------------------------------------------------------- metadata

std::optional<FileInfo> stat_path(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        set_error(errno);
        return std::nullopt;
    }
    // Size, times and type are those of a link's target, while the name is the last part of the
    // path as given.
    return info_from_stat(base_of(path), st);
}

bool exists(const std::string& path) {
    struct stat st;
    // False covers every failure of stat, including a dangling link or a parent that may not be
    // searched. The last error is not set.
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The counterpart of stat_path that describes a symbolic link itself, so a dangling link still
// gives a result.
std::optional<FileInfo> link_info(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        fail();
        return std::nullopt;
    }
    return info_from_stat(base_of(path), st);
}

bool writable_directory(const std::string& directory) {
    // Adding or removing names takes both write and search permission. An empty string means the
    // current directory.
    if (::access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) == 0) return true;
    return fail();
}

bool readable(const std::string& path) {
    if (::access(path.c_str(), R_OK) == 0) return true;
    return fail();
}

// ---------------------------------------------------------------- masks

char fold_case(char c) {
    // Code page 866 keeps its lower-case Cyrillic letters in two separate runs, hence two
    // distances: 0xA5 folds to 0x85 and 0xE5 to 0x95. Both the masks and find_name_nocase compare
    // through this function.
    auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
    if (b >= 0xA0 && b <= 0xAF) return static_cast<char>(b - 0x20);  // а-п
    if (b >= 0xE0 && b <= 0xEF) return static_cast<char>(b - 0x50);  // р-я
    if (b == 0xF1) return static_cast<char>(0xF0);                   // ё
    return c;
}

bool mask_matches(std::string_view mask, std::string_view name) {
    // The plain match comes first; the second try below can only add names without a dot.
    // "README.*" is retried as "README", and "*.*" as "*", which takes "Makefile".
    if (glob_nocase(mask, name)) return true;
    // "NAME.*" also takes "NAME": the extension part may be absent.
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return glob_nocase(mask.substr(0, mask.size() - 2), name);
    return false;
}

// ---------------------------------------------------------------- search

namespace {

// Walks `directory` and calls `take` for every entry except "." and "..";
// stops early when `take` returns false. False when the directory cannot be
// read.
template <typename Take>
bool walk_directory(const std::string& directory, Take take) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
    if (!dir) return fail();
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!take(name)) break;
        // The callback may have made system calls that failed, such as stat on a vanished file;
        // their errno must not look like a readdir error.
        errno = 0;
    }
    if (errno != 0) return fail();
    return true;
}

}  // namespace

void for_each_file(const std::string& pattern, unsigned flags, const std::function<void(const FileInfo&)>& take) {
    std::string directory, mask;
    auto slash = pattern.rfind('/');
    if (slash == std::string::npos) {
        directory = ".";
        mask = pattern;
    } else {
        directory = slash == 0 ? "/" : pattern.substr(0, slash);
        mask = pattern.substr(slash + 1);
    }
    // A pattern that ends in a slash has no mask and finds nothing.
    if (mask.empty()) return;
    walk_directory(directory, [&](std::string_view name) {
        // The name tests come before any stat, so entries that do not match cost no system call.
        if (name[0] == '.' && !(flags & search_hidden)) return true;
        if (!mask_matches(mask, name)) return true;
        struct stat st;
        std::string full = join_path(directory, std::string(name));
        // The first stat must be lstat, as stat would already have followed the link. Without this
        // flag a link is reported with its target's data.
        if ((flags & search_no_links) && (::lstat(full.c_str(), &st) != 0 || S_ISLNK(st.st_mode))) return true;
        if (::stat(full.c_str(), &st) != 0) return true;  // vanished or a dangling link
        if (S_ISDIR(st.st_mode)) {
            if (!(flags & search_directories)) return true;
        } else if (!S_ISREG(st.st_mode)) {
            // Pipes, sockets and devices are left out whatever the flags say.
            return true;
        }
        take(info_from_stat(std::string(name), st));
        return true;
    });
}

std::vector<FileInfo> find_files(const std::string& pattern, unsigned flags) {
    std::vector<FileInfo> found;
    for_each_file(pattern, flags, [&](const FileInfo& info) { found.push_back(info); });
    return found;
}

bool list_names(const std::string& directory, const std::function<void(std::string_view)>& take) {
    return walk_directory(directory, [&](std::string_view name) {
        // The walk stops on false, so this adapter returns true to pass on every name.
        take(name);
        return true;
    });
}

std::optional<std::string> find_name_nocase(const std::string& directory, const std::string& name) {
    // Only a single path component is accepted, so the result cannot lie outside `directory`.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        set_error(EINVAL);
        return std::nullopt;
    }
    std::string exact = join_path(directory, name);
    struct stat st;
    // An exact name wins over one that differs in case and saves the walk. lstat lets a dangling
    // link count as present.
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    std::optional<std::string> match;
    walk_directory(directory, [&](std::string_view entry) {
        // Folding maps one byte to one byte, so names of different length cannot be equal.
        if (entry.size() != name.size()) return true;
        for (size_t i = 0; i < entry.size(); ++i)
            if (fold_case(entry[i]) != fold_case(name[i])) return true;
        // If several names differ only in case, the first one the directory yields is taken.
        match = join_path(directory, std::string(entry));
        return false;
    });
    if (!match) set_error(ENOENT);
    return match;
}

// ---------------------------------------------------------------- directories

bool make_directory(const std::string& path) {
    // Creates the last level only: a missing parent or an existing name is a failure. The umask
    // reduces the 0755.
    if (::mkdir(path.c_str(), 0755) != 0) return fail();
    return true;
}

std::optional<std::string> make_unique_directory(const std::string& parent, const std::string& prefix) {
    std::string path = join_path(parent, prefix + "XXXXXX");
    // mkdtemp creates the directory with mode 0700 and writes the chosen letters over the X's, so
    // `path` then holds the real name.
    if (::mkdtemp(path.data()) == nullptr) {
        set_error(errno);
        return std::nullopt;
    }
    return path;
}

namespace {

// Empties the directory open as `fd` (closed here), entry by entry, without
// following a link. `depth` bounds a hostile tree.
bool remove_contents(int fd, int depth) {
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return fail();
    }
    bool ok = true;
    // The names are gathered before anything is deleted, because removing entries during a readdir
    // walk leaves it open which of the others are still returned.
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) ok = fail();
    for (const auto& name : names) {
        struct stat st;
        // Entries are reached through the open directory rather than by full path, so renaming a
        // parent meanwhile cannot lead the deletion elsewhere. An entry that has already vanished
        // is no error.
        if (::fstatat(dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) ok = fail();
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // The top directory has depth 0. Subdirectories met at depth 257 are refused with
            // ELOOP, since each level keeps a directory stream open and uses stack.
            if (depth > 256) {
                set_error(ELOOP);
                ok = false;
                continue;
            }
            ::fchmodat(dirfd(dir.get()), name.c_str(), 0700, 0);
            const int sub = ::openat(dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The called function closes `sub`. When it fails it has set the error itself, so only
            // a failed openat is recorded here.
            if (sub < 0 || !remove_contents(sub, depth + 1)) {
                if (sub < 0) fail();
                ok = false;
                continue;
            }
            if (::unlinkat(dirfd(dir.get()), name.c_str(), AT_REMOVEDIR) != 0) ok = fail();
        } else if (::unlinkat(dirfd(dir.get()), name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = fail();
        }
    }
    // One failure does not stop the loop: the rest is still removed, and false says that something
    // was left.
    return ok;
}

}  // namespace

bool remove_tree(const std::string& path) {
    struct stat st;
    // A path that is not there counts as removed, so the call can be repeated.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? true : fail();
    // lstat was used above, so a symbolic link to a directory ends here: the link goes and its
    // target stays.
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || fail();
    ::chmod(path.c_str(), 0700);
    // O_NOFOLLOW makes the open fail if the directory was replaced by a link after the lstat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail();
    if (!remove_contents(fd, 0)) return false;
    // rmdir needs an empty directory, so it comes last and is reached only when all contents are
    // gone.
    return ::rmdir(path.c_str()) == 0 || fail();
}

bool change_directory(const std::string& path) {
    if (::chdir(path.c_str()) != 0) return fail();
    return true;
}

std::string current_directory() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return buffer.data();
        if (errno != ERANGE) {
            set_error(errno);
            return {};
        }
        // ERANGE means the buffer was too small, so it doubles, from 4096 to 8192 bytes and so on.
        // Any other error gives an empty string.
        buffer.resize(buffer.size() * 2);
    }
}

bool remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return fail();
    return true;
}

bool remove_directory(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) return fail();
    return true;
}

bool make_writable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail();
    if (st.st_mode & S_IWUSR) return true;
    // Adds the owner's write bit and keeps the others: 0444 becomes 0644.
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return fail();
    return true;
}

bool set_mtime(const std::string& path, int64_t mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(mtime);
    // Whole seconds only: any fraction the file's time had is lost.
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return fail();
    return true;
}

bool rename_file(const std::string& from, const std::string& to) {
    // An existing `to` is replaced in one step. Both paths must be on the same file system,
    // otherwise the call fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) return fail();
    return true;
}

bool same_filesystem(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // False can also mean that a path could not be examined. Only then is the last error set;
    // differing devices leave it as it was.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return fail();
    return sa.st_dev == sb.st_dev;
}

// ---------------------------------------------------------------- copies

namespace {

// Opens with O_CLOEXEC, retrying on interruption; -1 with the error kept.
int open_fd(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) set_error(errno);
    return fd;
}

// Writes everything and, with `wait_for_disk`, syncs; closes `fd` in every case.
bool write_close(int fd, const char* data, size_t size, bool wait_for_disk) {
    bool ok = true;
    while (ok && size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            ok = fail();
        } else {
            data += put;
            size -= static_cast<size_t>(put);
        }
    }
    // The sync has to come before close and before any rename by the caller, so that a new name
    // does not reach the disk ahead of its data.
    if (ok && wait_for_disk && ::fsync(fd) != 0) ok = fail();
    // The test of `ok` keeps the first error: a later close failure does not replace the cause
    // from write or fsync.
    if (::close(fd) != 0 && ok) ok = fail();
    return ok;
}

// Makes a rename in `directory` durable; failures here are not worth
// reporting (the rename itself has succeeded).
void sync_directory(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// Copies data and times; `mode` applies only when `to` is created, less the umask, while an
// existing target is truncated and keeps its permissions. After a failure the target is not
// removed and may hold part of the data.
bool copy_contents(const std::string& from, const std::string& to, uint32_t mode) {
    struct stat st;
    int in = open_regular_fd(from, st);
    if (in < 0) return false;
    int out = open_fd(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(copy_buffer_size);
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = fail();
            break;
        }
        if (got == 0) break;
        const char* p = buffer.data();
        size_t left = static_cast<size_t>(got);
        while (left > 0) {
            ssize_t put = ::write(out, p, left);
            if (put < 0) {
                if (errno == EINTR) continue;
                ok = fail();
                break;
            }
            p += put;
            left -= static_cast<size_t>(put);
        }
        // The break in the write loop leaves only that loop; this one ends the copy.
        if (!ok) break;
    }
    ::close(in);
    if (ok && ::fsync(out) != 0) ok = fail();
    if (ok) {
        // The times are set after the last write, which would move the modification time again.
        // They come from the fstat made before the first read, so the copy's own reading does not
        // show in the access time.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) ok = fail();
    }
    if (::close(out) != 0 && ok) ok = fail();
    return ok;
}

// Returns at most `limit` bytes, without a sign that more was there: a file of 25 bytes with limit
// 10 gives the first 10.
std::optional<std::string> read_regular_file(const std::string& path, size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = open_fd(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        if (stated) set_error(EINVAL);
        else fail();
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    // The size is fixed here: bytes appended later are not read, and a file that shrinks meanwhile
    // ends the loop early.
    data.resize(std::min<uint64_t>(limit, static_cast<uint64_t>(st.st_size)));
    size_t filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd, data.data() + filled, data.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            fail();
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    // Cuts off the zero bytes that the first resize put in and no read has filled.
    data.resize(filled);
    ::close(fd);
    return data;
}

bool replace_file(const std::string& path, std::string_view data) { return replace_file(path, data, path); }

bool replace_file(const std::string& path, std::string_view data, const std::string& mode_source) {
    // The new file keeps the permissions of `mode_source`.
    struct stat st;
    // 0644 is used when `mode_source` cannot be examined, as when `path` is its own source and
    // does not exist yet.
    mode_t mode = 0644;
    if (::stat(mode_source.c_str(), &st) == 0) mode = st.st_mode & 07777;
    return replace_file_with_mode(path, data, mode);
}

bool set_mode(const std::string& path, uint32_t mode) {
    // Unlike the mode given at creation, this one is not reduced by the umask.
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return fail();
    return true;
}

namespace {

// Writes `data` beside `path` under a hidden name and renames it over
// `path`; with `wait_for_disk` the file and the rename are synced first.
bool replace_with(const std::string& path, std::string_view data, uint32_t mode, bool wait_for_disk) {
    // The temporary file must be in the same directory because rename cannot cross file systems.
    // Readers of `path` see either the old content or the new, never a part. For "a/b.txt" the
    // template is "a/.b.txt.XXXXXX".
    std::string directory = parent_of(path);
    // A hidden name keeps the half-written file out of directory searches.
    std::string temp = join_path(directory, "." + base_of(path) + ".XXXXXX");
    int fd;
    do {
        fd = ::mkstemp(temp.data());
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail();
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // mkstemp creates the file with mode 0600. fchmod gives it the exact mode, free of the umask,
    // before the file gets its final name.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        fail();
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    if (!write_close(fd, data.data(), data.size(), wait_for_disk)) {
        int error = last_error();
        ::unlink(temp.c_str());
        set_error(error);
        return false;
    }
    // A symbolic link at `path` is itself replaced; its target is not written.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        fail();
        int error = errno;
        ::unlink(temp.c_str());
        set_error(error);
        return false;
    }
    if (wait_for_disk) sync_directory(directory);
    return true;
}

}  // namespace

bool replace_file_with_mode(const std::string& path, std::string_view data, uint32_t mode) {
    // The durable form: it waits for the disk on the file's data and then on the directory entry,
    // which is slow for many small files.
    return replace_with(path, data, mode, true);
}

bool replace_file_unsynced(const std::string& path, std::string_view data, uint32_t mode) {
    // The swap is just as atomic for other processes, but a power loss soon after may lose the new
    // content.
    return replace_with(path, data, mode, false);
}

bool sync_file_system(const std::string& path) {
    // Any readable file or directory on the file system will do for `path`; O_NONBLOCK keeps a
    // pipe from holding up the open.
    const int fd = open_fd(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    // syncfs writes out everything pending on that file system, including earlier unsynced
    // replacements.
    const bool ok = ::syncfs(fd) == 0 || fail();
    ::close(fd);
    return ok;
}

std::optional<uint64_t> free_space(const std::string& path) {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) {
        set_error(errno);
        return std::nullopt;
    }
    // f_bavail leaves out blocks reserved for the superuser and is counted in units of f_frsize:
    // 1000 blocks of 4096 bytes give 4096000. Widening both factors first keeps the product in 64
    // bits.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

}  // namespace tessera::platform
