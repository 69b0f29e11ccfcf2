// Distribution to links through the built program and the binkd outbound
// plug-in: the double-link check, link modes, where outgoing TICs go, and
// the receive-only mode.
#include "engine_test_util.h"

namespace tessera::engine_test {
namespace {

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Flow files of the outbound, sorted ("139c0004.clo", ...).
std::vector<std::string> flows(const Node& node) {
    std::vector<std::string> found;
    for (const auto& name : names_in(node / "outbound")) {
        if (name.size() == 12 && name[8] == '.' && name.ends_with("lo")) found.push_back(name);
    }
    return found;
}

Node::Settings many_links() {
    Node::Settings s;
    s.extra = "NODE 2:5020/6 SIXPW %A +L10 &H \"Six\"\nNODE 2:5020/7 SEVENPW %A +L10 &H \"Seven\"";
    // 2 sends; 3 is in the Seenby lines; 4 receives only; 5 is paused; 6
    // only sends; 7 is the origin.
    s.links = "LINKS 2:5020/2 3 +4 -5 *6 7";
    return s;
}

TEST(Distribute, OnlyLinksWithoutTheFileThatMayReceiveGetIt) {
    Node node;
    node.configure(many_links());
    Tic tic;
    tic.origin = "2:5020/7";
    tic.seenby = {"2:5020/2", "2:5020/3", "2:5020/1"};
    node.drop("in000001.tic", tic);
    ASSERT_EQ(node.run().code, 0);

    EXPECT_TRUE(node.logged("!Double link (2:5020/3.0)")) << node.log_text();
    EXPECT_TRUE(node.logged("DTrapped: 1 double links")) << "sender and origin are not counted";
    EXPECT_EQ(node.logged_starting("*Send files to "), std::vector<std::string>{"*Send files to 2:5020/4.0 [+]"});
    EXPECT_TRUE(node.logged("I  0001 total export to link(s);"));

    // Link 4 is on crash route: one flow file, the file kept, the TIC killed.
    EXPECT_EQ(flows(node), std::vector<std::string>{"139c0004.clo"});
    const auto lines = flow_lines(node, "139c0004.clo");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], node / "fileecho/test.files/hello.zip");
    ASSERT_TRUE(lines[1].starts_with("^" + node / "outbound/tics/ts")) << lines[1];
    const std::string tic_path = lines[1].substr(1);
    EXPECT_TRUE(tic_path.ends_with(".tic"));

    const auto out = split_lines(read_file(tic_path));
    ASSERT_FALSE(out.empty()) << "the outgoing TIC was written";
    EXPECT_EQ(out[0], "Area TEST.FILES");
    for (const char* line : {"File hello.zip", "From 2:5020/1.0", "To 2:5020/4.0, Four", "Origin 2:5020/7.0",
                             "Seenby 2:5020/4", "Pw FOURPW"})
        EXPECT_TRUE(has_line(out, line)) << line << "\n" << read_file(tic_path);
    // The cleared slots (sender, origin, double link) are no Seenby of ours;
    // 3 and 2 still appear, as the incoming TIC listed them.
    EXPECT_FALSE(has_line(out, "Seenby 2:5020/7"));
    EXPECT_TRUE(has_line(out, "Seenby 2:5020/3"));
}

TEST(Distribute, OutgoingTicsGoWhereTheConfigurationSays) {
    struct Case {
        const char* tics_dir;
        const char* expected;  // relative to the node
    };
    // The same directory as the outbound: the outbound plug-in decides.
    const Case cases[] = {{"outbound", "outbound/tics"}, {"outtics", "outtics"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tics_dir);
        Node node;
        Node::Settings s;
        s.tics_dir = c.tics_dir;
        node.configure(s);
        node.drop("in000001.tic", Tic{});
        ASSERT_EQ(node.run().code, 0);
        const auto tics = names_in(node / c.expected);
        EXPECT_EQ(tics.size(), 2u) << node.log_text();  // links 3 and 4
        for (const auto& name : tics) {
            EXPECT_TRUE(name.starts_with("ts") && name.ends_with(".tic") && name.size() == 12) << name;
        }
        const auto three = flow_lines(node, "139c0003.hlo");
        ASSERT_EQ(three.size(), 2u);
        EXPECT_TRUE(three[1].starts_with("^" + node / c.expected + "/ts")) << three[1];
    }
}

TEST(Distribute, ReceiveOnlyPlacesButQueuesNothing) {
    Node node;
    Node::Settings s;
    s.mailer = "";
    node.configure(s);
    Tic one;
    Tic two;
    two.file = "two.zip";
    node.drop("in000001.tic", one);
    node.drop("in000002.tic", two);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_TRUE(node.logged("!Mailer mode don't give. Switching to receive only mode!"));
    EXPECT_EQ(node.logged_starting("*Receive only mailer mode. Files don't send!").size(), 2u) << node.log_text();
    EXPECT_EQ(names_in(node / "fileecho/test.files"), (std::vector<std::string>{"hello.zip", "two.zip"}));
    EXPECT_EQ(flows(node), std::vector<std::string>{});
    EXPECT_EQ(names_in(node / "outbound/tics"), std::vector<std::string>{});
    EXPECT_TRUE(node.logged("I  0000 total export to link(s);"));
}

TEST(Distribute, OutboundWithoutSpaceIsReceiveOnly) {
    Node node;
    Node::Settings s;
    s.extra = "LIMIT_OUTBOUND 4000000000";
    node.configure(s);
    node.drop("in000001.tic", Tic{});
    ASSERT_EQ(node.run().code, 0);
    EXPECT_TRUE(node.logged("!Error! Too small free space for outbound! Switched to receive-only mode!"));
    EXPECT_TRUE(node.logged("*Receive only mailer mode. Files don't send!")) << node.log_text();
    EXPECT_TRUE(exists(node / "fileecho/test.files/hello.zip"));
    EXPECT_EQ(flows(node), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessera::engine_test
