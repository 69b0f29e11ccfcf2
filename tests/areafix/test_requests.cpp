// Requests to the robot, end to end: the built program scans a node's
// netmail, changes the configuration file and posts its answers.
#include <gtest/gtest.h>

#include "tests/areafix/robot_node.h"

namespace tessera::areafix_test {
namespace {

using Lines = std::vector<std::string>;

// Seven lines in one message are applied one after the other, each to the state the previous one
// left, and are answered in one message with one row per line.
TEST(AreafixRequests, LinksAndUnlinksAndRewritesOnlyTheChangedBlocks) {
    RobotNode node;
    node.configure();
    const std::string before = node.config();
    // Taken before the run, so that the comparison afterwards shows each line outside the two
    // blocks unchanged.
    const Lines outside_before = node.lines_outside({"NODELIST", "SOFT"});
    // Set explicitly, so the check of the rights below does not depend on the umask of the test
    // process.
    fs::permissions(node / "tessera.cfg", fs::perms::owner_read | fs::perms::owner_write);
    Request r;
    // Area names match in either case, and a name without a sign links like "+". NODELIST is
    // linked, unlinked, linked and asked for once more, so it ends linked.
    r.lines = {"+nodelist", "-SOFT", "soft", "+UNKNOWN.AREA", "-NODELIST", "NODELIST", "+NODELIST"};
    node.send(r);
    const auto run = node.run();
    ASSERT_EQ(run.code, 0) << run.console;

    // Link 3 gets the mark "+", its receive-only mode, and is put between 2 and 4 in address order
    // rather than at the end.
    EXPECT_EQ(node.links_of("NODELIST"), Lines{"Links     &2:5020/2.0 +3 &4"});
    EXPECT_EQ(node.links_of("SOFT"), Lines{"Links     &2:5020/2.0 +3"});
    EXPECT_EQ(node.lines_outside({"NODELIST", "SOFT"}), outside_before);
    // Only the LINKS line of the block is new; the lines around it and the blank line that ends
    // the block stay as they were.
    EXPECT_EQ(node.block("SOFT"), (Lines{"FECHOAREA SOFT", " DESC \"Software\"", " PATH fileecho/soft", " GROUP B",
                                         "Links     &2:5020/2.0 +3", ""}));
    // The old text is kept once, for the whole request.
    EXPECT_EQ(read_file(node / "tessera.BAK"), before);
    // Both hold the passwords: both keep the original's 0600.
    const auto private_file = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(node / "tessera.cfg").permissions(), private_file);
    EXPECT_EQ(fs::status(node / "tessera.BAK").permissions(), private_file);

    const auto answers = node.answers();
    ASSERT_EQ(answers.size(), 1u);
    const Msg& a = answers[0];
    EXPECT_EQ(a.from, "Tessera");
    EXPECT_EQ(a.to, "Three Sysop");
    EXPECT_EQ(a.subject, "Answer on your request ...");
    // Link 3 has the crash flavour: "PVT LOC CRA DIR".
    EXPECT_EQ(a.attribute, msg_pvt | msg_local | msg_crash);
    EXPECT_TRUE(a.has("\x01INTL 2:5020/3 2:5020/1")) << a.lines[0];
    // The literal is split because "F" is a hex digit: written in one piece, the escape would read
    // on and become \x01F. The "I" of INTL above ends the escape by itself.
    EXPECT_TRUE(a.has("\x01" "FLAGS DIR"));
    // The rows follow the request line by line. SOFT was not linked, so "-SOFT" changes nothing
    // and the "soft" after it links. The last "+NODELIST" finds the link made by the line before
    // it.
    EXPECT_EQ(rows(a), (Lines{"NODELIST linked in receive-only mode", "SOFT already unlinked",
                              "SOFT linked in receive-only mode", "UNKNOWN.AREA unknown fechoarea",
                              "NODELIST unlinked", "NODELIST linked in receive-only mode", "NODELIST already linked"}));
    EXPECT_TRUE(node.netmail().empty()) << "the request is deleted";
    EXPECT_TRUE(node.node().logged("IRequest from 2:5020/3.0"));
    EXPECT_TRUE(node.node().logged("*Fileecho: SOFT - new status: linked in receive-only mode"));
    EXPECT_EQ(node.node().log_text().find("THREEPW"), std::string::npos) << "passwords never reach the log";

    // The next run reads the new lines back: nothing changes, nothing is posted.
    const std::string after = node.config();
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(node.config(), after);
    EXPECT_EQ(node.answers().size(), 1u);
}

TEST(AreafixRequests, PauseAndResumeKeepTheModeAndMarkTheEntry) {
    RobotNode node;
    RobotSettings s;
    // Link 3 has mode "*" in one area and no sign in the other, and is listed before link 2 in
    // SOFT, so both the mode and the order can be checked.
    s.areas = "FECHOAREA NODELIST\n PATH fileecho/nodelist\n GROUP A\n LINKS 2:5020/2 *3\n\n"
              "FECHOAREA SOFT\n PATH fileecho/soft\n GROUP B\n LINKS 2:5020/3 2\n";
    node.configure(s);
    Request pause;
    pause.lines = {"%pause"};
    node.send(pause);
    ASSERT_EQ(node.run().code, 0);
    // The pause is a "-" behind the mode sign. The "*" must survive, or a later resume could not
    // bring the old mode back.
    EXPECT_EQ(node.links_of("NODELIST"), Lines{"Links     &2:5020/2.0 *-3"});
    EXPECT_EQ(node.links_of("SOFT"), Lines{"Links     &2:5020/2.0 &-3"});
    ASSERT_EQ(node.answers().size(), 1u);
    EXPECT_EQ(rows(node.answers()[0]), (Lines{"NODELIST paused", "SOFT paused"}));
    EXPECT_TRUE(node.node().logged("*2:5020/3.0 request %PAUSE operation, run it."));

    Request again;
    // The first command meets areas paused by the previous run, the second resumes them, the third
    // finds nothing left to do.
    again.lines = {"%PAUSE", "%RESUME", "%RESUME"};
    node.send(again);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(node.links_of("NODELIST"), Lines{"Links     &2:5020/2.0 *3"});
    EXPECT_EQ(node.links_of("SOFT"), Lines{"Links     &2:5020/2.0 &3"});
    const auto answers = node.answers();
    // Each of the three commands posts its own message: one answer from the first run and three
    // from this one.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(rows(answers[1]), (Lines{"NODELIST already paused", "SOFT already paused"}));
    EXPECT_EQ(rows(answers[2]), (Lines{"NODELIST resumed", "SOFT resumed"}));
    EXPECT_EQ(rows(answers[3]), (Lines{"NODELIST already resumed", "SOFT already resumed"}));

    // A link without fileechos gets one row.
    Request point;
    // This link is a point with its own password and is in no area, so the command has nothing to
    // work on but must still be answered.
    point.from = "2:5020/1.1";
    point.subject = "POINTPW";
    point.lines = {"%PAUSE"};
    node.send(point);
    ASSERT_EQ(node.run().code, 0);
    ASSERT_EQ(node.answers().size(), 5u);
    EXPECT_EQ(rows(node.answers()[4]), Lines{"<none> No fileecho list for %PAUSE operation."});
}

TEST(AreafixRequests, AllWithAGroupFilterAndUnlinkAll) {
    RobotNode node;
    node.configure();
    Request r;
    // The letter after %ALL limits the command to areas of that group: SOFT is in B, NODELIST in
    // A.
    r.lines = {"%ALL B"};
    node.send(r);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(node.links_of("SOFT"), Lines{"Links     &2:5020/2.0 +3"});
    // A rewritten line starts with "Links" and five blanks. The original spelling here shows that
    // the block of NODELIST was not touched at all.
    EXPECT_EQ(node.links_of("NODELIST"), Lines{" LINKS 2:5020/2 4"});
    ASSERT_EQ(node.answers().size(), 1u);
    EXPECT_EQ(rows(node.answers()[0]), Lines{"SOFT linked in receive-only mode"});

    // Without a filter: every group of the link; never the invisible SECRET
    // nor ZED of group Z, which the link does not have.
    Request all;
    // "+*" links everything the link may have, "-%ALL A" takes group A away again, and for "%ALL
    // Q" there is no area, which gives a row of its own instead of silence.
    all.lines = {"+*", "-%ALL A", "%ALL Q"};
    node.send(all);
    ASSERT_EQ(node.run().code, 0);
    const auto answers = node.answers();
    ASSERT_EQ(answers.size(), 4u);
    // SOFT is still linked from the run before, so "+*" only reports it.
    EXPECT_EQ(rows(answers[1]), (Lines{"NODELIST linked in receive-only mode", "SOFT already linked"}));
    EXPECT_EQ(rows(answers[2]), Lines{"NODELIST unlinked"});
    EXPECT_EQ(rows(answers[3]), Lines{"<none> No access to fileecho(s)."});
    // Link 3 is out again, as at the start, but the block was changed on the way and is now in the
    // robot's own notation. SECRET and ZED below keep their original lines.
    EXPECT_EQ(node.links_of("NODELIST"), Lines{"Links     &2:5020/2.0 &4"});
    EXPECT_EQ(node.links_of("SECRET"), Lines{" LINKS 2:5020/2"});
    EXPECT_EQ(node.links_of("ZED"), Lines{" LINKS 2:5020/2"});
}

TEST(AreafixRequests, AvailAndTemplateCommandsAnswerInTheOrderOfTheLines) {
    RobotNode node;
    node.configure();
    // A command without built-in meaning is answered from the template of the same name, here
    // linked.tpl for "%linked". The condition in the item section drops areas whose status is a
    // blank, those the link does not have.
    write_file(node / "template/linked.tpl",
               "@head Your fileechos:\n@item @if@ @status@ <> \" \"\n@item  @area@\n@item @end@\n");
    Request r;
    // Link changes are gathered into one answer until a report command comes, so a report shows
    // the state at its place among the lines: "%linked" still sees NODELIST, which the fourth line
    // unlinks.
    r.lines = {"+NODELIST", "%linked", "%NOSUCH", "-NODELIST", "%AVAIL", "%LIST"};
    node.send(r);
    ASSERT_EQ(node.run().code, 0);
    const auto answers = node.answers();
    // Six lines give five answers: "%NOSUCH" has no template, so it leaves a log row and no
    // message.
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(rows(answers[0]), Lines{"NODELIST linked in receive-only mode"});
    const Lines linked = answers[1].text();
    // Stops the test before the two lines are read by index.
    ASSERT_GE(linked.size(), 2u);
    // The blank after a section prefix belongs to the line.
    EXPECT_EQ(linked[0], " Your fileechos:");
    EXPECT_EQ(linked[1], "  NODELIST");
    EXPECT_EQ(std::count(linked.begin(), linked.end(), "  SOFT"), 0) << "rows filtered by status";
    EXPECT_EQ(rows(answers[2]), Lines{"NODELIST unlinked"});
    const Lines avail = answers[3].text();
    // Looks for a part of a line, since the layout of these two reports is not what is tested
    // here.
    auto has_text = [](const Lines& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has_text(avail, "Uplink 2:5020/2.0"));
    EXPECT_TRUE(has_text(avail, " FIDO.DOCS"));
    EXPECT_TRUE(has_text(avail, " RU.*"));
    EXPECT_TRUE(has_text(avail, "Uplink 2:5030/1.0"));
    EXPECT_TRUE(has_text(avail, "3 fileecho(s) available."));
    EXPECT_TRUE(node.node().logged("IGeneration report from: 2:5020/2.0 [2]"));
    const Lines list = answers[4].text();
    EXPECT_TRUE(has_text(list, "NODELIST"));
    EXPECT_TRUE(has_text(list, "SOFT"));
    EXPECT_FALSE(has_text(list, "SECRET")) << "invisible fileechos are not listed";
    EXPECT_TRUE(node.node().logged("*2:5020/3.0 request %NOSUCH operation, run it."));
}

// Each deviation from the default request must be accepted: another address of the node, another
// robot name, no tear line, and a password in mixed case.
TEST(AreafixRequests, NoTearLineSecondAddressAndPasswordCase) {
    RobotNode node;
    node.configure();
    Request r;
    r.to = "2:5020/10";
    r.to_name = "allfix";
    // Only the first word of the subject is the password, and case does not count: "threePW"
    // matches THREEPW.
    r.subject = "threePW and more words";
    r.tear_line = false;
    r.lines = {"+NODELIST"};
    node.send(r);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(node.links_of("NODELIST"), Lines{"Links     &2:5020/2.0 +3 &4"});
    ASSERT_EQ(node.answers().size(), 1u);
    EXPECT_EQ(rows(node.answers()[0]), Lines{"NODELIST linked in receive-only mode"});
    EXPECT_TRUE(node.netmail().empty());
}

TEST(AreafixRequests, StrangersAndWrongPasswordsGetNoticesAndNoChange) {
    RobotNode node;
    node.configure();
    const std::string before = node.config();
    Request stranger;
    stranger.from = "2:5020/77";
    // A password that is valid for link 3 does not help an address that is not a link.
    stranger.subject = "THREEPW";
    stranger.lines = {"+NODELIST"};
    node.send(stranger);
    Request wrong;
    // The default sender is link 3, but this is the password of link 4: a password counts only
    // together with its own link.
    wrong.subject = "FOURPW";
    wrong.lines = {"+NODELIST"};
    node.send(wrong);
    Request other;  // neither robot name nor own address: left alone
    other.to_name = "Sysop";
    node.send(other);
    Request elsewhere;
    // The robot's name alone is not enough; the address must be one of this node's own.
    elsewhere.to = "2:5020/99";
    node.send(elsewhere);
    ASSERT_EQ(node.run().code, 0);

    EXPECT_EQ(node.config(), before);
    // No change, no copy: the BAK file appears only when the configuration is rewritten.
    EXPECT_FALSE(fs::exists(node / "tessera.BAK"));
    EXPECT_EQ(node.netmail().size(), 2u) << "only the two requests not for the robot stay";
    const auto notices = node.answers();
    // Each of the two refused requests gives a pair, first the notice to the sysop and then the
    // one to the sender.
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].subject, "Unknown link requested audit.");
    EXPECT_EQ(notices[0].to, "Sysop");
    // The sysop's copy is local mail and carries the received flag. The sender's notice goes out
    // instead, on hold for an unknown link and as crash for link 3.
    EXPECT_EQ(notices[0].attribute, msg_pvt | msg_local | msg_rcv);
    EXPECT_TRUE(notices[0].has("Tessera detected request of audit from unknown link - 2:5020/77.0"));
    EXPECT_EQ(notices[1].subject, "You not listed on my system!");
    EXPECT_TRUE(notices[1].has("\x01INTL 2:5020/77 2:5020/1"));
    EXPECT_EQ(notices[1].attribute, msg_pvt | msg_local | msg_hold);
    EXPECT_EQ(notices[2].subject, "Get request to audit with incorrect password.");
    EXPECT_TRUE(notices[2].has("Tessera detected request of audit from link - 2:5020/3.0 with incorrect password!"));
    EXPECT_EQ(notices[3].subject, "Incorrect password!");
    EXPECT_EQ(notices[3].attribute, msg_pvt | msg_local | msg_crash);
    EXPECT_TRUE(node.node().logged("IRequest from 2:5020/77.0 [unknown link]"));
    EXPECT_TRUE(node.node().logged("*Unknown link request audit. Ignored!"));
    EXPECT_TRUE(node.node().logged("*Link send incorrect password. Ignored!"));
    const std::string log = node.node().log_text();
    // Neither the wrong password that was sent nor a valid one may show up in the log.
    for (const char* secret : {"FOURPW", "THREEPW"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Link 4 is served like other links, but its request stays in netmail with the received flag set
// instead of being deleted.
TEST(AreafixRequests, PassiveLinkKeepsItsRequestMarkedReceived) {
    RobotNode node;
    node.configure();
    Request r;
    r.from = "2:5020/4";
    r.subject = "FOURPW";
    r.lines = {"-NODELIST"};
    node.send(r);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(node.links_of("NODELIST"), Lines{"Links     &2:5020/2.0"});
    auto kept = node.netmail();
    ASSERT_EQ(kept.size(), 1u);
    // Tests the one bit, as the message keeps its other attributes.
    EXPECT_TRUE(kept[0].attribute & msg_rcv);
    EXPECT_TRUE(kept[0].has("-NODELIST"));
    ASSERT_EQ(node.answers().size(), 1u);
    // Passed by in later runs.
    ASSERT_EQ(node.run().code, 0);
    // The received flag makes the next run skip the message; otherwise it would be answered again
    // with each scan.
    EXPECT_EQ(node.netmail().size(), 1u);
    EXPECT_EQ(node.answers().size(), 1u);
}

TEST(AreafixRequests, AChangeIsInEffectForTheTossOfTheSameRun) {
    RobotNode node;
    node.configure();
    Request r;
    r.lines = {"+NODELIST"};
    node.send(r);
    engine_test::Tic tic;
    tic.area = "NODELIST";
    node.node().drop("a.tic", tic);
    // Both commands run in one process, so the toss has to work with the links as the scan has
    // just changed them, not as they were loaded at the start.
    const auto run = node.run({"SCAN", "TOSS"});
    ASSERT_EQ(run.code, 0) << run.console;
    // Link 3 has the crash flavour.
    EXPECT_TRUE(fs::exists(node / "outbound/139c0003.clo")) << node.node().log_text();
}

}  // namespace
}  // namespace tessera::areafix_test
