// The announce phase run through the built program: a toss followed by an
// announce into *.MSG, Squish and JAM bases, the split into messages, the
// order of the files, entries without files, failed entries and an announce
// killed while it posts.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>

#include "announce_node.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"

namespace tessera::announce_test {
namespace {

// Drives the announce phase as a separate program and judges it by what it leaves on disk. Each
// test builds its own AnnounceNode, configures the entries, puts TICs in the announce directory,
// runs ANNOUNCE and reads the bases back as Seen messages. Only the first test fills that
// directory through a real toss; the others write the TICs there directly. configure has to come
// before the run, and the bases are read only after the program has ended.
Tic tic_of(const std::string& area, const std::string& file, const std::string& content) {
    Tic t;
    t.area = area;
    t.file = file;
    t.content = content;
    return t;
}

// Items as the plain template prints them: its lines keep the blank after
// the section word.
std::string item(const std::string& area, const std::string& file, size_t size) {
    // Sender and description are constants because tic_of sets neither, so they come from the
    // defaults of Tic. The blank in front is the one that follows @item in the template.
    return " " + area + " " + file + " " + std::to_string(size) + " 2:5020/2.0 A file for the test";
}

TEST(Announce, TossThenAnnounceIntoMsgSquishAndJam) {
    AnnounceNode a;
    // TEST.FILES is in group A, LINUX.SOFT in B and OTHER.FILES in C, so the mask AB keeps
    // three.zip out of the Squish base while * takes all three files.
    a.configure("ANNOUNCE FEbases/msg 2:5020/1 *\n"
                "ANNOUNCE SEbases/squish 2:5020/1 AB\n"
                "ANNOUNCE JEbases/jam 2:5020/1 *\n"
                "ANNOUNCE_SORT AREA FILE\n");
    a.node.drop("t1.tic", tic_of("TEST.FILES", "one.zip", "first file"));
    a.node.drop("t2.tic", tic_of("LINUX.SOFT", "two.zip", "the second file"));
    a.node.drop("t3.tic", tic_of("OTHER.FILES", "three.zip", "3"));
    ASSERT_EQ(a.node.run({"TOSS"}).code, 0) << a.node.log_text();
    // The toss must have left one TIC per file; otherwise the checks below would blame the
    // announce for a failed toss.
    ASSERT_EQ(a.tics_left().size(), 3u) << a.node.log_text();

    const auto r = a.node.run({"ANNOUNCE"});
    ASSERT_EQ(r.code, 0) << a.node.log_text();
    EXPECT_TRUE(a.tics_left().empty()) << a.node.log_text();
    EXPECT_TRUE(a.node.logged("*3 tic files for announce found.")) << a.node.log_text();

    // Sorted by area, not in the order of the drops: LINUX.SOFT, OTHER.FILES, TEST.FILES. The
    // sizes are the lengths of the contents, 10 for "first file" and 15 for "the second file".
    const std::vector<std::string> all = {" New files", item("LINUX.SOFT", "two.zip", 15),
                                          item("OTHER.FILES", "three.zip", 1), item("TEST.FILES", "one.zip", 10),
                                          " End of list"};
    const std::vector<std::string> groups_ab = {" New files", item("LINUX.SOFT", "two.zip", 15),
                                                item("TEST.FILES", "one.zip", 10), " End of list"};
    struct Base {
        std::string name;
        std::vector<Seen> seen;
        std::vector<std::string> expected;
    };
    const std::vector<Base> bases = {
        {"msg", seen_in_msg(a.node / "bases/msg"), all},
        {"squish", seen_in_squish(a.node / "bases/squish"), groups_ab},
        {"jam", seen_in_jam(a.node / "bases/jam"), all},
    };
    for (const auto& b : bases) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(b.seen.size(), 1u) << a.node.log_text();
        EXPECT_EQ(b.seen[0].from, "Files Robot");
        EXPECT_EQ(b.seen[0].to, "All");
        EXPECT_EQ(b.seen[0].subject, "New uploads");
        EXPECT_EQ(body_of(b.seen[0]), b.expected);
        // body_of has dropped the tear and origin lines from the comparison above, so their
        // presence needs this check of its own.
        EXPECT_TRUE(has_tear_and_origin(b.seen[0])) << ::testing::PrintToString(b.seen[0].lines);
    }
    EXPECT_EQ(sqjam_test::check_squish(a.node / "bases/squish"), std::vector<std::string>{});
    EXPECT_EQ(sqjam_test::check_jam(a.node / "bases/jam"), std::vector<std::string>{});
}

TEST(Announce, LongReportsAreSplitIntoMessages) {
    struct Case {
        size_t items;  // the report has two more lines: header and footer
        std::vector<size_t> lines_per_message;
    };
    // A limit of 100 allows 101 report lines per message. 248 items give 250 lines, split 101, 101
    // and 48; 99 items give 101 lines and just fit; 100 items give 102, so the footer lands alone
    // in a second message.
    for (const Case& c : std::vector<Case>{{248, {101, 101, 48}}, {99, {101}}, {100, {101, 1}}, {1, {3}}}) {
        SCOPED_TRACE(std::to_string(c.items) + " items");
        AnnounceNode a;
        a.configure("ANNOUNCE FEbases/msg 2:5020/1 *\nANNOUNCE JEbases/jam 2:5020/1 *\nLIMIT_MESSAGESIZE 100\n");
        for (size_t i = 0; i < c.items; ++i) a.leave("f" + std::to_string(i) + ".tic", tic_of("TEST.FILES", "f" + std::to_string(i) + ".zip", "x"));
        ASSERT_EQ(a.node.run({"ANNOUNCE"}).code, 0);
        for (const auto& seen : {seen_in_msg(a.node / "bases/msg"), seen_in_jam(a.node / "bases/jam")}) {
            std::vector<size_t> sizes;
            std::vector<std::string> joined;
            for (const auto& m : seen) {
                // Only report lines count towards the limit: body_of leaves out the tear and
                // origin lines that every message carries.
                sizes.push_back(body_of(m).size());
                EXPECT_TRUE(has_tear_and_origin(m));
                EXPECT_EQ(m.subject, "New uploads");
                for (const auto& l : body_of(m)) joined.push_back(l);
            }
            EXPECT_EQ(sizes, c.lines_per_message) << a.node.log_text();
            // The total proves that header and footer appear once per report and are not repeated
            // in each message. It also has to be an ASSERT, since front() and back() below need a
            // line to look at.
            ASSERT_EQ(joined.size(), c.items + 2);
            EXPECT_EQ(joined.front(), " New files");
            EXPECT_EQ(joined.back(), " End of list");
        }
        EXPECT_TRUE(a.tics_left().empty());
    }
}

// The file names of the items of the messages, in order: the second word of
// each item line.
std::vector<std::string> files_announced(const std::vector<Seen>& seen) {
    std::vector<std::string> files;
    for (const auto& m : seen) {
        for (const auto& l : body_of(m)) {
            // Header and footer must be skipped by their text: they have two words or more as
            // well, so " New files" would otherwise be taken for a file called "files".
            if (l == " New files" || l == " End of list") continue;
            std::istringstream words(l);
            std::string area, file;
            if (words >> area >> file) files.push_back(file);
        }
    }
    return files;
}

// Files with equal keys come out in reverse reading order, and the reading order is up to the file
// system. The expected lists are therefore worked out for each run from the directory as it is
// actually read.
TEST(Announce, OrderOfTheFiles) {
    struct Case {
        std::string sort;
        std::vector<std::string> expected;  // empty: the reverse of the directory order
    };
    // a.zip and d.zip are equal in area and size: the one read later comes first.
    const std::vector<Case> cases = {
        {"ANNOUNCE_SORT AREA SIZE\n", {}},
        {"ANNOUNCE_SORT SIZE\n", {}},
        {"ANNOUNCE_SORT FILE\n", {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip"}},
        {"ANNOUNCE_SORT NONSENSE\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort);
        AnnounceNode a;
        a.configure("ANNOUNCE FEbases/msg 2:5020/1 *\n" + c.sort);
        a.leave("1.tic", tic_of("TEST.FILES", "a.zip", "12345"));
        a.leave("2.tic", tic_of("LINUX.SOFT", "b.zip", "1"));
        a.leave("3.tic", tic_of("TEST.FILES", "c.zip", "1"));
        a.leave("4.tic", tic_of("TEST.FILES", "d.zip", "12345"));
        a.leave("5.tic", tic_of("TEST.FILES", "e.zip", "123"));
        // The order the phase reads them in.
        std::vector<std::string> read;
        for (const auto& e : platform::find_files(a.node / "announce/*.tic")) {
            const std::string text = read_file(a.node / ("announce/" + e.name));
            // The name starts after the five characters of "File " and ends before the carriage
            // return of that line.
            const size_t at = text.find("File ") + 5;
            read.push_back(text.substr(at, text.find('\r', at) - at));
        }
        auto index = [&](const std::string& f) { return std::find(read.begin(), read.end(), f) - read.begin(); };
        std::vector<std::string> expected = c.expected;
        // This test has to come before the one for SIZE alone, which would match "AREA SIZE" too.
        if (c.sort.find("AREA SIZE") != std::string::npos) {
            const bool d_later = index("d.zip") > index("a.zip");
            // LINUX.SOFT sorts first with b.zip; within TEST.FILES the sizes are 1 for c.zip, 3
            // for e.zip and 5 for both a.zip and d.zip, so only the last two places depend on the
            // reading order.
            expected = {"b.zip", "c.zip", "e.zip", d_later ? "d.zip" : "a.zip", d_later ? "a.zip" : "d.zip"};
        } else if (c.sort.find("SIZE") != std::string::npos) {
            // b and c both of size 1: the later-read first.
            const bool c_later = index("c.zip") > index("b.zip");
            const bool d_later = index("d.zip") > index("a.zip");
            expected = {c_later ? "c.zip" : "b.zip", c_later ? "b.zip" : "c.zip", "e.zip",
                        d_later ? "d.zip" : "a.zip", d_later ? "a.zip" : "d.zip"};
        } else if (expected.empty()) {
            // Reached without a sort line and with an unknown key: with nothing to compare, all
            // files tie and the whole reading order is reversed. The FILE case brings its own list
            // and passes by.
            expected.assign(read.rbegin(), read.rend());
        }
        ASSERT_EQ(a.node.run({"ANNOUNCE"}).code, 0);
        EXPECT_EQ(files_announced(seen_in_msg(a.node / "bases/msg")), expected) << a.node.log_text();
    }
}

TEST(Announce, EntriesByGroupAndEntriesWithoutFiles) {
    AnnounceNode a;
    // Of the three TICs below, AB matches a.zip, C matches c.zip, * matches both, and Q matches
    // none. The last entry also has a destination address, which makes its report netmail.
    a.configure("ANNOUNCE FEbases/ab 2:5020/1 AB\n"
                "ANNOUNCE FEbases/all 2:5020/1 *\n"
                "ANNOUNCE FEbases/none 2:5020/1 Q\n"
                "ANNOUNCE FEbases/netmail 2:5020/1 C 2:5020/3\n");
    a.leave("1.tic", tic_of("TEST.FILES", "a.zip", "1"));
    a.leave("2.tic", tic_of("OTHER.FILES", "c.zip", "1"));
    a.leave("3.tic", tic_of("UNKNOWN.AREA", "u.zip", "1"));
    ASSERT_EQ(a.node.run({"ANNOUNCE"}).code, 0);
    EXPECT_EQ(files_announced(seen_in_msg(a.node / "bases/ab")), std::vector<std::string>{"a.zip"});
    auto all = files_announced(seen_in_msg(a.node / "bases/all"));
    // No ANNOUNCE_SORT is configured, so the order follows the directory and is evened out before
    // comparing.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a.zip", "c.zip"}));
    EXPECT_FALSE(exists(a.node / "bases/none")) << "nothing is posted for an entry without files";
    EXPECT_TRUE(a.node.logged("DNo Announce-tics for this group")) << a.node.log_text();
    const auto netmail = seen_in_msg(a.node / "bases/netmail");
    ASSERT_EQ(netmail.size(), 1u);
    // The netmail report goes to "SysOp", whereas the echo reports of the first test go to "All".
    EXPECT_EQ(netmail[0].to, "SysOp");
    // A fileecho no longer configured is announced nowhere, and its TIC goes too.
    EXPECT_TRUE(a.tics_left().empty()) << a.node.log_text();
}

TEST(Announce, AFailedEntryKeepsEveryTic) {
    AnnounceNode a;
    // With a regular file in this place, the directory blocked/msg cannot be created and the
    // second entry is bound to fail.
    write_file(a.node / "bases/blocked", "a file where the base's directory should be");
    a.configure("ANNOUNCE FEbases/good 2:5020/1 *\nANNOUNCE FEbases/blocked/msg 2:5020/1 *\n"
                "ANNOUNCE JEbases/jam 2:5020/1 *\n");
    a.leave("1.tic", tic_of("TEST.FILES", "a.zip", "1"));
    a.leave("2.tic", tic_of("TEST.FILES", "b.zip", "1"));
    // The failed entry does not show in the exit code; only the log line and the TICs left behind
    // tell of it.
    ASSERT_EQ(a.node.run({"ANNOUNCE"}).code, 0);
    // Both TICs stay although two of the three entries did post them: one failure is enough to
    // keep them all.
    EXPECT_EQ(a.tics_left(), (std::vector<std::string>{"1.tic", "2.tic"}));
    EXPECT_TRUE(a.node.logged("!Tic's not deleted!")) << a.node.log_text();
    // The entries after the failed one are still posted.
    EXPECT_EQ(seen_in_msg(a.node / "bases/good").size(), 1u);
    EXPECT_EQ(seen_in_jam(a.node / "bases/jam").size(), 1u);
}

// Each case takes away one thing the phase needs and leaves the other two in place, so the message
// can only come from that one.
TEST(Announce, PhaseStopsBeforeReadingAnything) {
    struct Case {
        std::string name;
        bool template_file;
        std::string announce;
        bool tics;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no template", false, "ANNOUNCE FEbases/msg 2:5020/1 *\n", true, "?/template/announce.tpl not found. Announce stopped!"},
        {"no entry", true, "", true, "?Announce not defined. Announce stopped!"},
        {"no tics", true, "ANNOUNCE FEbases/msg 2:5020/1 *\n", false, "*Tics for announce not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnnounceNode a;
        // The AnnounceNode constructor writes the template, so this case has to remove it again.
        if (!c.template_file) fs::remove(a.node / "template/announce.tpl");
        a.configure(c.announce);
        if (c.tics) a.leave("1.tic", tic_of("TEST.FILES", "a.zip", "1"));
        ASSERT_EQ(a.node.run({"ANNOUNCE"}).code, 0);
        // The first character of the message is the log mark and selects the lines; the rest is
        // searched for within them, because the template's path is logged with the node's
        // directory in front.
        const auto found = a.node.logged_starting(c.message.substr(0, 1));
        EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                [&](const std::string& m) { return m.find(c.message.substr(1)) != std::string::npos; }))
            << a.node.log_text();
        EXPECT_TRUE(a.node.logged("+Announce library stopped."));
        EXPECT_EQ(a.tics_left().size(), c.tics ? 1u : 0u);
        EXPECT_FALSE(exists(a.node / "bases/msg"));
    }
}

TEST(Announce, SizeZeroTakesTheFilesRealSize) {
    AnnounceNode a;
    a.configure("ANNOUNCE FEbases/msg 2:5020/1 *\n");
    // The TIC's content is one byte and its size says 0, so 4321 in the report can only come from
    // this file in the area's directory.
    write_file(a.node / "fileecho/test.files/real.zip", std::string(4321, 'r'));
    Tic t = tic_of("TEST.FILES", "real.zip", "x");
    t.size = "0";
    a.leave("1.tic", t);
    ASSERT_EQ(a.node.run({"ANNOUNCE"}).code, 0);
    const auto seen = seen_in_msg(a.node / "bases/msg");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(body_of(seen[0])[1], item("TEST.FILES", "real.zip", 4321));
}

// A run killed at any moment loses no TIC whose file it has not posted; the
// next run announces what is left and empties the directory.
TEST(Announce, KilledAnnounceLosesNoTic) {
    AnnounceNode a;
    // A limit of 5 puts 6 lines in a message, so 600 items with header and footer fill 101
    // messages per base, which gives a kill many places to fall between two posts.
    a.configure("ANNOUNCE JEbases/jam 2:5020/1 *\nANNOUNCE FEbases/msg 2:5020/1 *\nLIMIT_MESSAGESIZE 5\n");
    std::set<std::string> files;
    for (int i = 0; i < 600; ++i) {
        const std::string f = "k" + std::to_string(i) + ".zip";
        files.insert(f);
        a.leave("k" + std::to_string(i) + ".tic", tic_of("TEST.FILES", f, "x"));
    }
    const std::vector<std::string> args = {"ANNOUNCE", "-CONFIG", a.node.dir()};
    // The three rounds share one node without any cleaning up, so each run starts from whatever
    // the killed one before it left.
    for (int delay_ms : {30, 120, 400}) {
        test::Process p = test::start_program(engine_test::program, args, a.node / "console.txt");
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        kill(p.pid, SIGKILL);
        // The bases and the directory may be read only once the killed process is gone.
        p.wait();
        // Every TIC is still there or its file is in both bases.
        std::set<std::string> in_jam, in_msg;
        for (const auto& f : files_announced(seen_in_jam(a.node / "bases/jam"))) in_jam.insert(f);
        for (const auto& f : files_announced(seen_in_msg(a.node / "bases/msg"))) in_msg.insert(f);
        std::set<std::string> left;
        // Turns a TIC name back into its file name: "k12.tic" has 7 characters, so substr(1, 2)
        // gives "12" and the result is "k12.zip".
        for (const auto& name : a.tics_left()) left.insert("k" + name.substr(1, name.size() - 5) + ".zip");
        for (const auto& f : files) {
            // Being in one base is not enough: a TIC may go only after both entries have posted
            // its file.
            EXPECT_TRUE(left.count(f) || (in_jam.count(f) && in_msg.count(f))) << f << " after " << delay_ms << " ms";
        }
    }
    ASSERT_EQ(a.node.run({"ANNOUNCE"}).code, 0);
    EXPECT_TRUE(a.tics_left().empty());
    std::set<std::string> in_jam;
    for (const auto& f : files_announced(seen_in_jam(a.node / "bases/jam"))) in_jam.insert(f);
    // Comparing sets lets a file appear twice, as a run repeated after a kill may post it again;
    // what is ruled out is a file that is missing.
    EXPECT_EQ(in_jam, files);
    EXPECT_EQ(sqjam_test::check_jam(a.node / "bases/jam"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessera::announce_test
