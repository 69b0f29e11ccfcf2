// File system layer: masks, directory search, case-insensitive lookup,
// metadata, copies and renames across file systems, safe rewrites.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/exclusive.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform_test_util.h"

namespace tessera::platform {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct MaskCase {
    const char* mask;
    const char* name;
    bool match;
};

TEST(Mask, TableOfCases) {
    // Each "?" stands for exactly one character, so eight of them refuse both three and nine
    // letters. The letter pairs in code page 866 have no single distance: 0x8F pairs with 0xAF,
    // 0x20 further on, but 0x90 pairs with 0xE0, 0x50 further on. The cases with 0xB0 and 0xD0
    // catch a fold that uses one distance for the whole range.
    const MaskCase cases[] = {
        {"*.ZIP", "file.zip", true},
        {"*.zip", "FILE.ZIP", true},
        {"*.ZIP", "file.zip.tmp", false},
        {"FILE*.ZIP", "file1.zip", true},
        {"FILE*.ZIP", "FILE.ZIP", true},
        {"FILE*.ZIP", "afile1.zip", false},
        {"????????.ZIP", "abcdefgh.zip", true},
        {"????????.ZIP", "abc.zip", false},
        {"????????.ZIP", "abcdefghi.zip", false},
        {"*.*", "file.zip", true},
        {"*.*", "README", true},  // ".*" may stand for no extension at all
        {"*.*", "a.b.c", true},
        {"FILE.*", "file", true},
        {"FILE.*", "file.tar.gz", true},
        {"FILE.*", "files", false},
        {"*.tic", "abc.TIC", true},
        {"*.tic", "abc.TIC~", false},
        {"a*b*c", "aXbYbZc", true},  // needs a return to the first "*"
        {"a*b", "aXbYc", false},
        {"*", "", true},
        {"*", "anything", true},
        {"?", "", false},
        {"?", "x", true},
        {"", "", true},
        {"", "a", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        // code page 866: "ПРИВЕТ.TXT" against "привет.txt"
        {"\x8F\x90\x88\x82\x85\x92.TXT", "\xAF\xE0\xA8\xA2\xA5\xE2.txt", true},
        {"\xAF\xE0\xA8\xA2\xA5\xE2.txt", "\x8F\x90\x88\x82\x85\x92.TXT", true},
        {"\xF0", "\xF1", true},        // Ё ё
        {"\xB0", "\x90", false},       // box drawing is no letter
        {"\xD0", "\x90", false},
        {"\xF2", "\xF3", false},       // only Ё/ё among 0xF0-0xFF folds
        {"[", "{", false},             // ASCII punctuation is not folded
        {"@", "`", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_matches(c.mask, c.name), c.match) << "mask \"" << c.mask << "\" name \"" << c.name << "\"";
    }
}

// Runs through all 256 bytes and counts those that fold_case() changes. Together with the check
// that a folded byte folds to itself, the total exposes a missing letter or a stray extra one.
TEST(Mask, FoldCaseCoversEveryLetterAndNothingElse) {
    int folded = 0;
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        char up = fold_case(c);
        if (up != c) {
            ++folded;
            // Folding twice must equal folding once; otherwise two names could compare differently
            // depending on which side was folded.
            EXPECT_EQ(fold_case(up), up) << "byte " << b;
        }
    }
    // a-z, а-п, р-я, ё
    EXPECT_EQ(folded, 26 + 16 + 16 + 1);
}

std::vector<std::string> names_of(const std::vector<FileInfo>& found) {
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.name);
    // A directory is read in no fixed order, so the names are sorted. The order is by byte: "."
    // comes before capitals and capitals before small letters, which is how the expected lists
    // below are written.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Search, FiltersByMaskHiddenAndDirectories) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "a.tic", "1");
    write_file(dir / "B.TIC", "22");
    write_file(dir / ".hidden.tic", "3");
    write_file(dir / "c.txt", "4");
    ASSERT_TRUE(make_directory(dir / "sub.tic"));
    ASSERT_TRUE(make_directory(dir / ".hdir.tic"));
    // A named pipe is neither a regular file nor a directory, so no case below lists it although
    // its name fits the mask.
    ASSERT_EQ(::mkfifo((dir / "pipe.tic").c_str(), 0644), 0);

    struct Case {
        const char* mask;
        unsigned flags;
        std::vector<std::string> expected;
    };
    // The flags add to the plain files and do not replace them. A hidden directory needs both
    // flags: search_hidden alone gives ".hidden.tic" but not ".hdir.tic". With an empty mask the
    // pattern ends in a slash and finds nothing.
    const Case cases[] = {
        {"*.tic", search_files, {"B.TIC", "a.tic"}},
        {"*.TIC", search_hidden, {".hidden.tic", "B.TIC", "a.tic"}},
        {"*.tic", search_directories, {"B.TIC", "a.tic", "sub.tic"}},
        {"*.tic", search_directories | search_hidden, {".hdir.tic", ".hidden.tic", "B.TIC", "a.tic", "sub.tic"}},
        {"*", search_files, {"B.TIC", "a.tic", "c.txt"}},
        {"b.tic", search_files, {"B.TIC"}},
        {"*.zip", search_files, {}},
        {"", search_directories | search_hidden, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_of(find_files(dir.path() + "/" + c.mask, c.flags)), c.expected)
            << "mask \"" << c.mask << "\" flags " << c.flags;
    }
}

TEST(Search, ReportsSizeAndKindAndMissingDirectory) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "five.bin", "12345");
    // The pattern is matched in any letter case, but the entry carries the name as it is stored on
    // disk.
    auto found = find_files(dir / "FIVE.BIN");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "five.bin");
    EXPECT_EQ(found[0].size, 5u);
    EXPECT_FALSE(found[0].directory);
    EXPECT_FALSE(found[0].hidden);

    // An empty result alone cannot tell "nothing matched" from "no such directory"; last_error()
    // can. It is cleared first so that the value checked comes from this search.
    clear_error();
    EXPECT_TRUE(find_files(dir / "missing/*").empty());
    EXPECT_EQ(last_error(), ENOENT);
}

TEST(Search, PatternWithoutSlashSearchesCurrentDirectory) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "here.tic", "");
    // The current directory belongs to the whole process. It is put back right after the search,
    // before the result is checked, so that later tests with relative paths are not affected.
    std::string before = current_directory();
    ASSERT_TRUE(change_directory(dir.path()));
    auto found = find_files("*.TIC");
    ASSERT_TRUE(change_directory(before));
    EXPECT_EQ(names_of(found), std::vector<std::string>{"here.tic"});
}

TEST(FindNameNocase, ExactFirstThenAnyCase) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "file.zip", "lower");
    // Two entries that differ only in case need a case-sensitive file system. They show that an
    // exact match wins over one that is equal only after folding.
    write_file(dir / "Both.Zip", "mixed");
    write_file(dir / "BOTH.ZIP", "upper");
    write_file(dir / "\xAF\xE0\xA8\xA2\xA5\xE2.txt", "cyrillic");

    struct Case {
        const char* name;
        const char* expected;  // nullptr: not found
    };
    // Names one letter too short or too long must not match. The empty name, ".", ".." and a name
    // with a slash are not found either: the lookup accepts only a plain entry name within the
    // given directory.
    const Case cases[] = {
        {"file.zip", "file.zip"},
        {"FILE.ZIP", "file.zip"},
        {"BOTH.ZIP", "BOTH.ZIP"},
        {"Both.Zip", "Both.Zip"},
        {"\x8F\x90\x88\x82\x85\x92.TXT", "\xAF\xE0\xA8\xA2\xA5\xE2.txt"},
        {"file.zi", nullptr},
        {"file.zipx", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"../file.zip", nullptr},
    };
    for (const auto& c : cases) {
        auto found = find_name_nocase(dir.path(), c.name);
        if (c.expected) {
            ASSERT_TRUE(found.has_value()) << c.name;
            // The result is the full path, made of the directory and the name as stored, not as it
            // was asked for.
            EXPECT_EQ(*found, dir / c.expected) << c.name;
        } else {
            EXPECT_FALSE(found.has_value()) << c.name;
        }
    }
    // "both.zip" matches two entries only in case: either is right, but it is one of them.
    auto either = find_name_nocase(dir.path(), "both.zip");
    ASSERT_TRUE(either.has_value());
    EXPECT_TRUE(*either == dir / "Both.Zip" || *either == dir / "BOTH.ZIP") << *either;
}

TEST(Metadata, StatMtimeAndAttributes) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = dir / ".dotfile";
    write_file(path, "abcdef");
    // A fixed time, set after the write because writing would change it again.
    ASSERT_TRUE(set_mtime(path, 1000000000));
    auto info = stat_path(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, ".dotfile");
    EXPECT_EQ(info->size, 6u);
    EXPECT_EQ(info->mtime, 1000000000);
    // Hidden follows from the leading dot in the name.
    EXPECT_TRUE(info->hidden);
    EXPECT_FALSE(info->read_only);
    EXPECT_FALSE(info->directory);

    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // stat_path() is called anew each time; the earlier info is a snapshot and does not follow the
    // chmod.
    EXPECT_TRUE(stat_path(path)->read_only);
    ASSERT_TRUE(make_writable(path));
    EXPECT_FALSE(stat_path(path)->read_only);
    // The mode is read with stat() itself, as read_only would not show which write bits were
    // added: 0444 plus 0200 gives 0644.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // only the owner's write bit was added

    EXPECT_TRUE(is_directory(dir.path()));
    EXPECT_FALSE(is_directory(path));
    EXPECT_TRUE(exists(path));
    clear_error();
    // A missing file gives an empty result and leaves the reason in last_error().
    EXPECT_FALSE(stat_path(dir / "missing").has_value());
    EXPECT_EQ(last_error(), ENOENT);
    EXPECT_FALSE(exists(dir / "missing"));
}

// The steps build on each other: the second attempt to make "one" meets the first, and the file
// placed inside it then blocks its removal until it is deleted. Each failure must leave its own
// error code for the caller.
TEST(Directories, MakeRemoveAndErrors) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(make_directory(dir / "one"));
    EXPECT_FALSE(make_directory(dir / "one"));
    EXPECT_EQ(last_error(), EEXIST);
    EXPECT_FALSE(make_directory(dir / "no/two"));  // one level only
    EXPECT_EQ(last_error(), ENOENT);
    write_file(dir / "one/f", "x");
    EXPECT_FALSE(remove_directory(dir / "one"));
    EXPECT_EQ(last_error(), ENOTEMPTY);
    EXPECT_TRUE(remove_file(dir / "one/f"));
    EXPECT_TRUE(remove_directory(dir / "one"));
    EXPECT_FALSE(remove_file(dir / "one/f"));
    EXPECT_EQ(last_error(), ENOENT);
}

TEST(FileHandle, ReadWriteSeekTruncateAndErrors) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = dir / "data";
    File f;
    // The last argument decides whether a missing file is created: false gives ENOENT here, true
    // creates the file just below.
    EXPECT_FALSE(f.open(path, File::Mode::read_write, false));
    EXPECT_EQ(last_error(), ENOENT);
    ASSERT_TRUE(f.open(path, File::Mode::write_truncate, true));
    // An object that already holds a file refuses another open, so the first descriptor is not
    // lost.
    EXPECT_FALSE(f.open(path, File::Mode::read, false));  // already open
    ASSERT_TRUE(f.write("hello world", 11));
    EXPECT_EQ(f.position(), 11u);
    // Cuts "hello world" down to "hello"; the append step below builds on these five bytes.
    ASSERT_TRUE(f.truncate(5));
    EXPECT_EQ(f.size(), 5u);
    ASSERT_TRUE(f.sync());
    ASSERT_TRUE(f.close());
    // The second close fails with EBADF and does not touch a descriptor number that may since
    // belong to something else.
    EXPECT_FALSE(f.close());
    EXPECT_EQ(last_error(), EBADF);

    // Append mode writes after the existing five bytes, which makes the content "hello!".
    ASSERT_TRUE(f.open(path, File::Mode::append, false));
    ASSERT_TRUE(f.write("!", 1));
    // Moving hands the descriptor over. The source is left closed but usable, and it is opened
    // again below.
    File moved(std::move(f));
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(moved.is_open());
    ASSERT_TRUE(moved.close());

    ASSERT_TRUE(f.open(path, File::Mode::read, false));
    char buffer[16] = {};
    // From offset 3 only three of the six bytes are left, so the read returns 3 although the
    // buffer is larger. The next read returns 0, which means end of file and not an error.
    ASSERT_TRUE(f.seek(3));
    EXPECT_EQ(f.read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "lo!");
    EXPECT_EQ(f.read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(f.write("x", 1));  // read-only descriptor
    EXPECT_EQ(last_error(), EBADF);
}

std::string random_bytes(size_t size, unsigned seed) {
    // The same seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    // The cast keeps the low eight bits of each generated number, so zero bytes and bytes above
    // 0x7F occur as well.
    for (auto& c : data) c = static_cast<char>(gen());
    return data;
}

// A directory on /dev/shm (tmpfs) and one under /tmp, when the two are
// different file systems here.
struct TwoFileSystems {
    TempDir shm{"/dev/shm", "platform", false};
    TempDir tmp{"/tmp", "platform", false};
    // The device numbers are compared last; the && chain makes sure that both stat() calls have
    // filled their structures by then.
    bool usable() const {
        struct stat a, b;
        return shm.ok() && tmp.ok() && ::stat(shm.path().c_str(), &a) == 0 &&
               ::stat(tmp.path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
    }
};

TEST(CrossFileSystem, RenameFailsWithExdevAndCopyKeepsContentAndTime) {
    if (!is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TwoFileSystems fs;
    if (!fs.usable()) GTEST_SKIP() << "/dev/shm and /tmp are one file system here";

    EXPECT_FALSE(same_filesystem(fs.shm.path(), fs.tmp.path()));
    ASSERT_TRUE(make_directory(fs.tmp / "sub"));
    EXPECT_TRUE(same_filesystem(fs.tmp.path(), fs.tmp / "sub"));
    // A path that does not exist counts as not on the same file system, so a caller sees false
    // there too.
    EXPECT_FALSE(same_filesystem(fs.tmp.path(), fs.tmp / "missing"));

    std::string source = fs.shm / "big.bin";
    // Sizes around the copy buffer (1 MiB) and the empty file.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{1} << 20) + 1, size_t{3} << 20}) {
        // The size is also the seed, so the rounds do not share one random stream. The sizes are
        // nothing, one byte, exactly one buffer, one byte more than a buffer, and three full
        // buffers.
        std::string data = random_bytes(size, static_cast<unsigned>(size));
        write_file(source, data);
        // Must follow the write, which would otherwise set the time to now and leave nothing to
        // recognise in the copy.
        ASSERT_TRUE(set_mtime(source, 1234567890));

        clear_error();
        // rename_file() does not fall back to copying. It reports EXDEV and leaves the source in
        // place, so the caller has to choose copy_contents() itself.
        EXPECT_FALSE(rename_file(source, fs.tmp / "renamed.bin"));
        EXPECT_EQ(last_error(), EXDEV);
        EXPECT_TRUE(exists(source));

        std::string target = fs.tmp / "copy.bin";
        // At 5 MiB the old target is longer than the largest source, 3 MiB; a copy that did not
        // cut it would leave a tail of "x".
        write_file(target, std::string(5u << 20, 'x'));  // longer: must be truncated
        ASSERT_TRUE(copy_contents(source, target)) << "size " << size;
        // EXPECT_TRUE with == is used so that a failure does not print megabytes of random bytes,
        // as EXPECT_EQ would.
        EXPECT_TRUE(read_file(target) == data) << "size " << size;
        EXPECT_EQ(stat_path(target)->mtime, 1234567890) << "size " << size;
    }
}

TEST(Copy, MissingSourceLeavesTargetAlone) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "target", "keep");
    // The unchanged target shows that a failing source is noticed before the target is truncated.
    EXPECT_FALSE(copy_contents(dir / "missing", dir / "target"));
    EXPECT_EQ(last_error(), ENOENT);
    EXPECT_EQ(read_file(dir / "target"), "keep");
    // Here the source is fine and the target's directory is missing; the caller gets the same
    // error code for either side.
    EXPECT_FALSE(copy_contents(dir / "target", dir / "no/such/dir"));
    EXPECT_EQ(last_error(), ENOENT);
}

TEST(Rename, SameFileSystemMovesTheFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "a", "content");
    ASSERT_TRUE(rename_file(dir / "a", dir / "b"));
    EXPECT_FALSE(exists(dir / "a"));
    // The content arriving under the new name while the old name is gone shows a move and not a
    // copy.
    EXPECT_EQ(read_file(dir / "b"), "content");
}

TEST(ReplaceFile, NewContentSameModeNoLeftovers) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = dir / "forwards.dat";
    write_file(path, "old content that is longer");
    // A mode that differs from the usual 0644, so the check below can tell whether the old file's
    // mode was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(replace_file(path, "new"));
    EXPECT_EQ(read_file(path), "new");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The length is given because the text holds a zero byte; built from the literal alone, the
    // string would end after "a". The file did not exist before, so replace_file() also creates.
    ASSERT_TRUE(replace_file(dir / "fresh.cfg", std::string("a\0b", 3)));
    EXPECT_EQ(read_file(dir / "fresh.cfg"), std::string("a\0b", 3));

    // Hidden entries and directories are included so that a leftover under any name would show up
    // in the list.
    auto all = find_files(dir.path() + "/*", search_hidden | search_directories);
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"forwards.dat", "fresh.cfg"}));

    clear_error();
    EXPECT_FALSE(replace_file(dir / "missing/x.dat", "data"));
    EXPECT_EQ(last_error(), ENOENT);
}

TEST(ReplaceFile, OverDirectoryFailsAndCleansUp) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(make_directory(dir / "taken"));
    // The file inside keeps the directory from being empty, so no rename can take its place.
    write_file(dir / "taken/inside", "x");
    EXPECT_FALSE(replace_file(dir / "taken", "data"));
    // Only a non-zero error is asked for; the exact code is left open.
    EXPECT_NE(last_error(), 0);
    auto all = find_files(dir.path() + "/*", search_hidden | search_directories);
    EXPECT_EQ(names_of(all), std::vector<std::string>{"taken"});
}

// The three results let a caller tell "someone else has it" from "it cannot be made at all". The
// first call also writes the content; the second meets the existing file and must leave it alone.
TEST(CreateNewFile, OnlyWhenAbsent) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = dir / "00010002.bsy";
    EXPECT_EQ(create_new_file(path, "1234"), CreateResult::created);
    EXPECT_EQ(read_file(path), "1234");
    EXPECT_EQ(create_new_file(path, "5678"), CreateResult::exists);
    EXPECT_EQ(read_file(path), "1234");  // never opened, never truncated
    // A missing directory must be reported as failed. Taken for exists, it would make a caller
    // wait for a file that is not there.
    EXPECT_EQ(create_new_file(dir / "missing/x.bsy", ""), CreateResult::failed);
}

TEST(System, FreeSpaceMemoryAndPaths) {
    auto space = free_space("/tmp");
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(*space, 0u);
    EXPECT_FALSE(free_space("/no/such/dir").has_value());
    auto memory = free_memory();
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(*memory, 0u);
    std::string self = program_path();
    // Takes the part after the last slash. The test depends on the test program being built under
    // the name platform_tests.
    EXPECT_EQ(self.substr(self.rfind('/') + 1), "platform_tests");
    EXPECT_TRUE(exists(self));
}

TEST(System, TempDirectoryOrder) {
    std::string saved_tmpdir = get_env("TMPDIR");
    std::string saved_temp = get_env("TEMP");
    // A string alone cannot tell an unset variable from an empty one, so whether each was set is
    // kept separately for the restore at the end.
    bool had_tmpdir = ::getenv("TMPDIR") != nullptr, had_temp = ::getenv("TEMP") != nullptr;
    struct Case {
        const char* tmpdir;  // nullptr: unset
        const char* temp;
        const char* expected;
    };
    // TMPDIR comes before TEMP, and an empty value counts as unset. A trailing slash is removed,
    // so "/var/x/" gives "/var/x", but the root directory keeps its only one. With neither
    // variable set the result is "/tmp".
    const Case cases[] = {
        {"/var/x", "/var/y", "/var/x"},
        {"/var/x/", nullptr, "/var/x"},
        {nullptr, "/var/y", "/var/y"},
        {"", "/var/y", "/var/y"},
        {nullptr, nullptr, "/tmp"},
        {"/", nullptr, "/"},
    };
    for (const auto& c : cases) {
        if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir, 1); else ::unsetenv("TMPDIR");
        if (c.temp) ::setenv("TEMP", c.temp, 1); else ::unsetenv("TEMP");
        EXPECT_EQ(temp_directory(), c.expected);
    }
    // The environment is shared by the whole process, so both variables go back to their old
    // value, or to being unset, for the tests that follow.
    if (had_tmpdir) ::setenv("TMPDIR", saved_tmpdir.c_str(), 1); else ::unsetenv("TMPDIR");
    if (had_temp) ::setenv("TEMP", saved_temp.c_str(), 1); else ::unsetenv("TEMP");
}

// TZ is fixed to UTC and tzset() puts it into effect, so the expected hour does not depend on the
// machine's time zone.
TEST(System, LocalTimeBreaksDown) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 86400 seconds are one full day, and 3661 is 3600 + 60 + 1: one hour, one minute and one
    // second.
    std::tm t = local_time(86400 + 3661);  // 2 Jan 1970 01:01:01
    // The tm fields have their own origins: years count from 1900 and months from 0, while the day
    // of the month starts at 1.
    EXPECT_EQ(t.tm_year, 70);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 2);
    EXPECT_EQ(t.tm_hour, 1);
    EXPECT_EQ(t.tm_min, 1);
    EXPECT_EQ(t.tm_sec, 1);
    EXPECT_GT(now(), 1600000000);
}

}  // namespace
}  // namespace tessera::platform
