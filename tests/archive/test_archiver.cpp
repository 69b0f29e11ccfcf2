// Identifying an archive by its signature, expanding command templates word
// by word, and running them without a shell under a time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/log.h"
#include "host/archive/archiver.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

// The comment and extract templates are built from add: "zip" gives "zip comment" and "zip
// extract", so a test can tell which template came back. Without add the three stay empty and the
// record serves for matching alone.
ArchiverRecord archiver(const std::string& name, int32_t offset, const std::string& signature,
                        const std::string& add = "") {
    ArchiverRecord r;
    r.name = name;
    r.offset = offset;
    r.signature = signature;
    r.add = add;
    r.comment_add = add.empty() ? "" : add + " comment";
    r.extract = add.empty() ? "" : add + " extract";
    r.time_limit = 7;
    return r;
}

TEST(IdentifyArchive, SignatureAtItsOffsetBeforeTheEndOfTheFile) {
    test::TempDir dir;
    // The first record that matches is taken, so the order matters. The two records to be passed
    // over stand in front: "PK" would match the ZIP files below and an empty signature would match
    // anything. ZIP2 repeats the signature of ZIP and must lose to it.
    const std::vector<ArchiverRecord> list = {
        archiver("", 0, "PK"),           // no name: never taken
        archiver("EMPTY", 0, ""),        // no signature: never taken
        archiver("ZIP", 0, "PK\x03\x04", "zip"),
        archiver("ARJ", 0, "\x60\xEA", "arj"),
        archiver("LHA", 2, "-lh", "lha"),
        archiver("ZIP2", 0, "PK\x03\x04", "second"),
    };
    struct Case {
        std::string content;
        std::string name;
    };
    // A match needs at least one byte after the signature. For LHA that makes offset 2 plus 3
    // signature bytes plus 1, so 6 bytes: "xx-lh5-" has 7 and matches, "xx-lh" has 5 and does not.
    const Case cases[] = {
        {std::string("PK\x03\x04rest", 8), "ZIP"},
        {std::string("PK\x03\x04", 4), "ERROR.UNKNOWN ARCHIVE"},   // ends where the signature ends
        {std::string("PK\x03\x04x", 5), "ZIP"},                    // one byte more is enough
        {"\x60\xEAxx", "ARJ"},
        {"xx-lh5-", "LHA"},
        {"xx-lh", "ERROR.UNKNOWN ARCHIVE"},                        // shorter than offset + signature
        {"x", "ERROR.UNKNOWN ARCHIVE"},
        {"", "ERROR.UNKNOWN ARCHIVE"},
        {"plain text file", "ERROR.UNKNOWN ARCHIVE"},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "file", c.content);
        const ArchiverInfo info = identify_archive(list, dir / "file");
        EXPECT_EQ(info.name, c.name) << c.content;
        // An add of "zip" and not "second" shows that the earlier of the two equal signatures won.
        // The record's comment_add comes back as comment.
        if (c.name == "ZIP") {
            EXPECT_EQ(info.add, "zip");
            EXPECT_EQ(info.comment, "zip comment");
            EXPECT_EQ(info.extract, "zip extract");
            EXPECT_EQ(info.signature, std::string("PK\x03\x04", 4));
            EXPECT_EQ(info.time_limit, 7u);
        }
    }
    EXPECT_EQ(identify_archive(list, dir / "missing").name, "ERROR.FILENAME NOT FOUND");
    // The file still exists here, with the text of the last case, so this answer comes from the
    // empty list alone.
    EXPECT_EQ(identify_archive({}, dir / "file").name, "ERROR.ARCHIVES IS NIL");
}

TEST(ExpandTemplate, EachWordOnItsOwn) {
    const TemplateValues values{"/files/echo/X.ZIP", "/add/README.TXT", "/tmp/delme.ffx/w"};
    struct Case {
        std::string command;
        std::vector<std::string> argv;
        std::string input;
    };
    // Macro names match in either case, short or long, and also inside a word: @T@/ gives
    // /tmp/delme.ffx/w/. In @@A@ the first @ stays and @A@ is replaced. A < takes the rest of its
    // word, or the next word, as the input file and keeps it out of argv.
    const Case cases[] = {
        {"PKZIP -a @A@ @F@", {"PKZIP", "-a", "/files/echo/X.ZIP", "/add/README.TXT"}, ""},
        {"zip @archive@ @File@ -d @t@", {"zip", "/files/echo/X.ZIP", "/add/README.TXT", "-d", "/tmp/delme.ffx/w"}, ""},
        {"  unzip\t-o   @ARCHIVE@  ", {"unzip", "-o", "/files/echo/X.ZIP"}, ""},
        {"arj e @A@ @T@/ -x@F@", {"arj", "e", "/files/echo/X.ZIP", "/tmp/delme.ffx/w/", "-x/add/README.TXT"}, ""},
        // An "@" that starts no macro stays with its text.
        {"7z a @list @X@ a@b @@A@ mail@", {"7z", "a", "@list", "@X@", "a@b", "@/files/echo/X.ZIP", "mail@"}, ""},
        {"zip -z @A@ <@F@", {"zip", "-z", "/files/echo/X.ZIP"}, "/add/README.TXT"},
        {"zip -z @A@ < @F@", {"zip", "-z", "/files/echo/X.ZIP"}, "/add/README.TXT"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        const ArchiverCommand command = expand_template(c.command, values);
        EXPECT_EQ(command.argv, c.argv) << c.command;
        EXPECT_EQ(command.input, c.input) << c.command;
    }
    EXPECT_EQ(command_text(expand_template("zip -z @A@ <@F@", values)), "zip -z /files/echo/X.ZIP </add/README.TXT");
}

TEST(ExpandTemplate, HostileValuesStayOneArgumentAndNeverAnOption) {
    const std::string hostile[] = {"a b.zip", "x;touch pwned", "$(touch pwned)", "`touch pwned`", "'q\"", "<in", ">out"};
    for (const auto& value : hostile) {
        // The template must be split into words before the macros are replaced. The other way
        // round, "a b.zip" would become two words and argv would hold more than 4.
        const ArchiverCommand command = expand_template("zip -j @A@ @F@", {"/d/" + value, value, "/t"});
        ASSERT_EQ(command.argv.size(), 4u) << value;
        EXPECT_EQ(command.argv[2], "/d/" + value);
        EXPECT_EQ(command.argv[3], value);
        // A < that comes from a value is plain text: "<in" lands in argv[3] and opens no input.
        EXPECT_EQ(command.input, "") << value;
    }
    // A value that would begin a word with a dash gets ./ in front, so the program reads a path
    // and not an option. In x@F@ the word begins with x, so --help goes in as it is.
    const ArchiverCommand dashed = expand_template("zip @A@ @F@ x@F@", {"-rf", "--help", "/t"});
    EXPECT_EQ(dashed.argv, (std::vector<std::string>{"zip", "./-rf", "./--help", "x--help"}));
}

class RunArchiver : public testing::Test {
protected:
    // Declared before log_, which is opened inside it: members are destroyed in reverse order, so
    // the directory outlives the log.
    test::TempDir dir_;
    FileLog log_ = test::open_test_log(dir_.path());

    std::vector<std::string> messages() const { return test::log_messages(log_); }
    bool logged(const std::string& m) const { return test::has_message(messages(), m); }
};

TEST_F(RunArchiver, RunsWithoutAShellInItsDirectory) {
    test::write_file(dir_ / "in.txt", "comment line\n");
    // This file is there so that the directory work exists before the archiver is run in it.
    test::write_file(dir_ / "work/.keep", "");
    // The archiver is a script that notes the arguments it was given.
    test::write_file(dir_ / "archiver.sh", "printf '%s|' \"$@\" >args.txt; cat >stdin.txt; pwd >pwd.txt\n");
    const TemplateValues values{dir_ / "a;touch canary", "$(touch canary) `touch canary`", dir_ / "work"};
    // The / binds tighter than the +, so both paths are complete before the text is joined.
    const std::string command = "sh " + dir_ / "archiver.sh @A@ @F@ <" + dir_ / "in.txt";
    EXPECT_TRUE(run_archiver(log_, command, values, dir_ / "work", std::chrono::seconds(10)));
    EXPECT_TRUE(logged("DCall: sh " + dir_ / "archiver.sh " + dir_ / "a;touch canary $(touch canary) `touch canary` <" +
                       dir_ / "in.txt"));
    // The script ends each argument with a bar. Two bars mean two arguments, though both values
    // hold blanks.
    EXPECT_EQ(test::read_file(dir_ / "work/args.txt"), dir_ / "a;touch canary|$(touch canary) `touch canary`|");
    EXPECT_EQ(test::read_file(dir_ / "work/stdin.txt"), "comment line\n");
    EXPECT_EQ(test::read_file(dir_ / "work/pwd.txt"), dir_ / "work\n");
    EXPECT_FALSE(test::file_exists(dir_ / "canary"));
    EXPECT_FALSE(test::file_exists(dir_ / "work/canary"));
}

TEST_F(RunArchiver, FailuresAreLogged) {
    test::write_file(dir_ / "exit.sh", "exit \"$1\"\n");
    test::write_file(dir_ / "killed.sh", "kill -KILL $$\n");
    const std::string exit_with = "sh " + dir_ / "exit.sh ";
    const TemplateValues values{dir_ / "x.zip", "f", dir_.path()};
    const auto limit = std::chrono::seconds(10);
    EXPECT_TRUE(run_archiver(log_, exit_with + "0", values, dir_.path(), limit));
    EXPECT_FALSE(run_archiver(log_, exit_with + "3", values, dir_.path(), limit));
    EXPECT_TRUE(logged("!Archiver sh ended with code 3"));
    // The last argument replaces the "!" that otherwise starts the logged line.
    EXPECT_FALSE(run_archiver(log_, exit_with + "11", values, dir_.path(), limit, '*'));
    EXPECT_TRUE(logged("*Archiver sh ended with code 11"));
    EXPECT_FALSE(run_archiver(log_, "no-such-archiver-tessera @A@", values, dir_.path(), limit));
    EXPECT_TRUE(logged("!Unable run no-such-archiver-tessera (2)"));
    // Here cat itself exists and the input file does not. The run fails before cat starts and is
    // logged like a missing program, with the same number.
    EXPECT_FALSE(run_archiver(log_, "cat <" + dir_ / "missing", values, dir_.path(), limit));
    EXPECT_TRUE(logged("!Unable run cat (2)"));
    EXPECT_FALSE(run_archiver(log_, "sh " + dir_ / "killed.sh", values, dir_.path(), limit));
    EXPECT_TRUE(logged("!Archiver sh ended by signal 9"));
    EXPECT_FALSE(run_archiver(log_, "   ", values, dir_.path(), limit));
}

// True while the process runs: neither gone nor a zombie waiting for its parent.
bool running(int pid) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in brackets and may itself hold blanks or a ")", so the last ")" is
    // looked for. The state letter is two places on: in "12 (sleep) S 1" it is the S. An empty
    // text has no bracket and counts as not running.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(RunArchiver, AHangingArchiverIsKilledWithWhatItStarted) {
    // The archiver starts a helper of its own and waits; both must end.
    test::write_file(dir_ / "hang.sh", "sleep 60 & echo $! >helper.pid; wait\n");
    const TemplateValues values{dir_ / "x.zip", "f", dir_.path()};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_archiver(log_, "sh " + dir_ / "hang.sh", values, dir_.path(), std::chrono::milliseconds(500)));
    const auto took = std::chrono::steady_clock::now() - start;
    // Well below the 60 seconds of the sleep, so a run that waited for the helper to end by itself
    // would fail here.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_GE(took, std::chrono::milliseconds(500));
    // The limit of 500 milliseconds is logged in whole seconds, as 1.
    EXPECT_TRUE(logged("!Archiver sh killed after its time limit of 1 second(s)"));
    const int helper = std::atoi(test::read_file(dir_ / "helper.pid").c_str());
    // Without a process number atoi gives 0, and the check below would then pass without having
    // looked at the helper.
    ASSERT_GT(helper, 0);
    // The helper may need a moment to disappear after run_archiver returns, so it is polled for up
    // to 200 times 10 milliseconds, about 2 seconds.
    for (int i = 0; i < 200 && running(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running(helper));
}

}  // namespace
}  // namespace tessera
