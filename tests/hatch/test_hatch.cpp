// HATCH through the built program: the hatched file, its TIC and the hatch
// list; the next toss places, announces and sends it to every link; refused
// requests change nothing; across binkd the next node tosses it too.
#include "host/hatch/hatch.h"
#include "platform/process.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/test_support.h"

namespace tessera::engine_test {
namespace {

// Checks hatching at three levels: the splitting of the command line alone, runs of one node, and
// two nodes joined by binkd. A HATCH run copies the local file into the inbound, puts a new TIC
// beside it and adds a line to hatchit.dat. A toss, in the same run or the next, carries the file
// to the fileecho folder and the links, keeps a TIC in announce, and clears the inbound and the
// list. The tests look into these folders between the runs, so the order of runs matters.
const std::string report = "Monthly report of the node\r\n" + std::string(5000, 'r');

// The TIC files of a directory.
std::vector<std::string> tics_in(const std::string& dir) {
    std::vector<std::string> tics;
    for (const auto& name : names_in(dir)) {
        // Upper case is used for the comparison only: .tic and .TIC both count, and names come
        // back as they are on disk.
        if (upper_text(name).ends_with(".TIC")) tics.push_back(name);
    }
    return tics;
}

TEST(HatchWords, TheHatchTakesItsWordsOffTheCommandLine) {
    // requested with an empty request means that HATCH was given without its area or file. rest is
    // what remains of the command line for the other phases.
    struct Case {
        std::vector<std::string> args;
        bool requested;
        std::optional<HatchRequest> request;
        std::vector<std::string> rest;
    };
    // The word after the file is the description unless it is a phase word: in A f TOSS there is
    // none and TOSS goes to rest. An option in between is set aside, so A, -CONFIG /m, f still
    // gives the file f. With A alone the word is used up and rest is empty.
    const std::vector<Case> cases = {
        {{"TOSS"}, false, std::nullopt, {"TOSS"}},
        {{"hatch", "NODELIST", "/x/n.346"}, true, HatchRequest{"NODELIST", "/x/n.346", ""}, {}},
        {{"HATCH", "A", "f", "Scanned manual", "TOSS"}, true, HatchRequest{"A", "f", "Scanned manual"}, {"TOSS"}},
        {{"HATCH", "A", "f", "TOSS"}, true, HatchRequest{"A", "f", ""}, {"TOSS"}},
        {{"-CONFIG", "/n", "HATCH", "A", "-CONFIG /m", "f"}, true, HatchRequest{"A", "f", ""}, {"-CONFIG", "/n", "-CONFIG /m"}},
        {{"HATCH", "A"}, true, std::nullopt, {}},
        {{"SCAN", "HATCH"}, true, std::nullopt, {"SCAN"}},
    };
    for (const auto& c : cases) {
        const HatchArguments got = split_hatch_arguments(c.args);
        EXPECT_EQ(got.requested, c.requested) << c.args.size();
        EXPECT_EQ(got.rest, c.rest) << c.args.size();
        // A mismatch has to end the test here, because got.request is dereferenced below.
        ASSERT_EQ(got.request.has_value(), c.request.has_value()) << c.args.size();
        if (c.request) {
            EXPECT_EQ(got.request->area, c.request->area);
            EXPECT_EQ(got.request->file, c.request->file);
            EXPECT_EQ(got.request->description, c.request->description);
        }
    }
}

class Hatch : public ::testing::Test {
protected:
    Node node;
    std::string local;
    void SetUp() override {
        node.configure();
        local = node / "local/report.zip";
        write_file(local, report);
    }
};

TEST_F(Hatch, TheNextTossPlacesAnnouncesAndSendsToEveryLink) {
    // The area is given in lower case, while console, TIC and list must show the configured name
    // TEST.FILES.
    const RunResult hatched = node.run({"HATCH", "test.files", local, "Monthly report"});
    ASSERT_EQ(hatched.code, 0) << hatched.console << node.log_text();
    EXPECT_NE(hatched.console.find("Hatched report.zip into TEST.FILES"), std::string::npos) << hatched.console;
    EXPECT_EQ(read_file(local), report) << "the local file stays";
    EXPECT_EQ(read_file(node / "inbound/report.zip"), report);
    const auto tics = tics_in(node / "inbound");
    ASSERT_EQ(tics.size(), 1u);
    EXPECT_EQ(names_in(node / "inbound").size(), 2u) << "no hidden leftovers";

    const std::string crc = crc_of(report);
    const auto lines = split_lines(read_file(node / ("inbound/" + tics[0])));
    for (const std::string& expected :
         std::vector<std::string>{"Area TEST.FILES", "File report.zip", "Crc " + crc, "Desc Monthly report",
                                  "Size " + std::to_string(report.size()), "Origin 2:5020/1.0", "From 2:5020/1.0"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
    // The blank after the address makes the match exact: a path line of 2:5020/10 would not count.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Path 2:5020/1 ", 0) == 0; }), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Seenby", 0) == 0 || l.rfind("Pw", 0) == 0; }), 0);
    const auto list = split_lines(read_file(node / "hatchit.dat"));
    ASSERT_EQ(list.size(), 1u);
    // The list has the file and TIC names in upper case, although the TIC itself says report.zip.
    EXPECT_NE(list[0].find(" TEST.FILES REPORT.ZIP " + crc + " " + upper_text(tics[0])), std::string::npos) << list[0];

    const RunResult tossed = node.run();
    ASSERT_EQ(tossed.code, 0) << tossed.console;
    EXPECT_EQ(read_file(node / "fileecho/test.files/report.zip"), report) << node.log_text();
    EXPECT_EQ(names_in(node / "bad"), std::vector<std::string>{}) << node.log_text();
    EXPECT_EQ(tics_in(node / "announce").size(), 1u) << "kept for the announcer";
    EXPECT_EQ(names_in(node / "inbound"), std::vector<std::string>{});
    EXPECT_FALSE(exists(node / "hatchit.dat"));
    // Every link of the fileecho gets file and TIC: 2 and 3 hold, 4 crash.
    EXPECT_EQ(tics_in(node / "outbound/tics").size(), 3u);
    // Flow files are named by net and node in hex: 5020 is 139c, so 139c0002 belongs to 2:5020/2.
    // The ending hlo means hold and clo crash.
    for (const char* flow : {"139c0002.hlo", "139c0003.hlo", "139c0004.clo"}) {
        const std::string text = read_file(node / ("outbound/" + std::string(flow)));
        EXPECT_NE(text.find("report.zip"), std::string::npos) << flow << "\n" << node.log_text();
    }
}

TEST_F(Hatch, HatchAndTossInOneRunAndPhaseWordsInTheDescriptionDoNotCount) {
    // Only bso.so is loaded: a SCAN or ANNOUNCE phase would end with 255; a
    // description that begins like an option is still a description.
    const RunResult r = node.run({"HATCH", "TEST.FILES", local, "--Scanned ANNOUNCE of the month", "TOSS"});
    ASSERT_EQ(r.code, 0) << r.console << node.log_text();
    EXPECT_EQ(read_file(node / "fileecho/test.files/report.zip"), report) << node.log_text();
    const std::string tic = read_file(node / ("announce/" + tics_in(node / "announce").at(0)));
    EXPECT_NE(tic.find("Desc --Scanned ANNOUNCE of the month\r\n"), std::string::npos) << tic;
}

TEST_F(Hatch, RefusedRequestsChangeNothing) {
    write_file(node / "local/bad name.zip", "x");
    write_file(node / "local/sneaky.TIC", "x");
    write_file(node / "local/waiting.zip", "x");
    // Differs from waiting.zip in letter case only and must still block it.
    write_file(node / "inbound/WAITING.ZIP", "already arriving");
    struct Case {
        std::vector<std::string> words;
        std::string reason;
    };
    // A folder is refused with the same reason as a missing file.
    const std::vector<Case> cases = {
        {{"HATCH", "TEST.FILES", node / "local/none.zip"}, "file not found"},
        {{"HATCH", "NO.SUCH.ECHO", local}, "unknown fileecho NO.SUCH.ECHO"},
        {{"HATCH", "TEST.FILES", node / "local/bad name.zip"}, "unsafe file name"},
        {{"HATCH", "TEST.FILES", node / "local/sneaky.TIC"}, "unsafe file name"},
        {{"HATCH", "TEST.FILES", node / "local"}, "file not found"},
        {{"HATCH", "TEST.FILES", node / "local/waiting.zip"}, "a file waiting.zip waits in the inbound already"},
    };
    for (const auto& c : cases) {
        const RunResult r = node.run(c.words);
        EXPECT_EQ(r.code, 1) << c.reason << "\n" << r.console;
        EXPECT_NE(r.console.find("HATCH refused: " + c.reason), std::string::npos) << r.console;
        // WAITING.ZIP must be the only name left, so a refused request may leave neither a copy
        // nor a TIC behind.
        EXPECT_EQ(names_in(node / "inbound"), std::vector<std::string>{"WAITING.ZIP"}) << c.reason;
        EXPECT_EQ(read_file(node / "inbound/WAITING.ZIP"), "already arriving");
        EXPECT_FALSE(exists(node / "hatchit.dat")) << c.reason;
    }
    // Counted before the incomplete command below, which is a usage error with code 2 and not a
    // refusal with code 1.
    EXPECT_EQ(node.logged_starting("!Hatch refused: ").size(), cases.size());

    // Without its words the command line is wrong: nothing is even started.
    const RunResult incomplete = node.run({"HATCH", "TEST.FILES"});
    EXPECT_EQ(incomplete.code, 2);
    EXPECT_NE(incomplete.console.find("Usage: tessera HATCH"), std::string::npos) << incomplete.console;
}

TEST(HatchBinkd, AHatchedFileReachesTheNextNodeAndIsTossedThere) {
    if (!platform::program_exists("binkd")) GTEST_SKIP() << "binkd is not installed";
    Node a;
    Node b;
    a.configure();  // 2:5020/1 with links 2, 3 (hold) and 4 in TEST.FILES
    // B takes the address of A's link 3 and has A as its own node and link, so the flow A writes
    // for node 3 is meant for B.
    Node::Settings bs;
    bs.address = "2:5020/3";
    bs.mailer = "";
    bs.extra = "NODE 2:5020/1 THREEPW %A +L10 &H \"Node A\"";
    bs.links = "LINKS 2:5020/1";
    b.configure(bs);

    write_file(a / "local/travel.zip", std::string(120000, 't') + "end");
    // Hatch and toss share one run, so the file is in the flow for node 3 before the poll starts.
    ASSERT_EQ(a.run({"HATCH", "TEST.FILES", a / "local/travel.zip", "Hatched at A", "TOSS"}).code, 0) << a.log_text();
    ASSERT_TRUE(exists(a / "outbound/139c0003.hlo")) << a.log_text();

    const BinkdPoll poll = binkd_poll(a, "2:5020/1", b, "2:5020/3");
    ASSERT_EQ(poll.error, "") << poll.logs;
    const std::string& logs = poll.logs;
    ASSERT_TRUE(exists(b / "inbound/travel.zip")) << logs;

    const RunResult r = b.run();
    ASSERT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(read_file(b / "fileecho/test.files/travel.zip"), std::string(120000, 't') + "end") << b.log_text();
    EXPECT_EQ(names_in(b / "bad"), std::vector<std::string>{}) << b.log_text();
    const std::string tic = read_file(b / ("announce/" + tics_in(b / "announce").at(0)));
    EXPECT_NE(tic.find("Desc Hatched at A\r\n"), std::string::npos) << tic;
    // The origin is still A's address: tossing at B must not replace it with B's own.
    EXPECT_NE(tic.find("Origin 2:5020/1.0\r\n"), std::string::npos) << tic;
}

}  // namespace
}  // namespace tessera::engine_test
