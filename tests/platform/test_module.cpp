// Module loading: a good shared object loads and its symbol is found; files
// that others could have changed are refused before any of their code runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/module.h"
#include "platform_test_util.h"

namespace tessera::platform {
namespace {

using testing::TempDir;

// A private copy of the test module with the given mode.
std::string copy_module(const TempDir& dir, const std::string& name, mode_t mode) {
    // Working on a copy lets the tests change mode and owner without touching the built module. An
    // empty result means that the copy failed; the callers assert on it.
    std::string path = dir / name;
    if (!copy_contents(PLATFORM_TEST_MODULE, path)) return "";
    // chmod() is not reduced by the umask, so the group and other write bits really get set.
    if (::chmod(path.c_str(), mode) != 0) return "";
    return path;
}

TEST(Module, LoadsAndFindsSymbol) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = copy_module(dir, "good.so", 0755);
    ASSERT_FALSE(path.empty());
    // Starts with old text to show that a successful load empties the message.
    std::string error = "stale";
    ModuleHandle module = load_module(path, error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_TRUE(error.empty());
    // The cast must agree with the function's real signature in the test module, since nothing
    // checks it at run time.
    auto answer = reinterpret_cast<int (*)()>(module_symbol(module, "tessera_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(module_symbol(module, "no_such_symbol"), nullptr);
    // A null handle is accepted by both module_symbol() and free_module().
    EXPECT_EQ(module_symbol(nullptr, "tessera_test_answer"), nullptr);
    free_module(module);
    free_module(nullptr);
}

TEST(Module, RefusesWritableByOthers) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case {
        mode_t mode;
        const char* why;
    };
    // One case for each bit alone and one for both; either bit is enough for a refusal.
    const Case cases[] = {
        {0775, "group"},
        {0757, "others"},
        {0666, "group or others"},
    };
    for (const auto& c : cases) {
        std::string path = copy_module(dir, "open.so", c.mode);
        ASSERT_FALSE(path.empty());
        std::string error;
        EXPECT_EQ(load_module(path, error), nullptr) << std::oct << c.mode;
        EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
}

TEST(Module, RefusesForeignOwner) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = copy_module(dir, "foreign.so", 0755);
    ASSERT_FALSE(path.empty());
    // Picks a user id that is certain to differ from the current one.
    uid_t stranger = ::geteuid() == 12345 ? 12346 : 12345;
    // Giving a file away needs privileges, so an ordinary user skips this test. The group -1 means
    // "leave as it is".
    if (::chown(path.c_str(), stranger, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "cannot give the file away";
    std::string error;
    EXPECT_EQ(load_module(path, error), nullptr);
    EXPECT_NE(error.find("owned by user " + std::to_string(stranger)), std::string::npos) << error;
}

TEST(Module, MissingOrBrokenFilesGiveAReason) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    testing::write_file(dir / "text.so", "not an ELF file\n");
    // This mode passes the permission check, so the refusal has to come from the content.
    ASSERT_EQ(::chmod((dir / "text.so").c_str(), 0644), 0);
    ASSERT_TRUE(make_directory(dir / "dir.so"));
    ASSERT_EQ(::chmod((dir / "dir.so").c_str(), 0755), 0);
    for (const std::string& path : {dir / "missing.so", dir / "text.so", dir / "dir.so"}) {
        std::string error;
        EXPECT_EQ(load_module(path, error), nullptr) << path;
        EXPECT_FALSE(error.empty()) << path;
        // The reason must be a single line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tessera::platform
