// Requests for fileechos this node does not carry: passed on to the uplinks
// that offer them and remembered in forwards.dat.
#include <gtest/gtest.h>

#include "common/config_records.h"
#include "host/areafix/areafix.h"
#include "tests/areafix/robot_node.h"

namespace tessera::areafix_test {
namespace {

using Lines = std::vector<std::string>;

// forwards.dat lines without their time word.
Lines forward_records(const RobotNode& node) {
    Lines out;
    // Cuts through the first blank. A line without one stays whole, since npos + 1 is 0.
    for (const auto& l : split_lines(read_file(node / "forwards.dat"))) out.push_back(l.substr(l.find(' ') + 1));
    return out;
}

// Follows one request through records, messages and answer: a repeated name is sent and answered
// twice but recorded once, and the records come out sorted by name, not in request order.
TEST(AreafixForwards, TwoUplinksInOneRequestOneMessageEach) {
    RobotNode node;
    node.configure();
    Request r;
    // A name without a sign counts as "+", and lower case is raised to RU.OTHER. NO.SUCH.AREA fits
    // no uplink mask; RU.GONE fits RU.* but, being an unlink, is not forwarded.
    r.lines = {"+RU.EXAMPLE", "+ru.other", "RU.EXAMPLE", "+LINUX.NEW", "+NO.SUCH.AREA", "-RU.GONE"};
    node.send(r);
    ASSERT_EQ(node.run().code, 0);

    // Link 3 has +N (the default flags), so the records carry no "-0".
    EXPECT_EQ(forward_records(node), (Lines{"LINUX.NEW +2:5020/3.0 2:5030/1.0 ", "RU.EXAMPLE +2:5020/3.0 2:5020/2.0 ",
                                            "RU.OTHER +2:5020/3.0 2:5020/2.0 "}));
    // Checked on the raw bytes, because the split lines above no longer show how they ended.
    const std::string dat = read_file(node / "forwards.dat");
    EXPECT_NE(dat.find(" RU.OTHER +2:5020/3.0 2:5020/2.0 \r\n"), std::string::npos) << "CR LF line ends";

    const auto out = node.answers();
    ASSERT_EQ(out.size(), 3u);
    // Posted in the order the uplinks were left: 2:5020/2 when LINUX.NEW came.
    EXPECT_EQ(out[0].to, "Allfix");
    EXPECT_EQ(out[0].subject, "UPLINKPW");
    EXPECT_TRUE(out[0].has("\x01INTL 2:5020/2 2:5020/1"));
    const Lines first = out[0].text();
    // Must stop the test when lines are missing, as the range below reads three of them.
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(Lines(first.begin(), first.begin() + 3), (Lines{"+RU.EXAMPLE", "+RU.OTHER", "+RU.EXAMPLE"}));
    EXPECT_EQ(out[1].subject, "Answer on your request ...");
    // One row for each request line, in the order they were written, the repeated one included.
    EXPECT_EQ(rows(out[1]), (Lines{"RU.EXAMPLE request forwarded to 2:5020/2.0", "RU.OTHER request forwarded to 2:5020/2.0",
                                   "RU.EXAMPLE request forwarded to 2:5020/2.0", "LINUX.NEW request forwarded to 2:5030/1.0",
                                   "NO.SUCH.AREA unknown fechoarea", "RU.GONE unknown fechoarea"}));
    EXPECT_EQ(out[2].subject, "SECONDPW");
    EXPECT_TRUE(out[2].has("\x01INTL 2:5030/1 2:5020/1"));
    EXPECT_EQ(out[2].text()[0], "+LINUX.NEW");

    // The next run keeps the records (core reads them back) and adds none.
    Request again;
    // RU.EXAMPLE is already recorded for this link, so the count stays at three.
    again.lines = {"+RU.EXAMPLE"};
    node.send(again);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(forward_records(node).size(), 3u);
}

// The point may have two forwards, so its third name is refused. Link 4 may have none, and is
// refused even for RU.A, which the point's request has just had forwarded.
TEST(AreafixForwards, LimitAndDisabledForwards) {
    RobotNode node;
    node.configure();
    Request point;  // +O2
    point.from = "2:5020/1.1";
    // The password is POINTPW in the configuration; the lower case here shows that case does not
    // matter.
    point.subject = "pointpw";
    point.lines = {"+RU.A", "+RU.B", "+RU.C"};
    node.send(point);
    Request four;  // no +O
    four.from = "2:5020/4";
    four.subject = "FOURPW";
    four.lines = {"+RU.A"};
    node.send(four);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(forward_records(node), (Lines{"RU.A +2:5020/1.1 2:5020/2.0 ", "RU.B +2:5020/1.1 2:5020/2.0 "}));
    const auto out = node.answers();
    // The answer to the point, the message to the uplink, then the answer to link 4. The point's
    // names all go to one uplink, so its answer comes before the forward, unlike the test above.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(rows(out[0]), (Lines{"RU.A request forwarded to 2:5020/2.0", "RU.B request forwarded to 2:5020/2.0",
                                   "RU.C forward limit reached"}));
    // The point of the receiver is carried by this kludge, not by INTL.
    EXPECT_TRUE(out[0].has("\x01TOPT 1"));
    EXPECT_EQ(out[1].to, "Allfix");
    EXPECT_EQ(rows(out[2]), Lines{"RU.A forward disabled"});
}

TEST(AreafixForwards, UnixTimeCountsDaysFrom1970) {
    // 1980 begins 3652 days after 1970: ten years of 365 days and the leap days of 1972 and 1976,
    // times 86400 seconds.
    EXPECT_EQ(unix_time_of(1980, 1, 1, 0, 0, 0), 315532800);
    EXPECT_EQ(unix_time_of(2001, 1, 1, 12, 0, 0) - unix_time_of(2000, 12, 31, 12, 0, 0), 86400);
    // 2024 has a 29 February between the two dates, 2023 below has not.
    EXPECT_EQ(unix_time_of(2024, 3, 1, 0, 0, 0) - unix_time_of(2024, 2, 28, 0, 0, 0), 2 * 86400);
    EXPECT_EQ(unix_time_of(2023, 3, 1, 0, 0, 0) - unix_time_of(2023, 2, 28, 0, 0, 0), 86400);
    // A year before 1980, month 13, day 32 and hour 25 each give -1.
    for (auto bad : {unix_time_of(1979, 12, 31, 0, 0, 0), unix_time_of(2000, 13, 1, 0, 0, 0),
                     unix_time_of(2000, 1, 32, 0, 0, 0), unix_time_of(2000, 1, 1, 25, 0, 0)})
        EXPECT_EQ(bad, -1);
}

}  // namespace
}  // namespace tessera::areafix_test
