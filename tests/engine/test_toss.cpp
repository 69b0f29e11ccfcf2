// The decisions of the toss, seen from outside: the built program tosses a
// real node directory and the tests look at where every file went, the reason
// lines of bad TICs and the log.
#include <sys/stat.h>

#include <chrono>

#include "engine_test_util.h"

namespace tessera::engine_test {
namespace {

// Each test takes the same path: configure a Node, drop TICs and files into it, call run(), then
// compare directories and log lines. Table tests build a new Node for each case, so placed files
// and dupebase records of one case cannot affect the next. Tests about duplicates, late files and
// hooks run the same Node again, because what one run leaves on disk is what the next one starts
// from. The helper here returns an empty string for text without lines, so a check for a reason
// prefix fails cleanly instead of reading a missing element.
std::string last_line(const std::string& text) {
    const auto lines = split_lines(text);
    return lines.empty() ? std::string() : lines.back();
}

TEST(Toss, AcceptedFileIsPlacedAnnouncedRecordedAndSent) {
    Node node;
    node.configure();
    Tic tic;
    node.drop("in000001.tic", tic);
    const RunResult r = node.run();
    ASSERT_EQ(r.code, 0) << r.console;

    EXPECT_EQ(read_file(node / "fileecho/test.files/hello.zip"), tic.content) << node.log_text();
    EXPECT_TRUE(exists(node / "announce/in000001.tic"));
    EXPECT_EQ(names_in(node / "inbound"), std::vector<std::string>{});
    EXPECT_EQ(names_in(node / "bad"), std::vector<std::string>{});
    // One record of 413 bytes in the dupebase.
    EXPECT_EQ(fs::file_size(node / "dupes/tessera.dup"), 413u);
    EXPECT_TRUE(node.logged("IKill files: hello.zip,in000001.tic")) << node.log_text();
    EXPECT_TRUE(node.logged("ITotal Statistic for 0001 tic file(s): "));
    EXPECT_TRUE(node.logged("I  0000 bad file(s);"));
    // Two exports for one file: it goes to 2:5020/3 and 2:5020/4, and not back to its sender
    // 2:5020/2.
    EXPECT_TRUE(node.logged("I  0002 total export to link(s);")) << node.log_text();
    // The console shows the same totals without the leading letter of the log lines, and with a
    // blank line after the heading.
    EXPECT_TRUE(r.console.find("Total Statistic for 0001 tic file(s): \n\n  0000 bad file(s);\n") != std::string::npos)
        << r.console;
    // Each TIC is handled with the interruption signals deferred.
    const auto messages = node.log_messages();
    // The whole message is matched, with the path in capitals as the log writes it.
    const auto tossing = std::find(messages.begin(), messages.end(), "+Tossing " +
                                                                         upper_text(node / "inbound/in000001.tic") +
                                                                         " (1/1)");
    // Has to stop the test here, since the next checks step back from this position and search on
    // from it.
    ASSERT_NE(tossing, messages.end()) << node.log_text();
    // The distance is part of the check: exactly one other message stands between this one and the
    // tossing line. A new log message added there would break the test.
    EXPECT_EQ(*(tossing - 2), "DCtrl-Break disabled.");
    // The search starts at the tossing line, so a restore logged earlier does not count.
    EXPECT_NE(std::find(tossing, messages.end(), "DCtrl-Break restored."), messages.end());
}

// Every refusal: the code's log line, the file and the TIC in the bad
// directory, the reason line appended to the TIC.
TEST(Toss, RefusedTicsGoToBadWithTheirReason) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything. What a
        // case needs must be set through the two arguments.
        void (*change)(Tic&, Node::Settings&);
        const char* log_line;  // empty: not checked
        const char* reason;    // prefix of the last line of the bad TIC; empty: no reason line
        // Used twice: it decides whether the data file is dropped at all and whether it is
        // expected in the bad directory afterwards.
        bool file_in_bad = true;
    };
    // Each row should break one rule, so that the expected line comes from that rule. The row for
    // sender 2:5020/5 therefore changes the password as well, to be refused for the fileecho and
    // not for a bad password. The unknown fileecho is the one row with an empty reason: its TIC
    // must reach the bad directory unchanged.
    const Case cases[] = {
        {"wrong password", [](Tic& t, Node::Settings&) { t.pw = "WRONG"; },
         "!Error: Incorrect password from 'FROM' link", "Reason: Bad password from 2:5020/2.0  "},
        {"wrong crc", [](Tic& t, Node::Settings&) { t.crc = "12345678"; }, "!Error: Incorrect CRC-32 in 'FILE'",
         "Reason: Bad crc code from 2:5020/2.0  "},
        {"wrong size", [](Tic& t, Node::Settings&) { t.size = "5"; }, "!Error: Incorrect size of file",
         "Reason: Bad size code from 2:5020/2.0  "},
        {"sender not in the fileecho", [](Tic& t, Node::Settings&) { t.from = "2:5020/5"; t.pw = "FIVEPW"; },
         "!Error: 'FROM' Link don't linked to this fileecho",
         "Reason: Link (2:5020/5.0) is not connected to fileecho  "},
        {"no From line", [](Tic& t, Node::Settings&) { t.from.clear(); },
         "!Error: 'FROM' Link don't linked to this fileecho", "Reason: Link () is not connected to fileecho  "},
        {"paused sender", [](Tic&, Node::Settings& s) { s.links = "LINKS -2:5020/2 3 4"; },
         "!Error: Link in pause mode, access denied!", "Reason: Uplink (2:5020/2.0) have too small send security  "},
        {"receive-only sender", [](Tic&, Node::Settings& s) { s.links = "LINKS +2:5020/2 3 4"; },
         "!Error: Link in only-receive mode, access denied!",
         "Reason: Uplink (2:5020/2.0) have too small send security  "},
        {"sender is no link", [](Tic& t, Node::Settings&) { t.from = "2:5020/77"; },
         "!Unknown link in FROM field: 2:5020/77.0", "Reason: Unknown error, see log for details  "},
        {"unknown fileecho", [](Tic& t, Node::Settings&) { t.area = "NO.SUCH.AREA"; },
         "!Error: Unknown fileecho: NO.SUCH.AREA", ""},
        {"replaces without +R", [](Tic& t, Node::Settings& s) { t.replaces = "hello*.zip"; s.uplink_flags = "+A-R"; },
         "!Error: Uplink don't access for replaces!", "Reason: Replace error!  "},
        {"fileecho without a directory",
         [](Tic& t, Node::Settings& s) {
             t.area = "NOPATH.FILES";
             // Declares the fileecho with the sender among its links but gives it no directory,
             // which leaves the missing directory as the cause of the refusal.
             s.extra = "FECHOAREA NOPATH.FILES\n LINKS 2:5020/2\n";
         },
         "!Fileecho NOPATH.FILES has no directory", "Reason: Unknown error, see log for details  "},
        {"missing file, no waiting", [](Tic& t, Node::Settings&) { t.file = "absent.zip"; },
         "!Error: Unable find file for tossing", "Reason: Unknown error, see log for details  ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        Node::Settings settings;
        Tic tic;
        // Must run before configure() and drop(), which use the settings and the TIC as they are
        // at that moment.
        c.change(tic, settings);
        node.configure(settings);
        const bool with_file = c.file_in_bad;
        node.drop("bad00001.tic", tic, with_file);
        const RunResult r = node.run();
        ASSERT_EQ(r.code, 0) << r.console;
        if (*c.log_line) {
            EXPECT_TRUE(node.logged(c.log_line)) << node.log_text();
        }
        EXPECT_TRUE(node.logged("!Copying to DIRECTORY_BAD.")) << node.log_text();
        EXPECT_EQ(names_in(node / "inbound"), std::vector<std::string>{});
        EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{});
        EXPECT_EQ(names_in(node / "announce"), std::vector<std::string>{});
        const std::string bad_tic = read_file(node / "bad/bad00001.tic");
        ASSERT_FALSE(bad_tic.empty()) << node.log_text();
        // A prefix check, because a reason line may follow the original text.
        EXPECT_TRUE(bad_tic.starts_with(tic.text())) << "the TIC itself is kept as it came";
        if (*c.reason) {
            const std::string line = last_line(bad_tic);
            // Must be an ASSERT: on a line shorter than the prefix, the substr below would throw.
            ASSERT_TRUE(line.starts_with(c.reason)) << line;
            // The reason ends with the time as seconds since 1970.
            const std::string stamp = line.substr(std::string(c.reason).size());
            // Needed beside the digit check, which an empty string would pass, as it contains no
            // wrong character either.
            EXPECT_FALSE(stamp.empty());
            EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << line;
        } else {
            // Full equality here, where the other branch allows added text: nothing at all may be
            // appended.
            EXPECT_EQ(bad_tic, tic.text()) << "no reason line";
        }
        EXPECT_EQ(exists(node / ("bad/" + tic.file)), c.file_in_bad);
        EXPECT_TRUE(node.logged("I  0001 bad file(s);")) << node.log_text();
        EXPECT_TRUE(node.logged("I  0000 total export to link(s);")) << node.log_text();
    }
}

TEST(Toss, PasswordIsComparedWithoutRegardToCase) {
    Node node;
    node.configure();
    Tic tic;
    // Mixed case on purpose: it differs from both an all-capital and an all-small spelling, so an
    // exact comparison would refuse the TIC.
    tic.pw = "uplinkPW";
    node.drop("in000001.tic", tic);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_TRUE(exists(node / "fileecho/test.files/hello.zip")) << node.log_text();
}

TEST(Toss, SecondArrivalOfAFileIsADuplicate) {
    Node node;
    node.configure();
    Tic tic;
    node.drop("first001.tic", tic);
    ASSERT_EQ(node.run().code, 0);
    ASSERT_TRUE(exists(node / "fileecho/test.files/hello.zip"));
    // The same file under a new TIC name, which shows that the file and not the TIC's name makes a
    // duplicate. The first run emptied the inbound, so the data file has to be dropped again too.
    node.drop("second01.tic", tic);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_TRUE(node.logged("!Duplicate file hello.zip. Tic moved to DIRECTORY_DUPE.")) << node.log_text();
    EXPECT_EQ(read_file(node / "dupes/hello.zip"), tic.content);
    EXPECT_TRUE(last_line(read_file(node / "dupes/second01.tic")).starts_with("Reason: Dupefile. Moving Time "));
    EXPECT_EQ(names_in(node / "inbound"), std::vector<std::string>{});
    // The duplicate must not be announced, so the first TIC stays alone here.
    EXPECT_EQ(names_in(node / "announce"), std::vector<std::string>{"first001.tic"});
    EXPECT_TRUE(node.logged("I  0001 duplicate file(s);"));
    // The refreshed record replaces the old one: still one record.
    EXPECT_EQ(fs::file_size(node / "dupes/tessera.dup"), 413u);
}

// LIMIT_WAITFILE 3: a TIC whose file has not come waits while it is younger
// than three days and is deleted after.
TEST(Toss, TicsWaitForTheirFileThenAreKilled) {
    struct Case {
        int age_days;
        bool stays;
        const char* line;
    };
    // The ages lie on both sides of the limit of three days. The log gives the awaited name in
    // capitals, although the TIC has it in small letters.
    const Case cases[] = {
        {0, true, "!Waiting ABSENT.ZIP. Tic skipped."},
        {2, true, "!Waiting ABSENT.ZIP. Tic skipped."},
        {4, false, "!Time for ABSENT.ZIP is out! Killing tic!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age_days);
        Node node;
        Node::Settings settings;
        settings.waitfile = "3";
        node.configure(settings);
        Tic tic;
        tic.file = "absent.zip";
        node.drop("wait0001.tic", tic, false);
        // The extra hour keeps each age away from a whole number of days. Ages 0, 2 and 4 become
        // 1, 49 and 97 hours, against a limit of 72.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * c.age_days + 1);
        // Must come after drop(), which writes the TIC, and before run(): the file's modification
        // time is what ages it.
        fs::last_write_time(node / "inbound/wait0001.tic", when);
        ASSERT_EQ(node.run().code, 0);
        EXPECT_TRUE(node.logged(c.line)) << node.log_text();
        EXPECT_EQ(exists(node / "inbound/wait0001.tic"), c.stays);
        EXPECT_EQ(names_in(node / "bad"), std::vector<std::string>{});
        // The file arrives later: a waiting TIC is then tossed.
        if (c.stays) {
            // The TIC keeps its old modification time, so the second case is tossed at an age of
            // 49 hours.
            write_file(node / "inbound/absent.zip", tic.content);
            ASSERT_EQ(node.run().code, 0);
            EXPECT_TRUE(exists(node / "fileecho/test.files/absent.zip")) << node.log_text();
        }
    }
}

// A file still being received (hidden) is waited for like a missing one.
TEST(Toss, HiddenFileIsStillArriving) {
    Node node;
    Node::Settings settings;
    settings.waitfile = "3";
    node.configure(settings);
    Tic tic;
    // The leading dot is what makes the file hidden. Unlike the absent file above, drop() does put
    // this one into the inbound, so it is there and must still be left alone.
    tic.file = ".part.zip";
    node.drop("wait0001.tic", tic);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_TRUE(node.logged("!Waiting .PART.ZIP. Tic skipped.")) << node.log_text();
    EXPECT_TRUE(exists(node / "inbound/.part.zip"));
}

TEST(Toss, HatchedFileIsAcceptedDespiteItsSender) {
    struct Case {
        const char* name;
        std::string area;
        bool placed;
    };
    // The second row sets the limit of the exemption: a hatched TIC is excused for its sender, but
    // not for a fileecho that does not exist.
    const Case cases[] = {{"known fileecho", "TEST.FILES", true}, {"unknown fileecho", "NO.SUCH.AREA", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        node.configure();
        Tic tic;
        tic.area = c.area;
        tic.from = "2:5020/1";  // ourselves: no link
        tic.pw = "";
        node.drop("hatch001.tic", tic);
        // The entry has to agree with the dropped TIC in fileecho, file name, CRC and TIC name.
        // The file name is the default one of Tic, so a change of that default must be made here
        // as well.
        write_file(node / "hatchit.dat", "HATCH " + c.area + " hello.zip " + crc_of(tic.content) + " hatch001.tic\n");
        ASSERT_EQ(node.run().code, 0);
        EXPECT_EQ(exists(node / "fileecho/test.files/hello.zip"), c.placed) << node.log_text();
        EXPECT_EQ(exists(node / "bad/hatch001.tic"), !c.placed);
        EXPECT_FALSE(exists(node / "hatchit.dat")) << "the hatch list is used once";
    }
}

TEST(Toss, HatchListIsDeletedEvenWithoutTics) {
    Node node;
    node.configure();
    // Names a TIC that was never dropped, so the run has a hatch list but nothing to toss.
    write_file(node / "hatchit.dat", "HATCH TEST.FILES a.zip 00000000 x.tic\n");
    ASSERT_EQ(node.run().code, 0);
    EXPECT_FALSE(exists(node / "hatchit.dat"));
    EXPECT_TRUE(node.logged("ITotal Statistic for 0000 tic file(s): "));
    // The totals are written in full even when every counter is zero.
    for (const char* line : {"I  0000 bad file(s);", "I  0000 passtrough file(s);", "I  0000 duplicate file(s);",
                             "I  0000 carbon notify;", "I  0000 transit file(s);", "I  0000 total export to link(s);"})
        EXPECT_TRUE(node.logged(line)) << line;
}

// Replaces: with "+R" the old versions go; the name itself arriving again
// needs "+R" too.
TEST(Toss, ReplacesAndExistingFiles) {
    struct Case {
        const char* name;
        const char* flags;
        const char* replaces;
        std::vector<std::string> before;
        // Compared as a whole list, so the names must stand in the order in which names_in returns
        // them.
        std::vector<std::string> after;  // of the fileecho directory
        bool bad;
    };
    // In the first row the mask matches tool_v1.zip and tool_v2.zip, which go, while other.zip
    // stays beside the new tool_v3.zip. In the row with the other case, the old spelling must
    // vanish and not remain as a second file. In the last row just the mask is refused: the TIC is
    // accepted and other.zip survives.
    const Case cases[] = {
        {"replaces with +R", "+A+R", "tool_v*.zip", {"tool_v1.zip", "tool_v2.zip", "other.zip"},
         {"other.zip", "tool_v3.zip"}, false},
        {"replaces without +R", "+A-R", "tool_v*.zip", {"tool_v1.zip"}, {"tool_v1.zip"}, true},
        {"same name with +R", "+A+R", "", {"tool_v3.zip"}, {"tool_v3.zip"}, false},
        {"same name in other case with +R", "+A+R", "", {"TOOL_V3.ZIP"}, {"tool_v3.zip"}, false},
        {"same name without +R", "+A-R", "", {"tool_v3.zip"}, {"tool_v3.zip"}, true},
        {"a whole-directory mask is refused", "+A+R", "*.*", {"other.zip"}, {"other.zip", "tool_v3.zip"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        Node::Settings settings;
        settings.uplink_flags = c.flags;
        node.configure(settings);
        // The old content differs from that of the TIC, so the last check can tell a new file from
        // an old one of the same name.
        for (const auto& name : c.before) write_file(node / ("fileecho/test.files/" + name), "old");
        Tic tic;
        tic.file = "tool_v3.zip";
        tic.content = "version 3";
        tic.replaces = c.replaces;
        node.drop("repl0001.tic", tic);
        ASSERT_EQ(node.run().code, 0);
        EXPECT_EQ(names_in(node / "fileecho/test.files"), c.after) << node.log_text();
        EXPECT_EQ(exists(node / "bad/repl0001.tic"), c.bad) << node.log_text();
        // A refused file is looked for in the bad directory. The listing alone would not do, as it
        // is the same before and after when the names are equal.
        const std::string kept = c.bad ? "bad/tool_v3.zip" : "fileecho/test.files/tool_v3.zip";
        EXPECT_EQ(read_file(node / kept), "version 3");
    }
}

TEST(Toss, PassthroughFileechoKeepsAJournal) {
    Node node;
    Node::Settings settings;
    settings.fileecho_flags = "-0";
    node.configure(settings);
    Tic one;
    one.file = "one.zip";
    Tic two;
    two.file = "two.zip";
    two.content = "second";
    node.drop("pass0001.tic", one);
    node.drop("pass0002.tic", two);
    ASSERT_EQ(node.run().code, 0);
    const auto lines = split_lines(read_file(node / "passtrou.dat"));
    ASSERT_EQ(lines.size(), 2u) << node.log_text();
    std::vector<std::string> heads;
    for (const auto& line : lines) {
        // Each journal line is fileecho, file name and a number, so the last blank divides the
        // fixed part from the changing one. Without a blank, rfind gives npos and npos + 1 wraps
        // to 0, so the digit check sees the whole line and fails on its letters.
        const auto last_blank = line.rfind(' ');
        heads.push_back(line.substr(0, last_blank));
        EXPECT_EQ(line.substr(last_blank + 1).find_first_not_of("0123456789"), std::string::npos) << line;
    }
    // Sorted so that the test does not depend on which of the two TICs is tossed first.
    std::sort(heads.begin(), heads.end());
    EXPECT_EQ(heads, (std::vector<std::string>{"TEST.FILES ONE.ZIP", "TEST.FILES TWO.ZIP"}));
    EXPECT_TRUE(node.logged("I  0002 passtrough file(s);"));
}

// Names from a TIC are single file names: anything that could act as a path
// or a wildcard is refused and the TIC stays where it is.
TEST(Toss, StrangeFileNamesAreRefused) {
    struct Case {
        std::string file;
        std::string line;
    };
    const Case cases[] = {
        {"../escape.zip", "!Strange filename ../escape.zip in file field. Tic skipped!"},
        {"sub/dir.zip", "!Strange filename sub/dir.zip in file field. Tic skipped!"},
        {"..", "!Strange filename .. in file field. Tic skipped!"},
        {"any*.zip", "!Strange filename any*.zip in file field. Tic skipped!"},
        {"what?.zip", "!Strange filename what?.zip in file field. Tic skipped!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Node node;
        node.configure();
        Tic tic;
        tic.file = c.file;
        // The data file is not dropped, since these names are not fit to create a file in the
        // inbound.
        node.drop("odd00001.tic", tic, false);
        // Lies exactly where inbound/../escape.zip leads, so the first case has a real file to
        // take if the name were followed as a path.
        write_file(node / "escape.zip", "outside the inbound");
        ASSERT_EQ(node.run().code, 0);
        EXPECT_TRUE(node.logged(c.line)) << node.log_text();
        EXPECT_TRUE(exists(node / "inbound/odd00001.tic"));
        EXPECT_TRUE(exists(node / "escape.zip"));
        EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{});
        EXPECT_EQ(names_in(node / "bad"), std::vector<std::string>{});
    }
}

// The TIC names FILE.ZIP, the disk holds file.zip (or the other way round):
// the file is found and placed under the name the TIC gives.
TEST(Toss, FileNamesDifferingInCaseAreFound) {
    struct Case {
        std::string on_disk;
        std::string in_tic;
    };
    const Case cases[] = {{"hello.zip", "HELLO.ZIP"}, {"HELLO.ZIP", "hello.zip"}, {"Hello.Zip", "hElLo.zIp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_tic);
        Node node;
        node.configure();
        Tic tic;
        tic.file = c.in_tic;
        // The TIC has its own name in capitals, so its extension must be recognised in either case
        // too. The data file is written separately below, because its spelling on disk has to
        // differ from the one in the TIC.
        node.drop("CASE0001.TIC", tic, false);
        write_file(node / ("inbound/" + c.on_disk), tic.content);
        ASSERT_EQ(node.run().code, 0);
        EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{c.in_tic}) << node.log_text();
        EXPECT_EQ(names_in(node / "inbound"), std::vector<std::string>{});
        EXPECT_TRUE(exists(node / "announce/CASE0001.TIC"));
    }
}

}  // namespace
}  // namespace tessera::engine_test

namespace tessera::engine_test {
namespace {

// The toss hooks see the record of the TIC at hand and the running counters.
TEST(TossHooks, CalledInOrderWithTheTossRecord) {
    Node node;
    node.configure();
    // Has to be in place before the first run. It stays there for the second, and the lines it
    // logs are what the test compares.
    fs::copy_file(ENGINE_PROBE, node / "plugins/toss_probe.so");
    Tic good;
    Tic bad;
    bad.file = "bad.zip";
    bad.pw = "WRONG";
    node.drop("good0001.tic", good);
    // Tossing in two runs fixes the order of the TICs and shows that the counters start again: the
    // second run begins with tics=1 and placed=0.
    ASSERT_EQ(node.run().code, 0);
    node.drop("bad00001.tic", bad);
    ASSERT_EQ(node.run().code, 0);
    // For the good TIC, check goes from 0 to 1 and back to 0, placed becomes 1 by aftertic, and
    // exports then rises to 1 and 2, one call for each link. The refused TIC gets no aftertic
    // call. Its action first holds the reason while bad is still 0, and bad becomes 1 with the
    // message about the move.
    const std::vector<std::string> expected = {
        // first run
        "*PROBE beforetoss tics=1 file= check=0 action= placed=0 bad=0 exports=0",
        "*PROBE beforetic tics=1 file=hello.zip check=0 action= placed=0 bad=0 exports=0",
        "*PROBE updatescreen tics=1 file=hello.zip check=0 action= placed=0 bad=0 exports=0",
        "*PROBE updatescreen tics=1 file=hello.zip check=1 action= placed=0 bad=0 exports=0",
        "*PROBE aftertic tics=1 file=hello.zip check=0 action= placed=1 bad=0 exports=0",
        "*PROBE updatescreen tics=1 file=hello.zip check=0 action=Send files to 2:5020/3.0 [&] placed=1 bad=0 exports=1",
        "*PROBE updatescreen tics=1 file=hello.zip check=0 action=Send files to 2:5020/4.0 [&] placed=1 bad=0 exports=2",
        // second run
        "*PROBE beforetoss tics=1 file= check=0 action= placed=0 bad=0 exports=0",
        "*PROBE beforetic tics=1 file=bad.zip check=0 action= placed=0 bad=0 exports=0",
        "*PROBE updatescreen tics=1 file=bad.zip check=0 action= placed=0 bad=0 exports=0",
        "*PROBE updatescreen tics=1 file=bad.zip check=1 action=Bad password from 2:5020/2.0 placed=0 bad=0 exports=0",
        "*PROBE updatescreen tics=1 file=bad.zip check=0 action=Bad file bad.zip. Tic and file moved to DIRECTORY_BAD "
        "placed=0 bad=1 exports=0",
    };
    // The log covers both runs, and the lists are compared whole, so a missing, extra or misplaced
    // call fails the test.
    EXPECT_EQ(node.logged_starting("*PROBE "), expected) << node.log_text();
}

}  // namespace
}  // namespace tessera::engine_test
