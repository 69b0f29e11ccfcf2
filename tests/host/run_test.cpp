// End-to-end runs of the tessera program on temporary node directories: exit
// codes, console lines and log lines. Each case builds its own node (its own
// configuration directory, so runs in parallel never share a lock) and puts
// the test plug-ins it needs into the node's plug-in directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "tessera/plugin.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace test = tessera::test;

// The built program; Node::run uses it unless a test hands over another path, as the one with a
// private installation does.
const std::string program = std::string(TESSERA_BIN_DIR) + "/tessera";

using test::Process;
using test::read_file;
using test::write_file;
using Result = test::RunResult;

// Waits (bounded) for a file that another process creates.
bool wait_for_file(const std::string& path) {
    // At most 1200 polls of 50 ms, so about 60 seconds of sleep before giving up. The check comes
    // before the sleep, so a file already there costs no wait.
    for (int i = 0; i < 1200; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The caller gets a false to assert on instead of a test run that hangs when the other process
    // died early.
    return false;
}

// Command words the tests pass, in upper case. They serve only to reject temporary directory
// names, so a new command word used by a test belongs here too.
const std::vector<std::string> phase_words = {"SCAN", "TOSS", "ANNOUNCE", "HELP", "HOLDLOCK", "NOEXPORT", "FAULTNOW"};

// One node: configuration directory with tessera.cfg, core.so, log/ and plugins/.
class Node {
public:
    // Leaves a node with a core.so and an empty plug-in directory but no tessera.cfg: a test calls
    // configure() and add_plugin() before it runs the program.
    Node() {
        // The directory enters the command line text: it must not hold a
        // command word by chance.
        for (;;) {
            dir_ = test::make_temp_dir("/tmp", "host");
            // The program upper-cases its command line, so the name is compared in upper case: a
            // directory with "scan" in its name would be rejected just like one with "SCAN".
            std::string upper = dir_;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            if (std::none_of(phase_words.begin(), phase_words.end(),
                             [&](const std::string& w) { return upper.find(w) != std::string::npos; }))
                break;
            // A rejected directory is removed at once, because the destructor knows only the last
            // value of dir_.
            test::remove_tree(dir_);
        }
        fs::create_directory(dir_ + "/plugins");
        install(HOST_TEST_CORE, dir_ + "/core.so");
    }
    // As a destructor this also cleans up when a failed ASSERT leaves the test early. Failure
    // messages therefore carry the console and log text, as the files are gone afterwards.
    ~Node() { test::remove_tree(dir_); }

    const std::string& dir() const { return dir_; }

    // The usual configuration with `extra` lines appended.
    void configure(const std::string& extra = "", bool with_address = true) {
        // `extra` comes last, and the test core takes the first line it finds for a keyword. So
        // `extra` can add directives but cannot replace the ones written here; a test that needs
        // another LOG_EVENT has to write the whole file.
        std::string text = "# test node\n";
        // Without this line the address list stays empty and the core ends the program with 250.
        if (with_address) text += "CORE_ADDRESS 2:5020/1\n";
        // The level "~" lets the lines of every severity into the log, which calls() and logged()
        // depend on.
        text += "DIRECTORY_LOG " + dir_ + "/log\nLOG_EVENT ~\nDIRECTORY_PLUGINS " + dir_ + "/plugins\n";
        write_file(dir_ + "/tessera.cfg", text + extra);
    }

    // The mode matters to the host: a plug-in that the group may write (0775) is refused, so the
    // default 0755 is the accepted form.
    void add_plugin(const std::string& name, mode_t mode = 0755) {
        install(std::string(HOST_TEST_PLUGIN_DIR) + "/" + name + ".so", dir_ + "/plugins/" + name + ".so", mode);
    }

    static void install(const std::string& from, const std::string& to, mode_t mode = 0755) {
        // Overwriting is needed where a test replaces the core.so that the constructor has already
        // put in place; without the option copy_file would throw.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        // An explicit chmod gives exactly the wanted bits, whatever the source file's mode and the
        // umask are.
        chmod(to.c_str(), mode);
    }

    Result run(const std::vector<std::string>& words, const std::string& exe = program) {
        // The option and its directory follow the test's words as two separate arguments, so even
        // run({}) passes "-CONFIG" and never falls back to the environment or the program's
        // directory.
        std::vector<std::string> args = words;
        args.push_back("-CONFIG");
        args.push_back(dir_);
        return test::run_program(exe, args, dir_ + "/console.txt");
    }

    std::string log_text() const { return read_file(dir_ + "/log/tessera.log"); }

    // The messages of the log: mark and text without the time stamp.
    std::vector<std::string> log_messages() const { return test::log_messages(dir_ + "/log/tessera.log"); }

    // The plug-in calls recorded in the log ("*NAME what" lines), in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> result;
        for (const auto& m : log_messages()) {
            // The size test guards m[1], and the cast keeps isupper defined for bytes above 0x7F,
            // which are negative where char is signed.
            if (m.size() > 1 && m[0] == '*' && m.find(' ') != std::string::npos && std::isupper(static_cast<unsigned char>(m[1])) &&
                m.find("CORE.DLL") == std::string::npos)
                result.push_back(m.substr(1));
        }
        return result;
    }

    bool logged(const std::string& message) const { return test::has_message(log_messages(), message); }

private:
    std::string dir_;
};

// Used for failure messages only, to show which argument list a case was run with.
std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& i : items) text += i + "\n";
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Run, NoPhaseWordRunsOnlyStartUpAndShutdown) {
    Node node;
    node.configure();
    node.add_plugin("alpha");
    const Result r = node.run({});
    // ASSERT rather than EXPECT: after a failed run the checks below would only repeat the same
    // failure in other words.
    ASSERT_EQ(r.code, 0) << r.console;
    // Comparing the whole list also proves that no phase hook ran in between.
    EXPECT_EQ(node.calls(), (std::vector<std::string>{"ALPHA beforework", "ALPHA afterwork"})) << node.log_text();
    EXPECT_TRUE(contains(r.console, "Tessera/2 v1.00 BETA 5")) << r.console;
    EXPECT_TRUE(contains(r.console, "Loading plugins: ")) << r.console;
    EXPECT_TRUE(contains(r.console, "[ OK ]")) << r.console;
    EXPECT_TRUE(contains(r.console, "ALPHA console 16=0")) << "plain output is no full screen\n" << r.console;
    // The number in brackets is the plug-in's slot; the first one loaded gets 10.
    EXPECT_TRUE(node.logged("ILoad: ALPHA test plug-in 1.00 (ALPHA.SO) [10]")) << node.log_text();
    const std::string log = node.log_text();
    EXPECT_TRUE(contains(log, " Tessera/2 v1.00 BETA 5 started ...")) << log;
    EXPECT_TRUE(contains(log, " Tessera/2 v1.00 BETA 5 stopped.")) << log;
    // The usual configuration has no CORE_MAILER line, so each plain run takes this path and still
    // ends with 0.
    EXPECT_TRUE(node.logged("!Mailer mode don't give. Switching to receive only mode!")) << log;
}

TEST(Run, ConfigurationDirectoryFromTheTesseraVariable) {
    Node node;
    node.configure();
    node.add_plugin("alpha");
    // A trailing "/" is removed, as from the option.
    Process p = test::start_program(program, {}, node.dir() + "/console.txt", {{"TESSERA", node.dir() + "/"}});
    EXPECT_EQ(p.wait(), 0) << read_file(p.console_path);
    // The line end is part of the match: with the slash still there the log would read "/" before
    // "\r\n" and the text would not be found.
    EXPECT_TRUE(contains(node.log_text(), "Use System Path: " + node.dir() + "\r\n")) << node.log_text();
    EXPECT_EQ(node.calls(), (std::vector<std::string>{"ALPHA beforework", "ALPHA afterwork"})) << node.log_text();
}

// Status marks end in column 78 of an 80-column line, in plain output too.
TEST(Run, StatusMarksAreRightAligned) {
    Node node;
    node.configure();
    node.add_plugin("alpha");
    // This plug-in is refused, which supplies the "[ FAILED ]" mark next to the "[ OK ]" one.
    node.add_plugin("noid");
    const Result r = node.run({});
    ASSERT_EQ(r.code, 0) << r.console;
    std::istringstream in(r.console);
    int marks = 0;
    for (std::string line; std::getline(in, line);) {
        for (const std::string mark : {"[ OK ]", "[ FAILED ]"}) {
            // Only a mark at the very end of a line counts. The size test comes first because the
            // unsigned subtraction would wrap around on a line shorter than the mark.
            if (line.size() >= mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0) {
                ++marks;
                // The marks differ in width, so the text before them must be padded differently:
                // 72 columns before the 6 of "[ OK ]", 68 before the 10 of "[ FAILED ]".
                EXPECT_EQ(line.size(), 78u) << line;
            }
        }
    }
    // Without this count the loop would also pass when no line ended in a mark at all.
    EXPECT_EQ(marks, 2) << r.console;
    EXPECT_TRUE(contains(r.console, "Loading index config file:")) << r.console;
    EXPECT_TRUE(contains(r.console, "[ FAILED ]")) << r.console;
}

TEST(Run, UnexpectedFaultIsReportedAndEndsWithItsCode) {
    Node node;
    node.configure();
    node.add_plugin("faulty");
    // The word makes the plug-in raise the fault in its own code, after the start-up hooks have
    // run.
    const Result r = node.run({"FAULTNOW"});
    EXPECT_EQ(r.code, 203) << r.console;
    // Both lines are matched as one string, so their order and the absence of anything between
    // them are tested too.
    EXPECT_TRUE(contains(r.console,
                         "Program terminated with specific error #203.\n"
                         "CRITICAL ERROR: Heap overflow error.\n"))
        << r.console;
    EXPECT_TRUE(contains(r.console, "Please send message to author!\n")) << r.console;
    // The list ends with the fault: afterwork is not called on this way out.
    EXPECT_EQ(node.calls(), (std::vector<std::string>{"FAULTY beforework", "FAULTY fault"})) << node.log_text();
    // "Log stopped." marks an orderly end in these tests, so its absence shows that the normal
    // shutdown was skipped.
    EXPECT_FALSE(contains(node.log_text(), "Log stopped.")) << node.log_text();
}

TEST(Run, PhasesRunInFixedOrderWhateverTheArgumentOrder) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> hooks;  // between beforework and afterwork
    };
    // Read together, the lists give the order: scan, announce, toss, then commands such as HELP.
    // Each hook list is written in that order while the words are shuffled, and the second case
    // adds lower case.
    const std::vector<Case> cases = {
        {{"TOSS", "SCAN"}, {"beforescan", "afterscan", "beforetoss", "aftertoss"}},
        {{"toss", "announce", "scan"},
         {"beforescan", "afterscan", "beforeannounce", "afterannounce", "beforetoss", "aftertoss"}},
        {{"ANNOUNCE", "HELP", "SCAN"},
         {"beforescan", "afterscan", "beforeannounce", "afterannounce", "help"}},
        {{"HELP", "TOSS"}, {"beforetoss", "aftertoss", "help"}},  // commands after the toss
        {{"xTOSSx"}, {}},                                         // a phase word only as a word of its own
    };
    for (const auto& c : cases) {
        // A new node for each case, since calls() reads the whole log and would otherwise see the
        // calls of earlier runs as well.
        Node node;
        node.configure();
        node.add_plugin("alpha");
        // Scan and announce end with 255 when no message base is loaded. This plug-in provides one
        // and leaves no call lines of its own, so the expected lists name ALPHA only.
        node.add_plugin("msgbase");
        const Result r = node.run(c.words);
        ASSERT_EQ(r.code, 0) << join(c.words) << r.console;
        // The first case, for example, expects six lines: beforework, the four scan and toss
        // hooks, afterwork.
        std::vector<std::string> expected{"ALPHA beforework"};
        for (const auto& h : c.hooks) expected.push_back("ALPHA " + h);
        expected.push_back("ALPHA afterwork");
        EXPECT_EQ(node.calls(), expected) << join(c.words) << node.log_text();
    }
}

TEST(Run, HooksAndCommandsFollowSlotOrder) {
    Node node;
    node.configure();
    // Directory order is not load order: slots follow the sorted names.
    node.add_plugin("beta");
    node.add_plugin("quiet");
    node.add_plugin("alpha");
    node.add_plugin("msgbase");
    // NOEXPORT adds no call line and does not make the run fail, as the exit code and the list
    // below show.
    const Result r = node.run({"SCAN", "HELP", "NOEXPORT"});
    ASSERT_EQ(r.code, 0) << r.console;
    // Added as beta, quiet, alpha, msgbase, yet numbered 10, 11 and 12 for alpha, beta and
    // msgbase; quiet sorts last.
    EXPECT_TRUE(node.logged("ILoad: ALPHA test plug-in 1.00 (ALPHA.SO) [10]")) << node.log_text();
    EXPECT_TRUE(node.logged("ILoad: BETA test plug-in 1.00 (BETA.SO) [11]")) << node.log_text();
    EXPECT_TRUE(node.logged("ILoad: MSGBASE test plug-in 1.00 (MSGBASE.SO) [12]")) << node.log_text();
    // quiet.so has no vinit: reported, but kept in its slot and called.
    EXPECT_TRUE(node.logged("!Pseudo-Init failed. This Plug-In not compatible with Hookline Technology!"));
    EXPECT_TRUE(contains(r.console, "[ OK ]")) << r.console;
    // One hook goes through all slots before the next hook starts: it is not one plug-in's whole
    // scan followed by the next one's. MSGBASE is loaded but logs no calls, and QUIET is missing
    // from the help line.
    const std::vector<std::string> expected = {
        "ALPHA beforework", "BETA beforework", "QUIET beforework",
        "ALPHA beforescan", "BETA beforescan", "QUIET beforescan",
        "ALPHA afterscan",  "BETA afterscan",  "QUIET afterscan",
        "ALPHA help",       "BETA help",  // HELP of every plug-in that offers it
        "ALPHA afterwork",  "BETA afterwork",  "QUIET afterwork",
    };
    EXPECT_EQ(node.calls(), expected) << node.log_text();
}

TEST(Run, RefusedPluginsTurnTheMarkToFailed) {
    struct Case {
        std::string plugin;
        // File mode of the installed plug-in, itself a reason for refusal in the case with 0775.
        mode_t mode;
        std::string expected_log;  // empty: refused without a line
    };
    // The expected foreign_abi text is computed from the test's own interface mark. Flipping its
    // lowest bit gives the mark that plug-in must declare, so the case keeps working when the
    // shared records, and with them the mark, change.
    const std::vector<Case> cases = {
        {"above", 0755, "!Warning! Version of library above.so bad! Update her"},
        {"below", 0755, "!Warning! Version of library below.so bad! Update her"},
        {"noid", 0755, ""},
        // Built against other shared records: refused by its interface mark.
        {"foreign_abi", 0755,
         "!Warning! Library foreign_abi.so was built for another plug-in interface (interface mark " +
             tessera::hex32(tessera::plugin_abi_mark() ^ 1u) + ", host " + tessera::hex32(tessera::plugin_abi_mark()) +
             ")! Rebuild her"},
        {"alpha", 0775, "! Loading failed. "},  // group may write it
        {"junk", 0755, "! Loading failed. "},   // not a shared object
    };
    for (const auto& c : cases) {
        Node node;
        node.configure();
        // An accepted plug-in beside the refused one shows that a refusal does not stop the
        // loading of others.
        node.add_plugin("beta");
        // There is no built module for junk; a text file under the right name stands for it.
        if (c.plugin == "junk") write_file(node.dir() + "/plugins/junk.so", "not an ELF file\n");
        else node.add_plugin(c.plugin, c.mode);
        // write_file takes no mode, so the bits are set here. The file must be refused for its
        // content and not for its permissions.
        if (c.plugin == "junk") chmod((node.dir() + "/plugins/junk.so").c_str(), c.mode);
        const Result r = node.run({});
        // A refused plug-in is no reason to end the program: the exit code stays 0.
        ASSERT_EQ(r.code, 0) << c.plugin << r.console;
        EXPECT_TRUE(contains(r.console, "[ FAILED ]")) << c.plugin << "\n" << r.console;
        // An OK mark elsewhere on the console is allowed; only one directly followed by an empty
        // line fails the case.
        EXPECT_FALSE(contains(r.console, "[ OK ]\n\n")) << c.plugin;
        if (!c.expected_log.empty()) {
            EXPECT_TRUE(node.logged(c.expected_log)) << c.plugin << node.log_text();
        }
        // True for the 0775 case alone: 0775 & 0020 is not zero, 0755 & 0020 is.
        if (c.mode & S_IWGRP) {
            // The reason for a refusal is logged too.
            EXPECT_TRUE(contains(node.log_text(), c.plugin + ".so: refused, writable by group or others"))
                << node.log_text();
        }
        // The refused plug-in takes part in nothing; the other one still runs.
        EXPECT_EQ(node.calls(), (std::vector<std::string>{"BETA beforework", "BETA afterwork"}))
            << c.plugin << node.log_text();
        // Exactly one load line must exist, the one for beta, so a refused plug-in may not be
        // announced as loaded either.
        const auto messages = node.log_messages();
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.rfind("ILoad: ", 0) == 0; }),
                  1)
            << c.plugin;
    }
}

TEST(Run, PluginLinesReachTheLogWithTheirSeverityThroughTheServices) {
    for (const std::string levels : {"~", "!D"}) {
        Node node;
        node.configure();
        // Replaces what configure() wrote. A second LOG_EVENT line behind the first would have no
        // effect, because the core uses the first one.
        write_file(node.dir() + "/tessera.cfg",
                   "CORE_ADDRESS 2:5020/1\nDIRECTORY_LOG " + node.dir() + "/log\nLOG_EVENT " + levels +
                       "\nDIRECTORY_PLUGINS " + node.dir() + "/plugins\n");
        node.add_plugin("severity");
        const Result r = node.run({});
        ASSERT_EQ(r.code, 0) << r.console;
        // Each line carries the severity the plug-in gave as its mark, and
        // the host's level filter acts on it like on the host's own lines.
        const std::vector<std::string> all = {"+SEVERITY started", "!SEVERITY failed",         "*SEVERITY detail",
                                              "ISEVERITY info",    "DSEVERITY debug",          "?SEVERITY not configured"};
        for (const auto& line : all) {
            // The first character of a line is its mark. With "!D" only "!SEVERITY failed" and
            // "DSEVERITY debug" may appear. Comparing with EXPECT_EQ checks the other four for
            // absence, not just these two for presence.
            const bool expected = levels == "~" || levels.find(line[0]) != std::string::npos;
            EXPECT_EQ(node.logged(line), expected) << levels << " " << line << "\n" << node.log_text();
        }
    }
}

TEST(Run, SecondInstanceIsRefusedWhileTheFirstHoldsTheLock) {
    Node node;
    node.configure();
    node.add_plugin("alpha");
    // start_program returns while the process is still running. The console goes to first.txt
    // because the later runs of this node use console.txt.
    Process first = test::start_program(program, {"HOLDLOCK", "-CONFIG", node.dir()}, node.dir() + "/first.txt");
    // The file "held" tells that the first process has the lock. Starting the second one earlier
    // would leave it to chance which of them gets it.
    ASSERT_TRUE(wait_for_file(node.dir() + "/held")) << read_file(first.console_path);

    const Result second = node.run({});
    // Both use the same configuration directory, which is what makes them compete for one lock.
    EXPECT_EQ(second.code, 254);
    EXPECT_TRUE(contains(second.console, "Program running in other task. Force exit!\n")) << second.console;

    // The first process waits for this file, so it has to be written before wait(), which would
    // otherwise block.
    write_file(node.dir() + "/release", "");
    // The refused second start must not have disturbed the first: it still ends normally.
    EXPECT_EQ(first.wait(), 0) << read_file(first.console_path);

    // Once the first has ended the lock is free again.
    const Result third = node.run({});
    EXPECT_EQ(third.code, 0) << third.console;
}

TEST(Run, NoMainAddressEndsWith250) {
    Node node;
    // Leaves out CORE_ADDRESS but writes the rest, so the log directory is known and the message
    // can be logged before the exit.
    node.configure("", false);
    const Result r = node.run({"TOSS"});
    EXPECT_EQ(r.code, 250) << r.console;
    EXPECT_TRUE(contains(r.console, "Unable get main address! Program stoped!")) << r.console;
    EXPECT_TRUE(node.logged("!CORE.DLL: Unable get main address! Program stoped!")) << node.log_text();
    EXPECT_FALSE(contains(node.log_text(), "Log stopped.")) << "a fatal end does not stop the log";
}

TEST(Run, MissingOrIncompleteCoreEndsWith252) {
    struct Case {
        std::string name;
        std::string core;  // test module copied as core.so into the config dir; "" none
        std::string junk;  // or these bytes as core.so
        // The foreign range ends with 0 although its message says FATAL; only the console text
        // tells that case from a good run.
        int code;
        std::string console;
    };
    const std::vector<Case> cases = {
        {"lacks parseconfig", "core_noparse", "", 252, "CORE.DLL missed or corrupt! Program halt.\n"},
        {"not a library", "", "garbage", 252, "CORE.DLL missed or corrupt! Program halt.\n"},
        {"foreign interface range", "core_foreign", "", 0, "FATAL! Version of library CORE.DLL bad! Update please.\n"},
    };
    for (const auto& c : cases) {
        Node node;
        node.configure();
        // The constructor has already put a working core here, and both branches below replace it
        // at the same path.
        const std::string core = node.dir() + "/core.so";
        if (!c.core.empty()) Node::install(std::string(HOST_TEST_PLUGIN_DIR) + "/" + c.core + ".so", core);
        else write_file(core, c.junk);
        const Result r = node.run({});
        EXPECT_EQ(r.code, c.code) << c.name << r.console;
        EXPECT_TRUE(contains(r.console, c.console)) << c.name << r.console;
        // This holds for the case that exits with 0 as well.
        EXPECT_FALSE(fs::exists(node.dir() + "/log/tessera.log")) << c.name << ": no log before the core works";
    }
}

TEST(Run, NoCoreAnywhereEndsWith252) {
    // A private installation: the program alone, no core.so beside it.
    Node node;
    node.configure();
    // Takes away the core in the configuration directory; the copied program below takes away the
    // one beside the program.
    fs::remove(node.dir() + "/core.so");
    fs::create_directory(node.dir() + "/bin");
    // The program is copied because in the build directory it could find a core.so next to itself.
    Node::install(program, node.dir() + "/bin/tessera");
    const Result r = node.run({}, node.dir() + "/bin/tessera");
    EXPECT_EQ(r.code, 252) << r.console;
    EXPECT_TRUE(contains(r.console, "CORE.DLL missed or corrupt! Program halt.\n")) << r.console;
}

TEST(Run, MailerModeBinding) {
    struct Case {
        std::string name;
        // A value is written to tessera.cfg together with DIRECTORY_OUTBOUND: the test core
        // ignores CORE_MAILER when no outbound directory is set.
        std::string mailer;                // CORE_MAILER value, "" none
        std::vector<std::string> plugins;
        std::string expected_log;          // "" no binding message
        bool runs_on;                      // beforework reached
    };
    // In the third case the mode is found but its set of operations is incomplete. In the last one
    // the same incomplete plug-in is loaded, but a second plug-in supplies the rest, so the
    // binding succeeds across both.
    const std::vector<Case> cases = {
        {"receive only", "", {"alpha"}, "!Mailer mode don't give. Switching to receive only mode!", true},
        {"no plug-in exports the mode", "nosuch", {"alpha", "outbound"}, "!Unknown mailer mode: nosuch", false},
        {"only get-directory exported", "tst", {"alpha", "halfoutbound"}, "!Invalid outbound dll: tst", false},
        {"bound", "tst", {"alpha", "outbound"}, "", true},
        {"two plug-ins share the operations", "tst", {"alpha", "halfoutbound", "outbound"}, "", true},
    };
    for (const auto& c : cases) {
        Node node;
        fs::create_directory(node.dir() + "/outbound");
        node.configure(c.mailer.empty() ? "" : "DIRECTORY_OUTBOUND " + node.dir() + "/outbound\nCORE_MAILER " + c.mailer + "\n");
        for (const auto& p : c.plugins) node.add_plugin(p);
        const Result r = node.run({});
        // A failed binding also ends with 0, so the log and the calls have to show whether the run
        // went on.
        EXPECT_EQ(r.code, 0) << c.name << r.console;
        const std::string log = node.log_text();
        if (!c.expected_log.empty()) {
            EXPECT_TRUE(node.logged(c.expected_log)) << c.name << log;
        }
        for (const char* line : {"!Mailer mode", "!Unknown mailer mode", "!Invalid outbound dll"}) {
            // Every message other than the expected one must be missing. For "!Unknown mailer
            // mode: nosuch" these are the first and the third; with an empty expectation, all
            // three.
            if (c.expected_log.rfind(line, 0) != 0) {
                // The mark is cut off so that the text is found under any severity. The search is
                // case-sensitive, so "Mailer mode" does not match inside "Unknown mailer mode".
                EXPECT_FALSE(contains(log, std::string(line).substr(1))) << c.name << log;
            }
        }
        if (c.runs_on) {
            EXPECT_EQ(node.calls(), (std::vector<std::string>{"ALPHA beforework", "ALPHA afterwork"})) << c.name << log;
            EXPECT_TRUE(contains(log, "Log stopped.")) << c.name;
        } else {
            // The binding comes before beforework, so a failure leaves no plug-in call at all.
            EXPECT_TRUE(node.calls().empty()) << c.name << log;
            EXPECT_FALSE(contains(log, "Log stopped.")) << c.name;
        }
    }
}

TEST(Run, ScanOrAnnounceWithoutMessageBaseEndsWith255) {
    for (const std::string word : {"SCAN", "ANNOUNCE"}) {
        Node node;
        node.configure();
        // No msgbase plug-in here, which is the condition under test.
        node.add_plugin("alpha");
        // TOSS is requested too, but the scan or announce phase comes first and ends the program,
        // so no toss hook may show up.
        const Result r = node.run({word, "TOSS"});
        EXPECT_EQ(r.code, 255) << word << r.console;
        EXPECT_TRUE(node.logged("!VELLUM.DLL: Incorrect version, corrupt or missed!")) << node.log_text();
        std::string lower = word;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // The before hook runs ahead of the message base check. After the failure come neither the
        // after hook nor afterwork.
        EXPECT_EQ(node.calls(), (std::vector<std::string>{"ALPHA beforework", "ALPHA before" + lower}))
            << word << node.log_text();
    }
}

TEST(Run, TooLittleFreeSpaceForWorkEndsWith251) {
    Node node;
    // The value is the largest 32-bit number and counts kilobytes, hence the 4 TiB.
    node.configure("LIMIT_WORK 4294967295\n");  // no file system here has 4 TiB free
    node.add_plugin("alpha");
    const Result r = node.run({"TOSS"});
    EXPECT_EQ(r.code, 251) << r.console;
    EXPECT_TRUE(contains(r.console, "Error! Too small free space for work!\n")) << r.console;
    bool logged = false;
    // The amount differs from machine to machine, so only the frame is compared. The prefix has 39
    // characters and " Kb" has 3; a size above 42 means that at least one character stands between
    // them.
    for (const auto& m : node.log_messages())
        logged = logged || (m.rfind("!Error! Too small free space for work: ", 0) == 0 && m.size() > 42 &&
                            m.compare(m.size() - 3, 3, " Kb") == 0);
    EXPECT_TRUE(logged) << node.log_text();
    // beforework comes before the check, the toss never starts.
    EXPECT_EQ(node.calls(), (std::vector<std::string>{"ALPHA beforework"})) << node.log_text();
}

}  // namespace

namespace {

// The README's main job: the example node, as shipped, with the build's
// core.so and plug-ins.
TEST(Run, ExampleNodeRunsItsMainJob) {
    if (!HOST_TEST_EXAMPLE_NODE) GTEST_SKIP() << "core.so, vellum.so or bso.so is not part of this build";
    Node node;
    fs::remove(node.dir() + "/core.so");
    fs::remove(node.dir() + "/plugins");
    // The contents of the example go straight into the node's directory. The copy does not
    // overwrite, so a file already there under the same name would make it throw.
    fs::copy(std::string(TESSERA_SOURCE_DIR) + "/examples/node", node.dir(), fs::copy_options::recursive);
    const Result r = node.run({"TOSS", "ANNOUNCE", "SCAN"});
    EXPECT_EQ(r.code, 0) << r.console << node.log_text();
    EXPECT_TRUE(contains(node.log_text(), "(BSO.SO) [10]")) << node.log_text();
    // Slots follow the names of the build's plug-ins, one after the other.
    EXPECT_TRUE(contains(node.log_text(), "(FERRET.SO) [11]")) << node.log_text();
    // Slot 13 is not checked: one more plug-in sorts between FILELIST and VELLUM.
    EXPECT_TRUE(contains(node.log_text(), "(FILELIST.SO) [12]")) << node.log_text();
    EXPECT_TRUE(contains(node.log_text(), "(VELLUM.SO) [14]")) << node.log_text();
    EXPECT_TRUE(contains(node.log_text(), "Log stopped.")) << node.log_text();
    EXPECT_FALSE(contains(r.console, "[ FAILED ]")) << r.console;
    // Both files from the uplink are tossed into their fileechos and queued
    // for the point 2:5020/1.1 (crash flavour) in binkd's outbound.
    for (const char* placed : {"/fileecho/linux.soft/welcome.txt", "/fileecho/nodelist/nodelist.346",
                               "/outbound/139c0001.pnt/00000001.clo"})
        EXPECT_TRUE(fs::exists(node.dir() + placed)) << placed << "\n" << node.log_text();
    // A processed ticket must be gone; one still here means that its file was not taken.
    for (const auto& entry : fs::directory_iterator(node.dir() + "/inbound"))
        EXPECT_NE(entry.path().extension(), ".tic") << entry.path() << " left in the inbound";
    // The shipped configuration is clean: core.so's only complaint is the
    // plug-in directory it leaves to the installation.
    for (const auto& m : node.log_messages()) {
        // Only the core's own "!" lines are looked at, and each of them must be this one. A log
        // without any such line passes too.
        if (m.rfind("!CORE.DLL", 0) == 0) {
            EXPECT_EQ(m, "!CORE.DLL: Unable get parameter: directory_plugins") << node.log_text();
        }
    }
}

}  // namespace
