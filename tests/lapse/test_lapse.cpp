// lapse.so end to end: a node with forwards.dat, the built program run with
// FWDCLEAN, then forwards.dat, the log and the notices in the netmail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/config_records.h"
#include "common/text.h"
#include "tests/areafix/robot_node.h"

namespace tessera {
namespace {

using areafix_test::Msg;
using areafix_test::RobotNode;
using areafix_test::RobotSettings;
namespace fs = std::filesystem;

constexpr int64_t day = 86400;

// Attribute bits of a netmail message, which combine by OR: pvt | local | crash | hold is 0x0303.
// The tests compare the whole word, so an extra bit fails as well as a missing one.
enum : uint16_t { pvt = 0x0001, crash = 0x0002, kill_sent = 0x0080, local = 0x0100, hold = 0x0200 };

class LapseRun : public testing::Test {
protected:
    RobotNode node_;
    RobotSettings settings_;
    // Taken once per test, so that all ages and the expected lines count from the same second. The
    // program reads its clock later and sees each request at least as old as stated.
    int64_t now_ = unix_time();

    void SetUp() override {
        fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/lapse.so", node_ / "plugins/lapse.so");
        // One uplink with a limit of 7 days, one with no -T and one with -T0; requests to the last
        // two do not expire.
        settings_.uplinks = "UPLINK_FORWARD 2:5020/2 -T7 ALLFIX RU.*\n"
                            "UPLINK_FORWARD 2:5030/1 ALLFIX LINUX.*\n"
                            "UPLINK_FORWARD 2:5040/1 -T0 ALLFIX FIDO.*\n";
        // Appended to the default links, so it must come before configure writes the settings out.
        settings_.links += "NODE 2:5040/1 THIRDPW %A +L0 &H \"Third Uplink\"\n";
    }

    // A forwards.dat line of a request made `age` seconds ago.
    std::string line(int64_t age, const std::string& area, const std::string& link, const std::string& uplink) const {
        // A positive age lies in the past, a negative one in the future. The words are time, area,
        // link and uplink, and the link carries a leading + or & from the caller.
        return std::to_string(now_ - age) + " " + area + " " + link + " " + uplink;
    }

    engine_test::RunResult run(const std::vector<std::string>& forwards) {
        // Writes the node's settings before forwards.dat and the run, so changes made to settings_
        // after this call have no effect on it.
        node_.configure(settings_);
        std::string text;
        for (const auto& l : forwards) text += l + "\r\n";
        engine_test::write_file(node_ / "forwards.dat", text);
        return node_.run({"FWDCLEAN"});
    }

    // forwards.dat after the run, each line trimmed.
    std::vector<std::string> forwards() const {
        std::vector<std::string> lines;
        // Trimming takes off what is left of the line ends, so the tests compare the words of a
        // record and not its line break.
        for (const auto& l : engine_test::split_lines(engine_test::read_file(node_ / "forwards.dat")))
            lines.push_back(trim_text(l));
        return lines;
    }

    std::vector<Msg> notices() const { return node_.answers(); }
};

// Checks the limit from both sides. Under -T7 a request expires at 604800 seconds or more: one of
// 601200 seconds stays, one of exactly 7 days goes. The hour of margin keeps the first case true
// even if the run is slow.
TEST_F(LapseRun, RequestsExpireAfterTheUplinksDays) {
    struct Case {
        const char* what;
        std::string line;
        bool expires;
    };
    const Case cases[] = {
        {"6 days 23 hours under -T7", line(7 * day - 3600, "RU.ALMOST", "+2:5020/3", "2:5020/2"), false},
        {"exactly 7 days under -T7", line(7 * day, "RU.SEVEN", "+2:5020/3", "2:5020/2"), true},
        {"30 days under -T7", line(30 * day, "RU.THIRTY", "&2:5020/3", "2:5020/2"), true},
        {"a time in the future", line(-30 * day, "RU.FUTURE", "+2:5020/3", "2:5020/2"), false},
        {"an uplink without -T", line(400 * day, "LINUX.OLD", "+2:5020/3", "2:5030/1"), false},
        {"an uplink with -T0", line(400 * day, "FIDO.OLD", "+2:5020/3", "2:5040/1"), false},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.line);
    const auto result = run(lines);
    ASSERT_EQ(result.code, 0) << result.console;

    // The records that stay keep their order (forwards.dat is kept sorted by area).
    for (const auto& c : cases) {
        // Word 1, counted from 0, is the area, which is the part of the log line that tells the
        // cases apart.
        const std::string area = std::string(config_words(c.line)[1].text);
        SCOPED_TRACE(c.what);
        // Compares with the flag in both directions, so a request that has to stay must also have
        // no expiry line in the log.
        EXPECT_EQ(node_.node().logged("ILAPSE.DLL: Forward time expired for [" + area + "] at 2:5020/3.0"), c.expires);
    }
    std::vector<std::string> kept_areas;
    for (const auto& l : forwards()) kept_areas.push_back(std::string(config_words(l)[1].text));
    // The input had FIDO.OLD last and the RU areas first; the result comes back sorted by area,
    // without the two expired requests.
    EXPECT_EQ(kept_areas, (std::vector<std::string>{"FIDO.OLD", "LINUX.OLD", "RU.ALMOST", "RU.FUTURE"}));
    // Addresses are written in their full text form.
    EXPECT_EQ(forwards()[2], line(7 * day - 3600, "RU.ALMOST", "+2:5020/3.0", "2:5020/2.0"));

    // Two expired requests of one link: two notices.
    const auto sent = notices();
    ASSERT_EQ(sent.size(), 2u);
    std::vector<std::string> texts;
    for (const auto& m : sent) {
        EXPECT_EQ(m.to, "Three Sysop");
        EXPECT_EQ(m.from, "Tessera");
        EXPECT_EQ(m.subject, "Your forward request expired!");
        EXPECT_TRUE(m.has("Contact to your SysOp [2:5020/1.0], for correct this problem.")) << m.file;
        texts.push_back(m.text().front());
    }
    // The test does not rely on the order in which the notices were written, so the first lines
    // are sorted before the comparison.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Sorry, but your request on fileecho RU.SEVEN expired!",
                                               "Sorry, but your request on fileecho RU.THIRTY expired!"}));
    EXPECT_EQ(node_.node().logged_starting("*LAPSE.DLL: Warning message for 2:5020/3.0 is sent.").size(), 2u);
    // On the console the same message appears without the leading mark and the plug-in's name.
    EXPECT_NE(result.console.find("Forward time expired for [RU.SEVEN] at 2:5020/3.0\n"), std::string::npos)
        << result.console;
    EXPECT_NE(result.console.find("Warning message for 2:5020/3.0 is sent.\n"), std::string::npos);
    EXPECT_TRUE(node_.node().logged("+LAPSE.DLL: Forward Expired Plug-In started."));
    EXPECT_TRUE(node_.node().logged("+LAPSE.DLL: Forward Expired Plug-In stopped."));
}

// Lets one request of each link expire and checks how the link's flags shape the notice: attribute
// word, FLAGS kludge, own address and INTL line.
TEST_F(LapseRun, NoticesCarryTheAttributesOfTheLinksFlags) {
    settings_.addresses = "CORE_ADDRESS 2:5020/1\nCORE_ADDRESS 1:100/1\n";
    // Replaces the default links instead of adding to them, so each flag combination stands alone
    // under a sysop name that the search below can use.
    settings_.links = "NODE 2:5020/2 UPLINKPW %A +L100 &H \"Ivan Uplink\"\n"
                      "NODE 2:5020/3 THREEPW %A +L10+C &H \"Crash Held\"\n"
                      "NODE 2:5020/4 FOURPW %A +L10 &D \"Plain Direct\"\n"
                      "NODE 2:5020/5 FIVEPW %A +L10+K &H \"Kill Held\"\n"
                      "NODE 2:5020/6 SIXPW %A +L10 &C \"Crash Flavour\"\n"
                      "NODE 1:100/2 ZONEPW %A +L10+H &D \"Zone One\"\n";
    // One uplink takes all areas with a limit of 1 day; the requests are 2 days old, so all of
    // them expire.
    settings_.uplinks = "UPLINK_FORWARD 2:5020/2 -T1 ALLFIX *\n";
    struct Case {
        std::string link, sysop;
        uint16_t attribute;
        bool direct;  // DIR travels in the FLAGS kludge
        std::string own;
    };
    // &H and +H both give hold, &C and +C give crash, and +K gives kill_sent. DIR is expected for
    // &D and &C, but not once hold is set: Zone One has &D with +H and gets hold without DIR. Its
    // own address is the one of zone 1.
    const Case cases[] = {
        {"2:5020/3", "Crash Held", pvt | local | crash | hold, false, "2:5020/1.0"},
        {"2:5020/4", "Plain Direct", pvt | local, true, "2:5020/1.0"},
        {"2:5020/5", "Kill Held", pvt | local | kill_sent | hold, false, "2:5020/1.0"},
        {"2:5020/6", "Crash Flavour", pvt | local | crash, true, "2:5020/1.0"},
        {"1:100/2", "Zone One", pvt | local | hold, false, "1:100/1.0"},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases)
        lines.push_back(line(2 * day, "AREA." + std::to_string(lines.size()), "+" + c.link, "2:5020/2"));
    ASSERT_EQ(run(lines).code, 0);
    EXPECT_TRUE(forwards().empty());

    const auto sent = notices();
    // Equal counts, together with one match per sysop below, mean that no link got a second
    // notice.
    ASSERT_EQ(sent.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto m = std::find_if(sent.begin(), sent.end(), [&](const Msg& n) { return n.to == c.sysop; });
        ASSERT_NE(m, sent.end());
        EXPECT_EQ(m->attribute, c.attribute);
        // The literal is split because a hex escape takes all hex digits that follow: written in
        // one piece, the F of FLAGS would become part of the character code.
        EXPECT_EQ(m->has("\x01" "FLAGS DIR"), c.direct);
        EXPECT_TRUE(m->has("Contact to your SysOp [" + c.own + "], for correct this problem."));
        EXPECT_TRUE(std::any_of(m->lines.begin(), m->lines.end(), [&](const std::string& l) {
            // INTL names the destination first and then the origin, both without the point.
            // Cutting two characters turns "2:5020/1.0" into "2:5020/1".
            return l == "\x01INTL " + c.link + " " + c.own.substr(0, c.own.size() - 2);
        })) << "INTL of " << c.link;
    }
}

TEST_F(LapseRun, AnEmptyListLeavesAnEmptyFile) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "empty forwards.dat" : "no forwards.dat");
        node_.configure(settings_);
        // Removing a file that is not there is no error, so both passes can start the same way.
        fs::remove(node_ / "forwards.dat");
        if (present) engine_test::write_file(node_ / "forwards.dat", "");
        ASSERT_EQ(node_.run({"FWDCLEAN"}).code, 0);
        ASSERT_TRUE(fs::exists(node_ / "forwards.dat"));
        // In the second pass the file did not exist before, so the run itself has to create it
        // empty.
        EXPECT_EQ(fs::file_size(node_ / "forwards.dat"), 0u);
        EXPECT_TRUE(notices().empty());
        EXPECT_TRUE(node_.node().logged("+LAPSE.DLL: Forward Expired Plug-In stopped."));
    }
}

// Seven lines go in and four come out: two have too few words, and the request of the unknown link
// expires. Records with an unreadable time or an unknown uplink stay, since no expiry can be
// worked out for them.
TEST_F(LapseRun, DamagedAndUnknownRecordsAreKeptOrDroppedNeverFatal) {
    // The length is given because the bytes include a zero, at which a string built from the bare
    // literal would end.
    const std::string binary = std::string("\xff\xfe\x00\x01 \x80\x81\x1b[2J", 12);
    // One word of 1048576 characters, to show that a very long line does not stop the run.
    const std::string long_line(1 << 20, 'x');
    const auto result = run({
        binary,
        long_line,
        "NOTATIME RU.BADTIME +2:5020/3 2:5020/2",
        "12abc RU.HALFTIME +2:5020/3 2:5020/2",
        line(30 * day, "RU.NOUPLINK", "+2:5020/3", "2:9999/9"),
        line(30 * day, "RU.STRANGER", "+2:5020/77", "2:5020/2"),
        line(day, "ru.dash", "&-2:5020/3", "2:5020/2") + " -flags",
    });
    ASSERT_EQ(result.code, 0) << result.console;
    // Lines of fewer than four words were never requests.
    EXPECT_EQ(forwards(), (std::vector<std::string>{
                              "NOTATIME RU.BADTIME +2:5020/3.0 2:5020/2.0",
                              line(day, "RU.DASH", "&2:5020/3.0", "2:5020/2.0") + " -flags",
                              "12ABC RU.HALFTIME +2:5020/3.0 2:5020/2.0",
                              line(30 * day, "RU.NOUPLINK", "+2:5020/3.0", "2:9999/9.0"),
                          }));
    EXPECT_EQ(node_.node().logged_starting("!LAPSE.DLL: Syntax error in forwards database!").size(), 2u);
    EXPECT_TRUE(node_.node().logged("!LAPSE.DLL: Uplink 2:9999/9.0 not found!"));
    EXPECT_TRUE(node_.node().logged("ILAPSE.DLL: Forward time expired for [RU.STRANGER] at 2:5020/77.0"));
    // The expired request is dropped even though there is nobody to write to, so no notice is
    // expected.
    EXPECT_TRUE(node_.node().logged("!LAPSE.DLL: Unknown link 2:5020/77.0. Forward notify don't send!"));
    EXPECT_TRUE(notices().empty());

    // The rewritten file reads back to itself.
    const std::string once = engine_test::read_file(node_ / "forwards.dat");
    // Calls the node directly, because the fixture's run would write a new forwards.dat over the
    // one to be checked.
    ASSERT_EQ(node_.run({"FWDCLEAN"}).code, 0);
    EXPECT_EQ(engine_test::read_file(node_ / "forwards.dat"), once);
}

TEST_F(LapseRun, AFailedPostStillDropsTheRequest) {
    // A message of the highest number there can be: no number is left for a notice.
    engine_test::write_file(node_ / "outmail/2147483647.msg", "");
    ASSERT_EQ(run({line(30 * day, "RU.GONE", "+2:5020/3", "2:5020/2")}).code, 0);
    EXPECT_TRUE(node_.node().logged("!LAPSE.DLL: Unable post forward status message!"));
    EXPECT_TRUE(node_.node().logged_starting("*LAPSE.DLL: Warning message").empty());
    // A request whose notice cannot be posted is not kept for another try.
    EXPECT_TRUE(forwards().empty());
}

TEST_F(LapseRun, AForwardsFileThatCannotBeReplacedSendsNothing) {
    node_.configure(settings_);
    // A directory takes the file's place, and the file inside it keeps it from being removed or
    // replaced as an empty one. The fixture's run cannot be used here, as it writes forwards.dat
    // as a plain file.
    fs::create_directory(node_ / "forwards.dat");
    engine_test::write_file(node_ / "forwards.dat/keep", "x");
    // The run still ends with code 0; the failure shows only in the log.
    ASSERT_EQ(node_.run({"FWDCLEAN"}).code, 0);
    EXPECT_TRUE(node_.node().logged("!LAPSE.DLL: Unable update " + node_ / "forwards.dat" + "!"));
    EXPECT_TRUE(node_.node().logged("+LAPSE.DLL: Forward Expired Plug-In stopped."));
    EXPECT_TRUE(notices().empty());
}

TEST_F(LapseRun, HelpPrintsItsLine) {
    node_.configure(settings_);
    const auto result = node_.run({"HELP"});
    ASSERT_EQ(result.code, 0);
    EXPECT_NE(result.console.find("    FwdClean - Cleaning forwards database from expired requests.\n"),
              std::string::npos)
        << result.console;
    EXPECT_TRUE(node_.node().logged("+LAPSE.DLL: Forward Expired Plug-In started."));
    // The closing line after HELP is worded differently from the one after FWDCLEAN, which says
    // "Plug-In stopped".
    EXPECT_TRUE(node_.node().logged("+LAPSE.DLL: Forward Expired stopped."));
}

}  // namespace
}  // namespace tessera
