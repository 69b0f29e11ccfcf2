// NODE, FECHOAREA, ANNOUNCE, UPLINK_FORWARD, UPLINK_CREATEFECHO_FLAGS, the
// description directory, forwards.dat and hatchit.dat.
#include "common/link_flags.h"
#include "tests/core/core_test_support.h"

namespace tessera::core_test {
namespace {

// Shared start for the area tests: the main address 3:51/1 and eight nodes. Links without a NODE
// record are skipped, so an address used in a LINKS line has to be listed here; 3:51/99 is left
// out and serves as the unknown one.
const char* kNodes =
    "CORE_ADDRESS 3:51/1\n"
    "NODE 3:51/7 secret\n"
    "NODE 3:51/8\nNODE 3:51/9\nNODE 3:51/9.1\nNODE 3:52/1\nNODE 3:50/9\nNODE 3:51/7.1\nNODE 3:51/2\n";

// Writes a link as its mode, its pause mark and its full address. "&-3:52/1.0" is thus a paused
// link in mode "&", with the point shown even when it is 0.
std::vector<std::string> links_of(const FileEchoRecord& f) {
    std::vector<std::string> out;
    for (const auto& l : f.links) out.push_back(std::string(1, l.mode) + valid_mark(l.address.valid) + address_to_text(l.address));
    return out;
}

TEST(Nodes, WordsOfALinkLine) {
    Node node;
    // Words after the address are told apart by their first character: "+" for flags, "%" for
    // groups, "&" for the route, a quote for the sysop name. A plain word is the password, and the
    // last one wins, so "first" gives way to "second".
    node.parse("NODE_DEFAULTROUTE D\nNODE_DEFAULTFLAGS +L20 +H\n"
               "NODE 3:51/7 first %abc +R &C second \"John Q. Sysop\"\n"
               "NODE 3:51/8@FidoNet pw &\n"
               "NODE abc +R\n"
               "NODE 3:51/9 +P %ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 \"Open quote\n");
    const auto& links = node.config.links;
    // Four NODE lines give three links, because "abc" is no address.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(address_to_text(links[0].address), "3:51/7.0");
    EXPECT_EQ(links[0].password, "SECOND");
    EXPECT_EQ(links[0].groups, "ABC");
    EXPECT_EQ(links[0].flags.may_replace, 1);
    EXPECT_EQ(links[0].flags.level, 20u);  // from the defaults
    EXPECT_EQ(links[0].route, 'C');
    // Quoted text keeps its case, while passwords, groups and domains are upper-cased.
    EXPECT_EQ(links[0].sysop, "John Q. Sysop");

    EXPECT_EQ(links[1].address.domain, "FIDONET");
    EXPECT_EQ(links[1].password, "PW");
    EXPECT_EQ(links[1].route, 'D');  // a lone "&" is ignored
    EXPECT_EQ(links[1].sysop, "SysOp");
    // This line has no flags of its own, so +H comes from NODE_DEFAULTFLAGS.
    EXPECT_EQ(links[1].flags.reply_hold, 1);

    // Thirty characters follow the "%", and the 26 letters remain.
    EXPECT_EQ(links[2].groups, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(links[2].flags.passive, 1);
    // Flags on the line add to the defaults instead of replacing them: +P is set and level 20
    // stays.
    EXPECT_EQ(links[2].flags.level, 20u);
    // A quote that is never closed takes the rest of the line.
    EXPECT_EQ(links[2].sysop, "Open quote");

    // The number matches the two links made before the bad line. With a bad line at the very start
    // it is 0, as the next test shows.
    EXPECT_TRUE(node.logged("!Error from NODE #2"));
    EXPECT_TRUE(node.logged("DCORE.DLL: 3 parsed."));
}

// Two lines for the same address are both stored, and the lookup returns the first. Its password
// is searched for in the log both as typed and upper-cased, since either form would reveal it.
TEST(Nodes, FirstBadLineCountsZeroAndPasswordsStayOutOfTheLog) {
    Node node;
    node.parse("NODE abc +R\nNODE 3:51/7 Sekret +LX\nNODE 3:51/7 Other\n");
    EXPECT_TRUE(node.logged("!Error from NODE #0"));
    // The "X" in +LX is no number, so the level falls back to 0 and the link is still made.
    EXPECT_TRUE(node.logged("!+L not correctly defined, default loaded [0] ..."));
    ASSERT_EQ(node.config.links.size(), 2u);
    EXPECT_EQ(find_link(make_address(3, 51, 7, 0), node.config.links)->password, "SEKRET");
    const std::string log = node.log_text();
    EXPECT_EQ(log.find("SEKRET"), std::string::npos);
    EXPECT_EQ(log.find("Sekret"), std::string::npos);
    EXPECT_EQ(log.find("OTHER"), std::string::npos);
}

TEST(FileEchoes, LinkTokensModesPausesAndRelativeNotation) {
    Node node;
    // Each token fills its missing parts from the one before it. After 3:51/7, "8" is 3:51/8,
    // "*-9" is 3:51/9 paused in mode "*", "+.1" is 3:51/9.1 and "-52/1" is 3:52/1 paused. A token
    // without a mode sign gets "&".
    node.parse(std::string(kNodes) +
               "FECHOAREA test.one\n"
               "LINKS 3:51/7 8 *-9 +.1 -52/1\n"
               "FECHOAREA TEST.TWO\n"
               "LINKS 2 &-7\n"
               "LINKS 8\n", false);
    ASSERT_EQ(node.config.fileechos.size(), 2u);
    // In link order: 3:52/1 has the number 234, 3:51/7 242.
    const std::vector<std::string> one = {"&-3:52/1.0", "&3:51/7.0", "&3:51/8.0", "*-3:51/9.0", "+3:51/9.1"};
    EXPECT_EQ(node.config.fileechos[0].name, "TEST.ONE");
    EXPECT_EQ(links_of(node.config.fileechos[0]), one);
    // The first token of a block is relative to the main address, later lines to the last token.
    const std::vector<std::string> two = {"&3:51/2.0", "&-3:51/7.0", "&3:51/8.0"};
    // The second LINKS line extends the block's list, and its "8" continues from 3:51/7 to give
    // 3:51/8.
    EXPECT_EQ(links_of(node.config.fileechos[1]), two);
    EXPECT_TRUE(node.logged("DParsing TEST.ONE"));
    EXPECT_TRUE(node.logged("DCORE.DLL: 2 parsed."));
}

TEST(FileEchoes, LinkOrderAndDuplicates) {
    Node node;
    // Five tokens name three different links. The second 3:50/9 carries a "+", yet the expected
    // mode is "&", so the first mention wins. The stored order is that of the link numbers, not of
    // the line.
    node.parse(std::string(kNodes) + "FECHOAREA ORDER\nLINKS 3:51/7 3:50/9 3:51/7.1 3:51/7 +3:50/9\n", false);
    ASSERT_EQ(node.config.fileechos.size(), 1u);
    const std::vector<std::string> expected = {"&3:50/9.0", "&3:51/7.0", "&3:51/7.1"};
    EXPECT_EQ(links_of(node.config.fileechos[0]), expected);
}

TEST(FileEchoes, BadAndUnknownLinksAreLoggedAndSkipped) {
    Node node;
    // "x/y" cannot be read, while 99 is a well-formed 3:51/99 that no NODE line declares. The
    // final 8 still resolves to 3:51/8, so the skipped tokens do not spoil the net for the ones
    // after them.
    node.parse(std::string(kNodes) + "FECHOAREA AREA\nLINKS 3:51/7 x/y 99 8\n", false);
    EXPECT_TRUE(node.logged("!Syntax error: X/Y"));
    // The address part of this message is empty; the refused text appears only in the syntax error
    // before it.
    EXPECT_TRUE(node.logged("!CORE.DLL: Address of link:  is bad (AREA)"));
    EXPECT_TRUE(node.logged("!CORE.DLL: Link 3:51/99 not found in Node records, skipped!"));
    const std::vector<std::string> expected = {"&3:51/7.0", "&3:51/8.0"};
    EXPECT_EQ(links_of(node.config.fileechos.at(0)), expected);
}

TEST(FileEchoes, BlockLines) {
    Node node;
    // A regular file stands where PATH wants a directory, so "blocker/sub" cannot be created.
    node.write("blocker", "x");
    node.parse(std::string(kNodes) +
               "NODE_DEFAULTGROUPS q\n"
               "FECHOAREA\n"
               "DESC lost with the nameless block\n"
               "FECHOAREA FIRST\n"
               "DESC \"Quoted text\"\n"
               "PATH Files/First/\n"
               "FLAGS -p3:51/9 -v\n"
               "GROUP\n"
               "UNKNOWN line\n"
               "FECHOAREA DROPPED\n"
               "PATH blocker/sub\n"
               "LINKS 3:51/7\n"
               "FECHOAREA LAST\n"
               "DESC plain description\n"
               "DESC later one wins\n"
               "GROUP abc\n", false);
    EXPECT_TRUE(node.logged("!CORE.DLL: FECHOAREA name is missed, area skipped!"));
    EXPECT_TRUE(node.logged("!CORE.DLL: Unknown group, default loaded ..."));
    EXPECT_TRUE(node.logged("!CORE.DLL: Unable create directory: PATH blocker/sub"));
    // Four FECHOAREA lines leave two areas. The nameless one is skipped, and DROPPED is lost as a
    // whole because of its PATH, although its LINKS line is valid.
    ASSERT_EQ(node.config.fileechos.size(), 2u);
    const auto& first = node.config.fileechos[0];
    EXPECT_EQ(first.name, "FIRST");
    EXPECT_EQ(first.description, "Quoted text");
    // A relative PATH is placed under the configuration directory, loses its trailing slash, keeps
    // its case and is created on the spot.
    EXPECT_EQ(first.path, node.dir + "/Files/First");
    EXPECT_TRUE(std::filesystem::is_directory(first.path));
    EXPECT_EQ(address_to_text(first.flags.hatch_address), "3:51/9.0");
    EXPECT_EQ(first.flags.invisible, 1);
    // An empty GROUP takes the value of NODE_DEFAULTGROUPS, here "q" in upper case.
    EXPECT_EQ(first.group, "Q");
    const auto& last = node.config.fileechos[1];
    EXPECT_EQ(last.name, "LAST");
    // Unquoted text may hold several words, and a later DESC replaces the earlier one.
    EXPECT_EQ(last.description, "later one wins");
    EXPECT_EQ(last.group, "ABC");
    EXPECT_EQ(address_to_text(last.flags.hatch_address), "3:51/1.0");  // the main address
    EXPECT_TRUE(node.logged("DCORE.DLL: 2 parsed."));
}

// With neither a value nor NODE_DEFAULTGROUPS, the group ends up as "Z".
TEST(FileEchoes, GroupWithoutDefaultIsZ) {
    Node node;
    node.parse("FECHOAREA A\nGROUP\n");
    EXPECT_EQ(node.config.fileechos.at(0).group, "Z");
}

// When made is false only the parsed count and the messages are compared, so the other fields stay
// empty. The path uses a placeholder because the directory is known only once the Node exists.
struct AnnounceCase {
    std::string line;
    bool made;
    uint8_t format;
    char cls;
    std::string path;  // %DIR% for the configuration directory
    std::string mask;
    std::string destination;
    std::vector<std::string> messages;
};

// The first character picks the base format, the second the class, and the rest is the path:
// "SEmail/Files" is format 2, class E, path mail/Files. A sender address must follow; a missing
// mask becomes "*" and a missing destination stays empty.
TEST(Announcements, Lines) {
    // A second character that is no class gives class E, but its place in the path differs: after
    // "F" it is kept, as in /var/fido/netmail, while "#Xpath" loses its X and gives "path".
    const std::vector<AnnounceCase> cases = {
        {"ANNOUNCE SEmail/Files 2:5020/1 ab", true, 2, 'E', "%DIR%/mail/Files", "AB", "", {}},
        {"ANNOUNCE jn/var/jam/net 2:5020/1 * 2:5020/9", true, 3, 'N', "/var/jam/net", "*", "2:5020/9.0", {}},
        {"ANNOUNCE $L/sq 2:5020/1", true, 2, 'L', "/sq", "*", "", {}},
        {"ANNOUNCE #Xpath 2:5020/1", true, 3, 'E', "%DIR%/path", "*", "", {}},
        {"ANNOUNCE %E/t 2:5020/1", true, 0, 'E', "/t", "*", "", {}},
        {"ANNOUNCE &E/u 2:5020/1", true, 4, 'E', "/u", "*", "", {}},
        {"ANNOUNCE QE/q 2:5020/1", true, 0, 'E', "/q", "*", "", {}},
        {"ANNOUNCE F/var/fido/netmail 2:5020/1", true, 1, 'E', "/var/fido/netmail", "*", "",
         {"!Type of base is bad. Valid only [E]chomail, [L]ocal, [N]etmail! Use [E]chomail."}},
        {"ANNOUNCE FC:\\FIDO\\NETMAIL 2:5020/1", true, 1, 'E', "%DIR%/C:\\FIDO\\NETMAIL", "*", "",
         {"!Type of base is bad. Valid only [E]chomail, [L]ocal, [N]etmail! Use [E]chomail."}},
        {"ANNOUNCE FE/x nowhere", false, 0, 0, "", "", "",
         {"?CORE.DLL: NOWHERE", "!CORE.DLL: From Address in ANNOUNCE is bad, area skipped!"}},
        {"ANNOUNCE FE/x", false, 0, 0, "", "", "",
         {"?CORE.DLL: ", "!CORE.DLL: From Address in ANNOUNCE is bad, area skipped!"}},
        {"ANNOUNCE FE/x 2:5020/1 * bad", false, 0, 0, "", "", "",
         {"?CORE.DLL: BAD", "!CORE.DLL: Destination Address in ANNOUNCE is bad, area skipped!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Node node;
        node.parse(c.line + "\n");
        ASSERT_EQ(node.config.announcements.size(), c.made ? 1u : 0u);
        EXPECT_TRUE(node.logged(std::string("DCORE.DLL: ") + (c.made ? "1" : "0") + " parsed."));
        // Listed messages must be present; further ones are not ruled out.
        for (const auto& m : c.messages) EXPECT_TRUE(node.logged(m)) << m;
        // A refused line leaves no entry to index.
        if (!c.made) continue;
        const auto& a = node.config.announcements[0];
        std::string path = c.path;
        // The 5 is the length of "%DIR%".
        if (auto at = path.find("%DIR%"); at != std::string::npos) path.replace(at, 5, node.dir);
        EXPECT_EQ(a.base_format, c.format);
        EXPECT_EQ(a.base_class, c.cls);
        EXPECT_EQ(a.base_path, path);
        EXPECT_EQ(a.area_mask, c.mask);
        EXPECT_EQ(address_to_text(a.from), "2:5020/1.0");
        EXPECT_EQ(address_to_text(a.destination), c.destination);
    }
}

TEST(UplinkForwards, AreasFromWordsAndFiles) {
    Node node;
    // In a list file the first word is the area and the rest, trimmed, its description. FILES.C
    // has no text and gets "<no description>".
    node.write("lists/offer.lst", "files.b   Second file list  \n\nFILES.A from the file\nFILES.C\n");
    // The second line repeats an uplink, the third names an address with no NODE line and the
    // fourth has no robot, so none of them adds an entry. The domain in the last line sets it
    // apart from the first. The list file that does not exist adds no areas and does not stop the
    // line.
    node.parse("NODE 3:51/1\n"
               "UPLINK_FORWARD 3:51/1 -T30 ALLFIX FILES.A files.b @lists/offer.lst @missing.lst\n"
               "UPLINK_FORWARD 3:51/1 -T30 FILEFIX FILES.A\n"
               "UPLINK_FORWARD 3:51/5 ALLFIX FILES.A\n"
               "UPLINK_FORWARD 3:51/1\n"
               "UPLINK_FORWARD 3:51/1@fido allfix\n");
    // This count is of lines read, not of entries kept: five lines, two entries.
    EXPECT_TRUE(node.logged("DCORE.DLL: 5 parsed."));
    ASSERT_EQ(node.config.uplink_forwards.size(), 2u);
    const auto& u = node.config.uplink_forwards[0];
    EXPECT_EQ(address_to_text(u.uplink), "3:51/1.0");
    EXPECT_EQ(u.robot, "ALLFIX");
    EXPECT_EQ(u.flags.expire_days, 30u);
    ASSERT_EQ(u.areas.size(), 3u);
    EXPECT_EQ(u.areas[0].name, "FILES.A");
    EXPECT_EQ(u.areas[0].description, "Description not avaiable");
    EXPECT_EQ(u.areas[1].name, "FILES.B");
    // FILES.B stands on the line and again in the file with a description. The first mention wins,
    // so the default text stays; its spelling has to match exactly.
    EXPECT_EQ(u.areas[1].description, "Description not avaiable");
    EXPECT_EQ(u.areas[2].name, "FILES.C");
    EXPECT_EQ(u.areas[2].description, "<no description>");
    EXPECT_EQ(node.config.uplink_forwards[1].uplink.domain, "FIDO");
    EXPECT_TRUE(node.config.uplink_forwards[1].areas.empty());
}

TEST(CreateTemplates, Lines) {
    Node node;
    // After the uplink and the group letter, a "$" word gives the path, and flags and links may
    // follow in either order: the second template has its -v after the link.
    node.parse("CORE_ADDRESS 3:51/1\n"
               "DIRECTORY_FILEECHO echoes\n"
               "UPLINK_CREATEFECHO_FLAGS 3:51/1 a $New/Dir/ -P3:51/9 -0 3:51/7 8 *-9 -10 +.1 x/y\n"
               "UPLINK_CREATEFECHO_FLAGS 3:51/2 b hatch 3:51/7 -v\n"
               "UPLINK_CREATEFECHO_FLAGS bad b\n");
    // The line with the bad uplink is counted here although it makes no template.
    EXPECT_TRUE(node.logged("DCORE.DLL: 3 parsed."));
    ASSERT_EQ(node.config.create_templates.size(), 2u);
    const auto& t = node.config.create_templates[0];
    EXPECT_EQ(address_to_text(t.uplink), "3:51/1.0");
    EXPECT_EQ(t.group, 'A');
    EXPECT_EQ(t.path, node.dir + "/New/Dir");
    ASSERT_TRUE(t.flags.has_value());
    // Writing the flags back as text shows the hatch address completed with point 0.
    EXPECT_EQ(fileecho_flags_text(*t.flags), "-P3:51/9.0 -0");
    std::vector<std::string> links;
    for (const auto& l : t.links) links.push_back(std::string(1, l.mode) + valid_mark(l.address.valid) + address_to_text(l.address));
    // "-10" is not paused here; "*-9" is.
    const std::vector<std::string> expected = {"&3:51/7.0", "&3:51/8.0", "*-3:51/9.0", "&3:51/10.0", "+3:51/10.1"};
    EXPECT_EQ(links, expected);

    const auto& u = node.config.create_templates[1];
    // Without a "$" word the path comes from DIRECTORY_FILEECHO.
    EXPECT_EQ(u.path, node.dir + "/echoes");
    ASSERT_TRUE(u.flags.has_value());
    EXPECT_EQ(u.flags->invisible, 1);
    ASSERT_EQ(u.links.size(), 1u);
    EXPECT_EQ(address_to_text(u.links[0].address), "3:51/7.0");
}

TEST(Descriptions, FilesOfTheDirectory) {
    Node node;
    // A comma also ends the name, and this form differs from the blank-separated one: the text
    // stops at the next comma and is upper-cased, giving "ARCHIVERS". With a blank, "Second area"
    // keeps its case and loses its outer spaces. A semicolon followed by a space marks a comment,
    // but ";comment" is taken as a name.
    node.write("desc/a.lst", "FILES.A,Archivers, mostly\n; comment\n;comment here\n\nfiles.b   Second area  \n");
    // The second entry for files.a is dropped, which relies on a.lst being read before b.lst.
    node.write("desc/b.lst", "files.a later loses\nfiles.c,\n");
    // Neither the dot file nor the subdirectory below contributes an entry.
    node.write("desc/.hidden", "HIDDEN.AREA x\n");
    std::filesystem::create_directories(node.dir + "/desc/subdir");
    node.parse("DIRECTORY_FECHOAREA_DESC desc\n");
    const auto& items = node.config.fileecho_descriptions;
    ASSERT_EQ(items.size(), 4u);
    // Entries are sorted by name, and ";" comes before the letters in ASCII.
    EXPECT_EQ(items[0].name, ";COMMENT");
    EXPECT_EQ(items[0].description, "here");
    EXPECT_EQ(items[1].name, "FILES.A");
    EXPECT_EQ(items[1].description, "ARCHIVERS");
    EXPECT_EQ(items[2].name, "FILES.B");
    EXPECT_EQ(items[2].description, "Second area");
    EXPECT_EQ(items[3].name, "FILES.C");
    EXPECT_EQ(items[3].description, "<no description>");
    EXPECT_TRUE(node.logged("DCORE.DLL: 4 parsed."));
    // The lookup ignores case, and its second argument is returned when the name is absent.
    EXPECT_EQ(description_of("files.b", "none", node.config.fileecho_descriptions), "Second area");
    EXPECT_EQ(description_of("FILES.Z", "none", node.config.fileecho_descriptions), "none");
}

TEST(DataFiles, ForwardsAndHatchList) {
    Node node;
    // The columns are time, area, link with its mode, uplink and optional flags. The line with
    // three words is too short and is dropped. An unreadable link does not drop its line: B.AREA
    // is kept with a zero address and no mode.
    node.write("forwards.dat",
               "100 ru.example +3:51/7.0 3:50/9.0 -0\r\n"
               "101 RU.EXAMPLE &-3:51/7.0 3:50/9.0 \r\n"   // same area and link: dropped
               "102 A.AREA *3:51/8.0 3:50/9.0\r\n"
               "103 TOO FEW\r\n"
               "104 B.AREA junk 3:50/9.0\r\n");
    // The first word is not stored. Four words are enough, which leaves the last name empty, and
    // "x y z" is too short.
    node.write("hatchit.dat", "x area file.zip 1234ABCD name.tic\nx area2 f2 CRC\nx y z\n");
    node.parse("");
    const auto& f = node.config.forwards;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].area, "A.AREA");
    EXPECT_EQ(f[0].mode, '*');
    EXPECT_EQ(f[0].create_flags, "");
    EXPECT_EQ(f[1].area, "B.AREA");
    EXPECT_EQ(f[1].link.zone, 0);
    EXPECT_EQ(f[1].mode, 0);
    EXPECT_EQ(f[2].area, "RU.EXAMPLE");
    // Time 100 proves that the earlier of the two equal entries survives; they match despite
    // different case, mode and pause mark.
    EXPECT_EQ(f[2].time, "100");
    EXPECT_EQ(address_to_text(f[2].link), "3:51/7.0");
    EXPECT_EQ(address_to_text(f[2].uplink), "3:50/9.0");
    EXPECT_EQ(f[2].create_flags, "-0");
    EXPECT_TRUE(node.logged("*CORE.DLL: Parsing forward's config."));
    // Other tables log lines of the same form, so the count is taken from the message right after
    // the heading. Five lines less the short one give 4.
    EXPECT_EQ(node.after("*CORE.DLL: Parsing forward's config."), "DCORE.DLL: 4 parsed.");  // the duplicate counts

    const auto& h = node.config.hatch_list;
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].area, "AREA");
    EXPECT_EQ(h[0].file, "FILE.ZIP");
    EXPECT_EQ(h[0].crc, "1234ABCD");
    EXPECT_EQ(h[0].tic_name, "NAME.TIC");
    EXPECT_EQ(h[1].tic_name, "");
}

TEST(DataFiles, AbsentFilesGiveEmptyListsSilently) {
    Node node;
    node.parse("");
    EXPECT_TRUE(node.config.forwards.empty());
    EXPECT_TRUE(node.config.hatch_list.empty());
    // An absent file still gets its heading and a count of 0.
    EXPECT_EQ(node.after("*CORE.DLL: Parsing forward's config."), "DCORE.DLL: 0 parsed.");
    EXPECT_EQ(node.after("*CORE.DLL: Parsing hatch's config."), "DCORE.DLL: 0 parsed.");
}

TEST(Dispose, FreesInOrderAndLogs) {
    Node node;
    // Fills the forwards table too, so that disposal has entries to free there.
    node.write("forwards.dat", "1 A +3:51/7 3:51/1\n");
    node.parse(std::string(kNodes) + "FECHOAREA A\nLINKS 3:51/7\n", false);
    // Parsing has already logged a lot; remembering the count lets the checks below look only at
    // what disposal adds.
    const size_t before = node.messages().size();
    core::dispose_config(node.config, node.log);
    EXPECT_TRUE(node.config.links.empty());
    EXPECT_TRUE(node.config.fileechos.empty());
    EXPECT_TRUE(node.config.forwards.empty());
    EXPECT_TRUE(node.config.addresses.empty());
    EXPECT_EQ(node.config.config_dir, "");
    const auto all = node.messages();
    const std::vector<std::string> tail(all.begin() + static_cast<long>(before), all.end());
    // Two opening lines, 31 lines at indexes 2 to 32, the garbage line and the closing line make
    // 35. Freeing one more table with its own message would shift the fixed indexes below.
    ASSERT_EQ(tail.size(), 35u);
    EXPECT_EQ(tail[0], " ");
    EXPECT_EQ(tail[1], "+CORE.DLL started.");
    EXPECT_EQ(tail[2], "DCORE.DLL: Cleaning memory from: HATCHIT.DAT");
    // The addresses are the last table freed, and the hatch list is the first.
    EXPECT_EQ(tail[32], "DCORE.DLL: Cleaning memory from: CORE_ADDRESS");
    EXPECT_EQ(tail[33], "DCORE.DLL: Cleaning memory from other garbage.");
    EXPECT_EQ(tail[34], "+CORE.DLL stopped.");
}

}  // namespace
}  // namespace tessera::core_test
