// ferret.so end to end: fileechos with FILES.BBS, requests posted into scan
// areas, the built program run with FERRET, and the answers read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ferret/ferret_node.h"

namespace tessera::ferret_test {
namespace {

// Runs the built program on a small node and compares its answers to file requests with fixed
// lists. The fixture supplies two fileechos and the area list find.lst; a test then writes its
// DLL_FERRET rules with configure, posts messages whose subjects hold masks or quoted phrases,
// calls run, and reads answers, log and console back. Expected items consist of area, listed name
// and size in bytes, so changing a file's content changes them too. The two strings here are code
// page 866 bytes with only the blank in common, so a plain byte comparison cannot match them.
const std::string lower_cyrillic = "\xaf\xe0\xae\xa3\xe0\xa0\xac\xac\xa0 \xa4\xab\xef \xe1\xa5\xe2\xa8";
const std::string upper_cyrillic = "\x8f\x90\x8e\x83\x90\x80\x8c\x8c\x80 \x84\x8b\x9f";

// Two fileechos; GONE.ZIP is listed but not on disk, its continuation
// line holds a phrase that no other file has.
FileEcho soft() {
    // On disk hello.zip and kirill.zip are in lower case, yet answers show the listed spelling.
    // Contents fix the sizes: hello and a line end are 6 bytes, tools archive and a line end 14.
    // The phrase network tools stands on a continuation line of HELLO.ZIP and in another letter
    // case at TOOLS.RAR.
    return {"SOFT", "Software",
            "HELLO.ZIP    Hello world program\r\n"
            "              for network tools users\r\n"
            "TOOLS.RAR    Network Tools collection\r\n"
            "GONE.ZIP     A file that is not here\r\n"
            "              only the lost file says this\r\n"
            "README.TXT   Read me first\r\n"
            "KIRILL.ZIP   " + lower_cyrillic + "\r\n",
            {{"hello.zip", "hello\n"}, {"TOOLS.RAR", "tools archive\n"}, {"README.TXT", "read me\n"},
             {"kirill.zip", "k\n"}}};
}

// NODELIST.346 repeats the phrase network tools, so a phrase search has to cross from SOFT into a
// second area. NODEDIFF.A53 is the only .a53 name and shows whether NODELIST was searched.
FileEcho nodelist() {
    return {"NODELIST", "Nodelists",
            "NODELIST.346 Nodelist of day 346, network tools inside\r\n"
            "NODEDIFF.A53 Nodediff\r\n",
            {{"NODELIST.346", "nodelist\n"}, {"nodediff.a53", "diff\n"}}};
}

// Each test gets a new fixture, so rules and messages do not carry over. SetUp writes no rules: a
// test has to call configure itself before run.
class FerretRun : public testing::Test {
protected:
    FerretNode node_;

    void SetUp() override {
        node_.add(soft());
        node_.add(nodelist());
        // Only the first word of a line names an area. The words after NODELIST and the empty last
        // line must not disturb the list.
        write_file(node_ / "find.lst", "SOFT\nNODELIST the second\n\n");
    }
};

TEST_F(FerretRun, AnswersMasksAndPhrases) {
    // The words of a rule in order: scan area, answer area, @ with the list of areas, own address,
    // template, and an optional limit of items per answer, left out here.
    node_.configure("DLL_FERRET FEmsgbase/find FEmsgbase/answers @find.lst 2:5020/1 test.tpl\n");
    struct Case {
        const char* what;
        std::string subject;
        std::vector<std::string> items;  // "AREA FILE SIZE", in order
    };
    // Items follow the listing, not the words of the request: *.zip *.rar gives HELLO.ZIP,
    // TOOLS.RAR, KIRILL.ZIP and not both zips first. Answers are looked up by subject further
    // down, so the subjects must differ.
    const Case cases[] = {
        {"two masks, each whole", "*.zip *.rar",
         {"SOFT HELLO.ZIP 6", "SOFT TOOLS.RAR 14", "SOFT KIRILL.ZIP 2"}},
        {"a quoted phrase and a mask; a file found by both comes twice", "\"network tools\" nodelist.*",
         {"SOFT HELLO.ZIP 6", "SOFT TOOLS.RAR 14", "NODELIST NODELIST.346 9", "NODELIST NODELIST.346 9"}},
        {"lower-case masks find names listed in upper case", "hello.* readme.txt nodediff.a53",
         {"SOFT HELLO.ZIP 6", "SOFT README.TXT 8", "NODELIST NODEDIFF.A53 5"}},
        {"a phrase in another letter case of code page 866", "\"" + upper_cyrillic + "\"", {"SOFT KIRILL.ZIP 2"}},
        {"a missing file is not indexed, nor are its lines given to another", "gone.zip \"the lost file\"", {}},
    };
    for (const auto& c : cases) node_.post("EF", "msgbase/find", "Petr Ivanov", c.subject);
    // The subject is a valid mask, so only the recipient can keep this message from being
    // answered.
    node_.post("EF", "msgbase/find", "Petr Ivanov", "*.zip", "All");

    const auto result = node_.run();
    ASSERT_EQ(result.code, 0) << result.console;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answers = node_.answers_to('F', "msgbase/answers", c.subject);
        // A request without hits gets no answer rather than an empty one, yet it is still removed
        // from the scan area, as the single message left over shows.
        ASSERT_EQ(answers.size(), c.items.empty() ? 0u : 1u);
        if (answers.empty()) continue;
        EXPECT_EQ(answers[0].items(), c.items);
        EXPECT_EQ(answers[0].to, "Petr Ivanov");
        EXPECT_EQ(answers[0].lines.front(), " Files found:");
        EXPECT_EQ(answers[0].lines.back(), " END 2:5020/1.0");
    }
    // The requests are gone; the message to All stays.
    const auto left = node_.messages('F', "msgbase/find");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].to, "All");
    // Five requests give five log lines: the one without hits is logged too, the message to All is
    // not.
    EXPECT_EQ(node_.node().logged_starting("*FERRET.DLL: Request of Petr Ivanov (2:5020/77.0): ").size(),
              std::size(cases))
        << testing::PrintToString(node_.node().logged_starting("*FERRET.DLL: "));
    EXPECT_TRUE(node_.node().logged("DFERRET.DLL: 1 parsed."));
    EXPECT_TRUE(node_.node().logged("DLoading fileecho SOFT"));
    EXPECT_TRUE(node_.node().logged("+FERRET.DLL: FERRET Plug-In started."));
    EXPECT_TRUE(node_.node().logged("+FERRET.DLL: FERRET stopped."));
    EXPECT_NE(result.console.find("Total file(s): "), std::string::npos);
    // Four files of SOFT and two of NODELIST are on disk, which makes 6; with GONE.ZIP it would be
    // 7.
    EXPECT_NE(result.console.find("[ 6 ]"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("Subject: *.zip *.rar\n"), std::string::npos) << result.console;
}

TEST_F(FerretRun, AnswersComeInChunksOfTheLimit) {
    FileEcho many{"MANY", "Seven files", "", {}};
    for (int i = 1; i <= 7; ++i) {
        const std::string name = "FILE" + std::to_string(i) + ".ZIP";
        many.files_bbs += name + "    File number " + std::to_string(i) + "\r\n";
        // File number i holds i bytes, so FILE3.ZIP must come back with size 3 and a swapped name
        // or size shows.
        many.files[name] = std::string(static_cast<size_t>(i), 'x');
    }
    node_.add(many);
    write_file(node_ / "many.lst", "MANY\n");
    // The rules search the same area and differ in their message areas and the last word: limit 3,
    // limit 0, and no limit, where the default of 10 has room for all seven files.
    node_.configure("DLL_FERRET FEmsgbase/three FEmsgbase/three.answers @many.lst 2:5020/1 test.tpl 3\n"
                    "DLL_FERRET FEmsgbase/zero FEmsgbase/zero.answers @many.lst 2:5020/1 test.tpl 0\n"
                    "DLL_FERRET FEmsgbase/ten FEmsgbase/ten.answers @many.lst 2:5020/1 test.tpl\n");
    for (const char* area : {"msgbase/three", "msgbase/zero", "msgbase/ten"})
        node_.post("EF", area, "Olga", "file?.zip");
    ASSERT_EQ(node_.run().code, 0);

    auto sizes = [&](const std::string& area) {
        std::vector<size_t> out;
        for (const auto& a : node_.answers_to('F', area, "file?.zip")) out.push_back(a.items().size());
        return out;
    };
    // Seven items at three per answer make 3, 3 and 1. The outer parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(sizes("msgbase/three.answers"), (std::vector<size_t>{3, 3, 1}));
    // Limit 0 works like 1. The round brackets matter: vector(7, 1) is seven ones, while braces
    // would make it the two numbers 7 and 1.
    EXPECT_EQ(sizes("msgbase/zero.answers"), (std::vector<size_t>(7, 1)));
    EXPECT_EQ(sizes("msgbase/ten.answers"), (std::vector<size_t>{7}));
    std::vector<std::string> expected;
    for (int i = 1; i <= 7; ++i) expected.push_back("MANY FILE" + std::to_string(i) + ".ZIP " + std::to_string(i));
    // Joined again, the chunks must give the full list in order, so an item lost or doubled
    // between two answers fails here.
    EXPECT_EQ(all_items(node_.answers_to('F', "msgbase/three.answers", "file?.zip")), expected);
    EXPECT_EQ(all_items(node_.answers_to('F', "msgbase/zero.answers", "file?.zip")), expected);
}

TEST_F(FerretRun, OnlyMessagesToAllfixAreRequests) {
    node_.configure("DLL_FERRET FEmsgbase/find FEmsgbase/find @find.lst 2:5020/1 test.tpl\n");
    // The recipient must be the whole name: ALLFIX+ and Allfix Robot only begin with it and stay,
    // while allfix in lower case is taken.
    node_.post("EF", "msgbase/find", "Petr Ivanov", "*.rar", "ALLFIX+");
    node_.post("EF", "msgbase/find", "Petr Ivanov", "*.txt", "Allfix Robot");
    node_.post("EF", "msgbase/find", "AllFix", "*.rar", "allfix");
    ASSERT_EQ(node_.run().code, 0);
    // One area for both: the answer to "AllFix" goes to ALLFIX+, which is
    // no request, so a second run finds nothing to do.
    const auto all = node_.messages('F', "msgbase/find");
    // Three posted, one request removed and one answer added make three again, with the answer
    // last.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].to, "ALLFIX+");
    EXPECT_EQ(all[0].from, "Petr Ivanov");
    EXPECT_EQ(all[1].to, "Allfix Robot");
    EXPECT_EQ(all[2].to, "ALLFIX+");
    EXPECT_EQ(all[2].from, "Tessera");
    EXPECT_EQ(all[2].items(), (std::vector<std::string>{"SOFT TOOLS.RAR 14"}));
    ASSERT_EQ(node_.run().code, 0);
    EXPECT_EQ(node_.messages('F', "msgbase/find").size(), 3u);
}

TEST_F(FerretRun, AnswersInEveryKindOfBase) {
    // Each rule reads one kind of base and answers into another.
    node_.configure("DLL_FERRET FEmsgbase/msg.scan SEmsgbase/squish.reply @find.lst 2:5020/1 test.tpl\n"
                    "DLL_FERRET SEmsgbase/squish.scan JEmsgbase/jam.reply @find.lst 2:5020/1 test.tpl\n"
                    "DLL_FERRET JEmsgbase/jam.scan FEmsgbase/msg.reply @find.lst 1:100/1 test.tpl\n");
    // post wants the storage letter second, as in ES, while a rule writes it first, as in SE;
    // hence type[1] when the scan area is read back. own is the rule's address as the template
    // prints it, with point 0.
    struct Area {
        std::string type, scan;
        char reply_storage;
        std::string reply, own;
    };
    // The three rules form a ring, F to S to J to F, so each kind is both read and written. The
    // last rule has another address, which would expose one shared between rules.
    const Area areas[] = {
        {"EF", "msgbase/msg.scan", 'S', "msgbase/squish.reply", "2:5020/1.0"},
        {"ES", "msgbase/squish.scan", 'J', "msgbase/jam.reply", "2:5020/1.0"},
        {"EJ", "msgbase/jam.scan", 'F', "msgbase/msg.reply", "1:100/1.0"},
    };
    for (const auto& a : areas) {
        node_.post(a.type, a.scan, "Reader", "Hello all", "All");
        node_.post(a.type, a.scan, "Petr Ivanov", "*.rar readme.*");
        node_.post(a.type, a.scan, "Olga", "nodelist.346");
    }
    const auto result = node_.run();
    ASSERT_EQ(result.code, 0) << result.console;
    // An empty result means no complaint about the base. Scan areas are checked as well, because
    // removing requests changes them.
    EXPECT_TRUE(sqjam_test::check_squish(node_ / "msgbase/squish.reply").empty());
    EXPECT_TRUE(sqjam_test::check_jam(node_ / "msgbase/jam.reply").empty());
    EXPECT_TRUE(sqjam_test::check_squish(node_ / "msgbase/squish.scan").empty());
    EXPECT_TRUE(sqjam_test::check_jam(node_ / "msgbase/jam.scan").empty());
    for (const auto& a : areas) {
        SCOPED_TRACE(a.scan);
        const auto first = node_.answers_to(a.reply_storage, a.reply, "*.rar readme.*");
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].to, "Petr Ivanov");
        EXPECT_EQ(first[0].items(), (std::vector<std::string>{"SOFT TOOLS.RAR 14", "SOFT README.TXT 8"}));
        EXPECT_EQ(first[0].lines.back(), " END " + a.own);
        const auto second = node_.answers_to(a.reply_storage, a.reply, "nodelist.346");
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0].items(), (std::vector<std::string>{"NODELIST NODELIST.346 9"}));
        // Only the message to All is left of the scan area.
        const auto left = node_.messages(a.type[1], a.scan);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].to, "All");
    }
}

TEST_F(FerretRun, TheSampleTemplateShowsDescriptions) {
    fs::copy_file(std::string(TESSERA_SOURCE_DIR) + "/examples/node/template/filefind.tpl",
                  node_ / "template/filefind.tpl");
    node_.configure("DLL_FERRET FEmsgbase/find FEmsgbase/answers @find.lst 2:5020/1 filefind.tpl\n");
    node_.post("EF", "msgbase/find", "Petr Ivanov", "hello.zip");
    ASSERT_EQ(node_.run().code, 0);
    const auto answers = node_.answers_to('F', "msgbase/answers", "hello.zip");
    ASSERT_EQ(answers.size(), 1u);
    const auto& lines = answers[0].lines;
    auto has = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("Area: SOFT - Software"));
    EXPECT_TRUE(has("HELLO.ZIP"));
    EXPECT_TRUE(has("Hello world program"));
    // This text comes from a continuation line of FILES.BBS, so the template has to print more
    // than the first line of a description.
    EXPECT_TRUE(has("for network tools users"));
    EXPECT_TRUE(has("1 file(s) found at 2:5020/1."));
}

TEST_F(FerretRun, RulesThatCountForNothingOrAreDropped) {
    write_file(node_ / "mixed.lst", "NOSUCH.ECHO\nsoft\n");
    // The first two rules are well formed but name files that do not exist; the next three lack
    // the @, a valid address or the template. The 3 counted as parsed are thus the first two and
    // the last, whose bad limit becomes 10.
    node_.configure("DLL_FERRET FEmsgbase/find FEmsgbase/answers @missing.lst 2:5020/1 test.tpl\n"
                    "DLL_FERRET FEmsgbase/find FEmsgbase/answers @find.lst 2:5020/1 missing.tpl\n"
                    "DLL_FERRET FEmsgbase/find FEmsgbase/answers find.lst 2:5020/1 test.tpl\n"
                    "DLL_FERRET FEmsgbase/find FEmsgbase/answers @find.lst not-an-address test.tpl\n"
                    "DLL_FERRET FEmsgbase/find FEmsgbase/answers @find.lst\n"
                    "dll_ferret FEmsgbase/find FEmsgbase/answers @mixed.lst 2:5020/1 test.tpl many\n");
    // Only NODELIST has an .a53 file and only find.lst names NODELIST, so NODEDIFF.A53 in the
    // answer would mean that a rule meant to be dropped had searched.
    node_.post("EF", "msgbase/find", "Petr Ivanov", "*.rar *.a53");
    ASSERT_EQ(node_.run().code, 0);
    const auto& n = node_.node();
    EXPECT_TRUE(n.logged("DFERRET.DLL: 3 parsed."));
    EXPECT_TRUE(n.logged("!Unable open: " + n / "missing.lst"));
    EXPECT_TRUE(n.logged("!Unable open: " + n / "template/missing.tpl"));
    EXPECT_TRUE(n.logged("!Fileecho NOSUCH.ECHO missed in configuration!"));
    EXPECT_TRUE(n.logged("!FERRET.DLL: Bad limit many, 10 used"));
    // Only the last rule searches, and only SOFT.
    const auto answers = node_.answers_to('F', "msgbase/answers", "*.rar *.a53");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].items(), (std::vector<std::string>{"SOFT TOOLS.RAR 14"}));
}

TEST_F(FerretRun, WithoutFilesBbsNothingIsDone) {
    // The empty second argument leaves the FILESBBS setting out. The request must then stay in its
    // area, where a later run can still answer it.
    node_.configure("DLL_FERRET FEmsgbase/find FEmsgbase/answers @find.lst 2:5020/1 test.tpl\n", "");
    node_.post("EF", "msgbase/find", "Petr Ivanov", "*.rar");
    const auto result = node_.run();
    ASSERT_EQ(result.code, 0);
    EXPECT_TRUE(node_.node().logged("!FERRET.DLL: FILESBBS is missed!"));
    EXPECT_TRUE(node_.node().logged("+FERRET.DLL: FERRET stopped."));
    EXPECT_EQ(node_.messages('F', "msgbase/find").size(), 1u);
    EXPECT_NE(result.console.find("Loading Ferret ..."), std::string::npos);
    EXPECT_NE(result.console.find("[ FAILED ]"), std::string::npos);
}

TEST_F(FerretRun, WithoutTheMessageBasePluginTheRunEnds) {
    node_.configure("DLL_FERRET FEmsgbase/find FEmsgbase/answers @find.lst 2:5020/1 test.tpl\n");
    node_.post("EF", "msgbase/find", "Petr Ivanov", "*.rar");
    // Without vellum.so the function that reads message headers is not found. The plugin logs this
    // and stops, the exit code stays 0 and the request is kept.
    fs::remove(node_ / "plugins/vellum.so");
    ASSERT_EQ(node_.run().code, 0);
    EXPECT_TRUE(node_.node().logged("!VELLUM.DLL_READHEADER is nil"));
    EXPECT_TRUE(node_.node().logged("+FERRET.DLL: FERRET stopped."));
    EXPECT_EQ(node_.messages('F', "msgbase/find").size(), 1u);
}

TEST_F(FerretRun, HelpPrintsItsLine) {
    // HELP needs no rules, but start and stop are logged as for a scan.
    node_.configure("");
    const auto result = node_.run({"HELP"});
    ASSERT_EQ(result.code, 0);
    EXPECT_NE(result.console.find("    Ferret - Scan echoes for RU.ALLFIX.MAIL-like requests.\n"), std::string::npos)
        << result.console;
    EXPECT_TRUE(node_.node().logged("+FERRET.DLL: FERRET Plug-In started."));
    EXPECT_TRUE(node_.node().logged("+FERRET.DLL: FERRET stopped."));
}

}  // namespace
}  // namespace tessera::ferret_test
