// The archive and description steps of a toss, run through the built program
// with the real zip and unzip and the example node's compress.cfg.
#include "archive_test_util.h"

namespace tessera::archive_test {
namespace {

// The tab and the blank line at the end are there on purpose: diz_lines below expects a blank for
// the tab and nothing for the empty line.
const std::string diz = "HELLO 1.0 - greets the world\r\n\tfor every node\r\n\r\n";
const std::vector<std::string> diz_lines = {"HELLO 1.0 - greets the world", " for every node"};

class TossArchive : public testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so no test here has to ask for zip
    // and unzip again.
    void SetUp() override {
        if (!have_zip()) GTEST_SKIP() << "zip and unzip are not installed";
    }

    // A node with the sample compress.cfg and `extra` settings.
    void configure(Node& node, const std::string& extra, const std::string& compress = sample_compress_cfg()) {
        Node::Settings s;
        s.extra = extra;
        node.configure(s);
        write_file(node / "compress.cfg", compress);
    }

    static std::string placed(const Node& node, const std::string& file) {
        return node / ("fileecho/test.files/" + file);
    }

    // Nothing of the archiver runs is left in DIRECTORY_TEMP.
    static void expect_temp_empty(const Node& node) {
        EXPECT_EQ(files_below(node / "temp"), std::vector<std::string>{});
    }
};

TEST_F(TossArchive, ZipGetsFilesCommentAndItsDescriptionInFilesBbs) {
    Node node;
    configure(node, archive_settings(node));
    // HELLO.ZIP differs from the placed hello.zip in case and has a blank line before its last
    // continuation, so the whole block must go. The last line has no end and must get one before
    // the new entry follows.
    write_file(node / "fileecho/test.files/files.bbs",
               "OTHER.ZIP    First other file\r\n"
               "               its second line\r\n"
               "HELLO.ZIP    Old description\r\n"
               "               old continuation\r\n"
               "\r\n"
               "               after a blank line\r\n"
               "NEXT.ZIP     Next file\r\n"
               "               next continuation\r\n"
               "LAST.ZIP     On the last line");
    Tic tic;
    tic.content = zip_of({{"FILE_ID.DIZ", diz}, {"hello.txt", "hello world\n"}});
    // An empty result means that the archive could not be built. Stopping here keeps that from
    // looking like a failure of the toss.
    ASSERT_FALSE(tic.content.empty());
    node.drop("in000001.tic", tic);

    const RunResult run = node.run();
    ASSERT_EQ(run.code, 0) << run.console;
    const std::string path = placed(node, "hello.zip");
    // Two of the four names came with the file, FILE_ID.DIZ and hello.txt. BANNER.TXT and
    // RULES.TXT were added by the toss.
    EXPECT_EQ(names_in_zip(path),
              (std::vector<std::string>{"BANNER.TXT", "FILE_ID.DIZ", "RULES.TXT", "hello.txt"})) << node.log_text();
    EXPECT_NE(zip_comment(path).find("Tossed by 2:5020/1\nMoscow"), std::string::npos) << zip_comment(path);
    for (const char* line : {"*Archive Type: ZIP", "*Add file(s) to archive", "*Add comment to archive",
                             "*Get force description", "*Writing description ..."})
        EXPECT_TRUE(node.logged(line)) << line << "\n" << node.log_text();

    // The new entry stands at the end, not where the old one was. Its second line begins with 16
    // blanks: 15 of the indent and one that was the tab.
    EXPECT_EQ(read_file(node / "fileecho/test.files/files.bbs"),
              "OTHER.ZIP    First other file\r\n"
              "               its second line\r\n"
              "NEXT.ZIP     Next file\r\n"
              "               next continuation\r\n"
              "LAST.ZIP     On the last line\r\n"
              "hello.zip    HELLO 1.0 - greets the world\r\n"
              "                for every node\r\n");

    // The links get the changed archive: its CRC and size, the description
    // from FILE_ID.DIZ, the short description as it came.
    const std::string changed = read_file(path);
    // One TIC for each of the two links. CRC and size are compared with the file as it lies in the
    // area now, so they must be taken after the archiver has changed it.
    const auto tics = outgoing_tics(node);
    ASSERT_EQ(tics.size(), 2u) << node.log_text();
    for (const auto& out : tics) {
        EXPECT_TRUE(has_line(out, "Crc " + crc_of(changed)));
        EXPECT_TRUE(has_line(out, "Size " + std::to_string(changed.size())));
        EXPECT_EQ(values_of(out, "LDesc"), diz_lines);
        EXPECT_EQ(values_of(out, "Desc"), std::vector<std::string>{"A file for the test"});
    }
    expect_temp_empty(node);

    // The dupebase keeps the CRC the file arrived with: the same archive
    // sent again is a duplicate.
    node.drop("in000002.tic", tic);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_TRUE(node.logged("!Duplicate file hello.zip. Tic moved to DIRECTORY_DUPE.")) << node.log_text();
    EXPECT_EQ(read_file(path), changed);
}

TEST_F(TossArchive, ResentFileKeepsOneEntry) {
    Node node;
    // A position of 31 puts 32 blanks in front of a continuation line, which indent below repeats.
    configure(node, "FILESBBS files.bbs descript.ion\nFILESBBS_DUPEKILL\nFILESBBS_LONGDESCPOS 31\n");
    for (int round = 0; round < 3; ++round) {
        Tic tic;
        // The content changes with the round, so that hello.zip has a new CRC each time and is not
        // turned away as a duplicate.
        tic.content = "version " + std::to_string(round);
        tic.extra = {"LDesc Version " + std::to_string(round), "LDesc second line", "LDesc third line"};
        node.drop("in00000" + std::to_string(round) + ".tic", tic);
        Tic other;
        other.file = "other" + std::to_string(round) + ".zip";
        node.drop("ot00000" + std::to_string(round) + ".tic", other);
        ASSERT_EQ(node.run().code, 0) << node.log_text();
    }
    const std::string indent(32, ' ');
    for (const char* name : {"files.bbs", "descript.ion"}) {
        const std::string text = read_file(node / ("fileecho/test.files/" + std::string(name)));
        // Three lines for the one entry of hello.zip that is left and one for each of the three
        // other files, so 6. An entry left over from an earlier round would raise the count.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 3) << text;
        EXPECT_NE(text.find("hello.zip    Version 2\r\n" + indent + "second line\r\n" + indent + "third line\r\n"),
                  std::string::npos) << text;
        EXPECT_EQ(text.find("Version 1"), std::string::npos) << text;
        for (int round = 0; round < 3; ++round)
            EXPECT_NE(text.find("other" + std::to_string(round) + ".zip   A file for the test\r\n"), std::string::npos)
                << text;
    }
}

TEST_F(TossArchive, HostileFileNamesRunNothingButTheArchiver) {
    // Names that a shell would take as commands: each would make a file
    // "canary" three levels up from where the archiver runs, in DIRECTORY_TEMP.
    const std::string up = "cd${IFS}..;cd${IFS}..;cd${IFS}..;touch${IFS}canary";
    const std::vector<std::string> names = {
        "a;" + up + ";b.zip", "$(" + up + ").zip", "`" + up + "`.zip", "x&&" + up + "||.zip", "-rf.zip",
        "--help.zip", "'q'.zip", "\"dq\".zip", "-.zip",
    };
    Node node;
    // The archiver notes every argument it is given, then runs zip.
    write_file(node / "note.sh", "for a; do printf '%s\\n' \"$a\" >>\"" + node.dir() + "/args.txt\"; done\nexec \"$@\"\n");
    std::string compress = sample_compress_cfg();
    for (const char* word : {"ADD zip", "COMMENT_ADD zip", "EXTRACT unzip"}) {
        // The insertion turns "ADD zip" into "ADD sh .../note.sh zip". "ADD zip" is also the tail
        // of "COMMENT_ADD zip", so the sample must have its ADD line first. Otherwise the comment
        // line would be changed here and no longer be found in the next step.
        const size_t at = compress.find(word);
        ASSERT_NE(at, std::string::npos);
        compress.insert(compress.find(' ', at) + 1, "sh " + node / "note.sh ");
    }
    configure(node, archive_settings(node), compress);
    std::vector<Tic> tics;
    for (size_t i = 0; i < names.size(); ++i) {
        Tic tic;
        tic.file = names[i];
        tic.content = zip_of({{"FILE_ID.DIZ", "Description " + std::to_string(i) + "\r\n"}, {"a.txt", names[i]}});
        // Starting at 100000 keeps the numbers in the TIC names at the same width.
        node.drop("hn" + std::to_string(100000 + i) + ".tic", tic);
        tics.push_back(tic);
    }
    ASSERT_EQ(node.run().code, 0);

    const std::string log = node.log_text();
    const std::string files_bbs = read_file(node / "fileecho/test.files/files.bbs");
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = placed(node, names[i]);
        ASSERT_TRUE(exists(path)) << names[i] << "\n" << log;
        // The full list of members shows that the archiver really ran for this name. A file placed
        // without being changed would lack BANNER.TXT and RULES.TXT.
        EXPECT_EQ(names_in_zip(path), (std::vector<std::string>{"BANNER.TXT", "FILE_ID.DIZ", "RULES.TXT", "a.txt"}))
            << names[i];
        EXPECT_NE(files_bbs.find("Description " + std::to_string(i) + "\r\n"), std::string::npos) << names[i];
    }
    // No command was injected, and no name reached a command line.
    for (const auto& file : files_below(node.dir())) EXPECT_NE(fs::path(file).filename(), "canary") << file;
    const auto args = split_lines(read_file(node / "args.txt"));
    // With an empty args.txt the loop below would check nothing and still pass.
    ASSERT_FALSE(args.empty());
    for (const auto& arg : args) {
        // Not even a part of an argument may be one of the names, so the archiver has to be given
        // a path that does not contain the name from the TIC.
        for (const auto& name : names) EXPECT_EQ(arg.find(name), std::string::npos) << arg;
        EXPECT_EQ(arg.find("canary"), std::string::npos) << arg;
    }
    expect_temp_empty(node);
}

TEST_F(TossArchive, DescriptionFromTheArchiveStaysInsideTemp) {
    Node node;
    // The link in link.zip points at this file. Its text must turn up neither in files.bbs nor in
    // a TIC for the links.
    write_file(node / "secret.txt", "SECRET of the node\r\n");
    configure(node, "TOSS_FORCEDESC\nTOSS_FILESDESC *.DIZ\nFILESBBS files.bbs\n");
    struct Case {
        std::string file;
        std::vector<ZipEntry> entries;
    };
    // The true in the last entry makes it a link whose content is the target. The first two have
    // paths that lead out of the directory they are unpacked in.
    const std::vector<Case> cases = {
        {"climb.zip", {{"../../../../CLIMB.DIZ", "Climbed\r\n"}, {"../../../../outside.txt", "x"}}},
        {"abs.zip", {{"/tmp/tessera-abs-FILE_ID.DIZ", "Absolute\r\n"}}},
        // A link in the archive is never followed: the TIC's description stays.
        {"link.zip", {{"FILE_ID.DIZ", "../../../../secret.txt", true}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Tic tic;
        tic.file = cases[i].file;
        tic.content = stored_zip(cases[i].entries);
        node.drop("dz" + std::to_string(100000 + i) + ".tic", tic);
    }
    ASSERT_EQ(node.run().code, 0);
    const std::string files_bbs = read_file(node / "fileecho/test.files/files.bbs");
    // Climb and abs still get their descriptions, so their DIZ files are unpacked and read without
    // the path they carry. For link.zip the description of the TIC is used.
    for (const char* entry : {"climb.zip    Climbed\r\n", "abs.zip      Absolute\r\n", "link.zip     A file for the test\r\n"})
        EXPECT_NE(files_bbs.find(entry), std::string::npos) << entry << files_bbs << node.log_text();
    EXPECT_EQ(std::count(files_bbs.begin(), files_bbs.end(), '\n'), 3) << files_bbs;
    EXPECT_EQ(files_bbs.find("SECRET"), std::string::npos);
    // Exactly one description could not be opened, that of the link. Only the start of the line is
    // compared, as the rest of the path is not fixed here.
    EXPECT_EQ(node.logged_starting("!Unable open " + node / "temp/delme.ffx/archive-").size(), 1u) << node.log_text();
    for (const auto& out : outgoing_tics(node))
        for (const auto& line : out) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    EXPECT_FALSE(exists("/tmp/tessera-abs-FILE_ID.DIZ"));
    EXPECT_FALSE(exists(node / "../outside.txt"));
    EXPECT_FALSE(exists(node / "../CLIMB.DIZ"));
    // Collects leftovers inside the node as well: a path cut short on the way up could have ended
    // in another of its directories.
    std::vector<std::string> outside;
    for (const auto& file : files_below(node.dir()))
        if (file.find("outside") != std::string::npos || file.find("DIZ") != std::string::npos) outside.push_back(file);
    EXPECT_EQ(outside, std::vector<std::string>{});
    expect_temp_empty(node);
}

TEST_F(TossArchive, ArchiveThatCannotBeChangedIsPlacedUnchanged) {
    struct Case {
        std::string name;
        std::string compress;    // empty: the sample
        std::string content;     // empty: a sound ZIP
        std::vector<std::string> logged;
    };
    const std::string sound = zip_of({{"FILE_ID.DIZ", diz}, {"hello.txt", "hello"}});
    ASSERT_FALSE(sound.empty());
    // Half of the sound archive still begins with the signature, so it is identified as a ZIP and
    // fails only when it is to be changed. In the last case the single archiver is dropped while
    // the configuration is read, so the list is empty and no type can be found.
    const std::vector<Case> cases = {
        {"truncated", "", sound.substr(0, sound.size() / 2), {"*Archive Type: ZIP", "!Archive "}},
        {"failing", "ARCHIVER ZIP\nIDENT 0,504B0304\nADD false @A@ @F@\n",
         "", {"*Archive Type: ZIP", "!Archiver false ended with code 1", "!Archive "}},
        {"hanging", "ARCHIVER ZIP\nIDENT 0,504B0304\nADD sh NODE/hang.sh @A@ @F@\nTIME_LIMIT 1\n", "",
         {"!Archiver sh killed after its time limit of 1 second(s)", "!Archive "}},
        {"missing", "ARCHIVER ZIP\nIDENT 0,504B0304\nADD no-such-zip-tessera @A@ @F@\n", "",
         {"!CORE.DLL: Unable find program no-such-zip-tessera of archiver ZIP, archiver skipped",
          "*Archive Type: ERROR.ARCHIVES IS NIL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        write_file(node / "hang.sh", "sleep 60\n");
        std::string compress = c.compress.empty() ? sample_compress_cfg() : c.compress;
        // Replaces the 4 letters of NODE and leaves the slash, so the template holds the full path
        // of hang.sh in this node.
        if (const size_t at = compress.find("NODE/"); at != std::string::npos) compress.replace(at, 4, node.dir());
        configure(node, archive_settings(node), compress);
        Tic tic;
        tic.content = c.content.empty() ? sound : c.content;
        node.drop("in000001.tic", tic);
        // A second, sound file in the same run shows that trouble with the first does not stop the
        // toss.
        Tic next;
        next.file = "next.zip";
        next.content = sound;
        node.drop("in000002.tic", next);

        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(node.run().code, 0);
        // Shorter than one sleep of hang.sh, so an archiver that was waited for instead of killed
        // would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        const auto messages = node.log_messages();
        for (const auto& line : c.logged) {
            // Only the start of a message has to match. The blank at the end of "!Archive "
            // matters: without it the lines that begin with "!Archiver" would match too.
            const bool found = std::any_of(messages.begin(), messages.end(),
                                           [&](const std::string& m) { return m.rfind(line, 0) == 0; });
            EXPECT_TRUE(found) << line << "\n" << node.log_text();
        }
        // Placed as it came and passed on with its own CRC; the toss went on.
        EXPECT_EQ(read_file(placed(node, "hello.zip")), tic.content);
        const auto tics = outgoing_tics(node);
        EXPECT_EQ(tics.size(), 4u);
        // Two files for two links make 4 TICs. In most cases both files have the same content and
        // stay unchanged, so all 4 carry one CRC. In the truncated case next.zip is another file,
        // and 2 are left for hello.zip.
        EXPECT_EQ(std::count_if(tics.begin(), tics.end(),
                                [&](const auto& out) { return has_line(out, "Crc " + crc_of(tic.content)); }),
                  c.name == "truncated" ? 2 : 4);
        EXPECT_TRUE(exists(placed(node, "next.zip")));
        // The entry in the description file is written even though the archive could not be
        // changed.
        EXPECT_NE(read_file(node / "fileecho/test.files/files.bbs").find("hello.zip    "), std::string::npos);
        expect_temp_empty(node);
    }
}

}  // namespace
}  // namespace tessera::archive_test
