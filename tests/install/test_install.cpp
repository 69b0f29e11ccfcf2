// The installed tree: cmake --install puts the programs, core.so, every
// plug-in, the samples and the manual pages where the installed program
// finds them; the installed program answers --version and --help, tosses the
// example node with the plug-ins of lib/tessera, and finds its configuration
// in <prefix>/etc/tessera when none lies beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "common/text.h"
#include "host/startup.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;

// A directory whose path holds no word the program takes from its command
// line (the program's own path is part of that line).
std::unique_ptr<test::TempDir> word_free_dir(const std::string& tag) {
    // Goes round until a directory passes the word test; a rejected one is destroyed by its
    // unique_ptr at the end of the pass.
    for (;;) {
        auto dir = std::make_unique<test::TempDir>("/tmp", tag);
        const std::string upper = upper_text(dir->path());
        bool clean = true;
        // The path is upper-cased before the search, so a word counts in any case: a directory
        // called /tmp/prefixHelp1 would be refused because of HELP.
        for (const char* word : {"SCAN", "ANNOUNCE", "TOSS", "HATCH", "FILELIST", "HELP", "FERRET", "FWDCLEAN"})
            clean = clean && upper.find(word) == std::string::npos;
        if (clean) return dir;
    }
}

// Walks through the order of choice on one growing tree: the steps depend on each other, because
// each tessera.cfg written stays there for the checks after it.
TEST(ConfigDirectory, BesideTheProgramFirstThenTheInstallationsEtc) {
    test::TempDir prefix("/tmp", "rules");
    const std::string program = prefix / "bin/tessera";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "etc/tessera");
    // Starts with a value that the first check does not expect, so that check passes only if
    // choose_config_dir really writes the source.
    ConfigDirSource source = ConfigDirSource::option;
    // Neither holds tessera.cfg: the program's directory, as before.
    EXPECT_EQ(choose_config_dir({}, "", program, "/", &source), prefix / "bin");
    EXPECT_EQ(source, ConfigDirSource::beside_program);
    // Now etc alone holds a tessera.cfg, so the choice moves there from the program's directory.
    test::write_file(prefix / "etc/tessera/tessera.cfg", "CORE_ADDRESS 2:5020/1\n");
    EXPECT_EQ(choose_config_dir({}, "", program, "/", &source), prefix / "etc/tessera");
    EXPECT_EQ(source, ConfigDirSource::installed);
    // The option and the variable still come first.
    EXPECT_EQ(choose_config_dir({"-CONFIG", "/node"}, "", program, "/", &source), "/node");
    EXPECT_EQ(source, ConfigDirSource::option);
    // The trailing slash of "/env/" is dropped in the result, and the variable wins although etc
    // holds a configuration.
    EXPECT_EQ(choose_config_dir({}, "/env/", program, "/", &source), "/env");
    EXPECT_EQ(source, ConfigDirSource::environment);
    // With a tessera.cfg in both places the one beside the program wins over the installation's.
    test::write_file(prefix / "bin/tessera.cfg", "CORE_ADDRESS 2:5020/1\n");
    EXPECT_EQ(choose_config_dir({}, "", program, "/", &source), prefix / "bin");
    EXPECT_EQ(source, ConfigDirSource::beside_program);

    // The directory above bin is the prefix and gets etc/tessera added, except that /usr leads to
    // /etc/tessera and not to /usr/etc/tessera.
    EXPECT_EQ(installed_config_dir("/usr/bin/tessera"), "/etc/tessera");
    EXPECT_EQ(installed_config_dir("/usr/local/bin/tessera"), "/usr/local/etc/tessera");
    EXPECT_EQ(installed_config_dir("/opt/fido/bin/tessera"), "/opt/fido/etc/tessera");
}

// Installs the build once into a temporary prefix and lets all tests of the suite work on that one
// tree. What a test leaves in the prefix is therefore seen by the tests that run after it.
class Installed : public ::testing::Test {
protected:
    // Runs once, before the first test. release() hands the directory over to the raw pointer,
    // which TearDownTestSuite has to delete.
    static void SetUpTestSuite() {
        prefix_ = word_free_dir("prefix").release();
        // Only stores the outcome; SetUp judges it, so that a failed installation is reported by
        // each test with the console text of cmake.
        install_ = test::run_program(TESSERA_CMAKE, {"--install", TESSERA_BUILD_DIR, "--prefix", prefix_->path()},
                                     *prefix_ / "install.txt");
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    // A fatal failure in SetUp keeps GoogleTest from running the test's body, so no test works on
    // a half-installed tree.
    void SetUp() override { ASSERT_EQ(install_.code, 0) << install_.console; }

    static std::string at(const std::string& relative) { return *prefix_ / relative; }
    // Starts the program from its place in the prefix, since it finds its plug-ins and its
    // configuration from its own path. The second argument names the file for the console output.
    static test::RunResult run(const std::vector<std::string>& args, const std::string& console) {
        return test::run_program(at("bin/tessera"), args, console);
    }

    // Static because GoogleTest makes a new fixture object for each test, while the installation
    // has to outlive them.
    static test::TempDir* prefix_;
    static test::RunResult install_;
};

test::TempDir* Installed::prefix_ = nullptr;
test::RunResult Installed::install_;

TEST_F(Installed, EveryPartLiesWhereTheProgramLooks) {
    for (const char* path : {"bin/tessera", "bin/sorrel", "lib/tessera/core.so", "lib/tessera/plugins/vellum.so",
                             "lib/tessera/plugins/bso.so", "lib/tessera/plugins/warden.so",
                             "lib/tessera/plugins/vistar.so", "lib/tessera/plugins/filelist.so",
                             "share/tessera/compress.cfg", "share/tessera/template/announce.tpl",
                             "share/tessera/template/areafix.tpl", "share/tessera/examples/node/tessera.cfg",
                             "share/tessera/examples/node/inbound/5020a001.tic", "share/tessera/examples/crontab",
                             "share/tessera/examples/tessera.service", "share/tessera/examples/tessera.timer",
                             "share/man/man1/tessera.1", "share/man/man1/sorrel.1", "share/man/man5/tessera.cfg.5"}) {
        EXPECT_TRUE(fs::is_regular_file(at(path))) << path;
    }
    // core.so stays out of the plug-in directory, and the tests' own plug-ins
    // are no part of the installation.
    for (const auto& entry : fs::directory_iterator(at("lib/tessera/plugins"))) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name, "core.so");
        // Compares with the build's own plug-in directory: a library that was installed but does
        // not exist there by the same name fails here.
        EXPECT_TRUE(fs::exists(std::string(TESSERA_PLUGIN_DIR) + "/" + name)) << name << " is no plug-in of the build";
    }
    // Nothing is installed into etc: a reinstall never touches a configuration.
    EXPECT_FALSE(fs::exists(at("etc/tessera/tessera.cfg")));
}

TEST_F(Installed, VersionAndHelpAnswerWithoutLockOrConfiguration) {
    const auto version = run({"--version"}, *prefix_ / "version.txt");
    EXPECT_EQ(version.code, 0);
    // rfind with position 0 can match only at the very start, so this tests the first line and
    // leaves the rest of the output open.
    EXPECT_EQ(version.console.rfind("tessera 1.0 (Tessera/2 v1.00 BETA 5)\n", 0), 0u) << version.console;
    EXPECT_EQ(run({"-V"}, *prefix_ / "v.txt").console, version.console);

    const auto help = run({"--help"}, *prefix_ / "help.txt");
    EXPECT_EQ(help.code, 0);
    for (const char* part : {"Usage: tessera", "TOSS", "HATCH", "-CONFIG", "TESSERA", "254",
                             "FILELIST  (filelist.so)", "lib/tessera/plugins"})
        EXPECT_NE(help.console.find(part), std::string::npos) << part << "\n" << help.console;
    // The message base operations are no commands.
    EXPECT_EQ(help.console.find("READHEADER"), std::string::npos);
    EXPECT_EQ(run({"-h"}, *prefix_ / "h.txt").console, help.console);
    // No lock file and no log: neither the program's directory nor etc was used.
    EXPECT_FALSE(fs::exists(at("bin/tessera.lck")));
    EXPECT_FALSE(fs::exists(at("bin/tessera.log")));

    // A valid command does not rescue an unknown option: the run ends with code 2, names the
    // option, prints the usage and leaves no lock file.
    const auto wrong = run({"TOSS", "--frobnicate"}, *prefix_ / "wrong.txt");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_NE(wrong.console.find("unknown option --frobnicate"), std::string::npos) << wrong.console;
    EXPECT_NE(wrong.console.find("Usage: tessera"), std::string::npos);
    EXPECT_FALSE(fs::exists(at("bin/tessera.lck")));
}

// The example node tossed by the installed program: core.so and the
// plug-ins come from lib/tessera.
void expect_example_tossed(const std::string& node, const test::RunResult& r) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
    // remaining lines still run.
    ASSERT_EQ(r.code, 0) << r.console << test::read_file(node + "/log/tessera.log");
    EXPECT_TRUE(fs::exists(node + "/fileecho/nodelist/nodelist.346")) << test::read_file(node + "/log/tessera.log");
    EXPECT_TRUE(fs::exists(node + "/fileecho/linux.soft/welcome.txt"));
    EXPECT_TRUE(fs::exists(node + "/bad/5020a004.tic"));
    // Looks for one line that both starts with the load message and names BSO.SO, which shows that
    // a plug-in was loaded from the installed tree.
    const auto messages = test::log_messages(node + "/log/tessera.log");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("ILoad: ", 0) == 0 && m.find("BSO.SO") != std::string::npos; }))
        << test::read_file(node + "/log/tessera.log");
}

TEST_F(Installed, TossesTheExampleNodeWithItsOwnPlugins) {
    // The node's path is passed after -CONFIG and so becomes part of the command line; a command
    // word inside it could be taken for a command.
    const auto node = word_free_dir("node");
    // Works on a copy, because the run moves files about and the next test needs the installed
    // sample unchanged.
    fs::copy(at("share/tessera/examples/node"), node->path(), fs::copy_options::recursive);
    const auto r = run({"TOSS", "ANNOUNCE", "-CONFIG", node->path()}, *node / "console.txt");
    expect_example_tossed(node->path(), r);
    EXPECT_TRUE(test::has_message(test::log_messages(*node / "log/tessera.log"),
                                  "IConfiguration directory: " + node->path() + " (the -CONFIG option)"));
}

TEST_F(Installed, TakesItsConfigurationFromEtcWhenNoneLiesBesideIt) {
    const std::string etc = at("etc/tessera");
    fs::create_directories(etc);
    fs::copy(at("share/tessera/examples/node"), etc, fs::copy_options::recursive);
    // No -CONFIG is given and bin holds no tessera.cfg, which leaves etc as the place to look.
    const auto r = run({"TOSS"}, *prefix_ / "etc-console.txt");
    expect_example_tossed(etc, r);
    EXPECT_TRUE(test::has_message(test::log_messages(etc + "/log/tessera.log"),
                                  "IConfiguration directory: " + etc +
                                      " (the installation, no tessera.cfg beside the program)"))
        << test::read_file(etc + "/log/tessera.log");
    // The prefix is shared, and EveryPartLiesWhereTheProgramLooks expects no tessera.cfg in etc.
    // Without the removal the result would depend on the order of the tests.
    fs::remove_all(etc);
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
    if (!platform::program_exists("man")) GTEST_SKIP() << "man is not installed";
    for (const char* page : {"share/man/man1/tessera.1", "share/man/man1/sorrel.1", "share/man/man5/tessera.cfg.5"}) {
        // The order of the redirections matters: stderr is first sent to the captured output, then
        // stdout alone is thrown away, so only warnings remain. The page's path arrives as $0, the
        // first argument after the script, and needs no quoting inside it.
        const auto warnings = test::run_program(
            "sh", {"-c", "MANWIDTH=80 man --warnings -l \"$0\" 2>&1 >/dev/null", at(page)}, *prefix_ / "man.txt");
        EXPECT_EQ(warnings.code, 0) << page;
        EXPECT_EQ(warnings.console, "") << page;
        // The second run keeps the rendered text, since a page could give no warnings and still
        // come out without its last sections.
        const auto shown = test::run_program("sh", {"-c", "MANWIDTH=80 man -l \"$0\"", at(page)}, *prefix_ / "man.txt");
        EXPECT_NE(shown.console.find("SEE ALSO"), std::string::npos) << page;
    }
}

}  // namespace
}  // namespace tessera
