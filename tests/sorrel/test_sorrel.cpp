// The sorrel program end to end: fileecho lists in, area lists and console
// text out, exit codes, and what is left on disk when a file cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;

// Starts the built sorrel program as a child process and compares its console text, its exit code
// and the bytes it leaves on disk with what is expected. A test goes through convert or run of the
// SorrelRun fixture and then reads the destination back with area_list. Expected rows are written
// out by hand or come from expected_area_list, a second reading of the format spelled out in the
// test itself. The constants banner and converting open the expected console text, so a change in
// the program's wording has to be made here too.
const std::string program = std::string(TESSERA_BIN_DIR) + "/sorrel";

const std::string banner =
    "\n"
    "Fileecho.Lst => n5020.na\n"
    "Turns the \",NAME,Description\" lines of a fileecho list into an area list.\n";
const std::string converting = "Converting" + std::string(54, ' ');  // the mark starts in column 65

std::string blanks(size_t n) { return std::string(n, ' '); }

// Sorted, because directory_iterator gives entries in no fixed order and the tests compare the
// result with a literal vector.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One run of the program on a list in a fresh directory.
class SorrelRun : public testing::Test {
protected:
    // The console file stays out of `dir_`, which holds only the lists.
    test::TempDir top_{"/tmp", "sorrel"};
    const test::TempDir dir_{top_.path(), "lists"};
    const std::string source_ = dir_ / "fileecho.lst";
    const std::string destination_ = dir_ / "n5020.na";

    test::RunResult run(const std::vector<std::string>& args) {
        return test::run_program(program, args, top_ / "console.txt");
    }
    // Overwrites the source but leaves an area list from an earlier call in place, so a test that
    // converts repeatedly also shows that the old destination does not survive.
    test::RunResult convert(const std::string& list) {
        test::write_file(source_, list);
        return run({source_, destination_});
    }
    // nullopt stands for a missing destination and an empty string for one of zero bytes, so a
    // list without data lines can be told from a run that wrote nothing.
    std::optional<std::string> area_list() const {
        if (!test::file_exists(destination_)) return std::nullopt;
        return test::read_file(destination_);
    }
};

TEST_F(SorrelRun, ConvertsListLinesToAreaLines) {
    const std::string name45 = "RU.A.FILEECHO.NAME.OF.FORTY.FIVE.CHARACTERS";  // 43
    struct Case { const char* what; std::string list, area_list; };
    // An expected row is the name in a field of exactly 40 characters, the description directly
    // behind it, and CR LF. RU.EXAMPLE has 10 characters and gets 30 blanks; a name of 45 loses
    // its last five, and one of 40 leaves no blank before the description. The NUL case passes its
    // length, 16, because a std::string made from the bare literal would end at the zero byte.
    const Case cases[] = {
        {"name, description, more fields", ",RU.EXAMPLE,Example files,more text\r\n",
         "RU.EXAMPLE" + blanks(30) + "Example files\r\n"},
        {"45-character name cut to 40", "," + name45 + "XY,Cut\r\n", name45.substr(0, 40) + "Cut\r\n"},
        {"40-character name", "," + name45.substr(0, 40) + ",Full\r\n", name45.substr(0, 40) + "Full\r\n"},
        {"comment line", "RU.EXAMPLE,Example files\r\n", ""},
        {"blank before the comma", " ,RU.EXAMPLE,Example files\r\n", ""},
        {"empty line", "\r\n", ""},
        {"commas only", ",,,,\r\n,\r\n", ""},
        {"two leading commas", ",,RU.EXAMPLE,Example files\r\n", "RU.EXAMPLE" + blanks(30) + "Example files\r\n"},
        {"no description", ",RU.EXAMPLE\r\n,RU.OTHER,\r\n", "RU.EXAMPLE" + blanks(30) + "\r\nRU.OTHER" + blanks(32) + "\r\n"},
        {"empty fields are skipped", ",RU.EXAMPLE,,Example\r\n", "RU.EXAMPLE" + blanks(30) + "Example\r\n"},
        {"letter case kept", ",Ru.Example,Mixed CASE files\r\n", "Ru.Example" + blanks(30) + "Mixed CASE files\r\n"},
        {"blanks belong to the field", ",RU.EXAMPLE, two  blanks \r\n", "RU.EXAMPLE" + blanks(30) + " two  blanks \r\n"},
        {"control characters separate", ",RU.EXAMPLE\tTab,De\x01sc\r\n", "RU.EXAMPLE" + blanks(30) + "Tab\r\n"},
        {"NUL separates", std::string(",RU.EX\0AMPLE,x\r\n", 16), "RU.EX" + blanks(35) + "AMPLE\r\n"},
        {"code page 866 bytes", ",RU.\x94\x80\x89\x8B\x9B,\x94\xA0\xA9\xAB\xEB\r\n",
         "RU.\x94\x80\x89\x8B\x9B" + blanks(32) + "\x94\xA0\xA9\xAB\xEB\r\n"},
        {"LF line ends", "; list\n,A,One\n,B,Two\n", "A" + blanks(39) + "One\r\nB" + blanks(39) + "Two\r\n"},
        {"last line without line end", ",A,One\r\n,B,Two", "A" + blanks(39) + "One\r\nB" + blanks(39) + "Two\r\n"},
        {"empty list", "", ""},
    };
    // The cases share one directory, so "comment line" runs over the area list of the case before
    // it and must still end with an empty file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = convert(c.list);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.console, banner + converting + "[ OK ]\n");
        EXPECT_EQ(area_list(), c.area_list);
    }
}

// The area list of a list text as a plain reading of the format: lines split
// at LF (one CR before it dropped), data lines begin with a comma, fields are
// the non-empty runs between commas and control characters.
std::string expected_area_list(const std::string& list) {
    std::string out;
    for (const auto& line : test::split_lines(list)) {
        if (line.empty() || line[0] != ',') continue;
        std::vector<std::string> fields;
        std::string field;
        // The added comma closes the last field, which would otherwise never be stored. The cast
        // matters where char is signed: a byte such as 0x94 would be negative, count as below 32
        // and split the name.
        for (char c : line + ",") {
            if (c == ',' || static_cast<unsigned char>(c) < 32) {
                if (!field.empty()) fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        if (fields.empty()) continue;
        fields[0].resize(40, ' ');
        out += fields[0] + (fields.size() > 1 ? fields[1] : "") + "\r\n";
    }
    return out;
}

TEST_F(SorrelRun, LongLinesAndBinaryBytesAreNeverCut) {
    std::mt19937 engine(1119);
    const size_t mb = 1024 * 1024;
    std::string plain;  // no separators
    // 32 to 255 without the comma leaves 223 byte values, none of which ends a field or a line, so
    // the long name and the long description each stay one field.
    for (int c = 32; c < 256; ++c)
        if (c != ',') plain += static_cast<char>(c);
    const std::string long_name = test::random_text(engine, mb, plain);
    const std::string long_description = test::random_text(engine, mb, plain);

    // A name behind 70000 separators, a 1 MB name and a 1 MB description, a
    // 1 MB comment line, then 1 MB of random bytes with every other line a
    // data line.
    std::string list = std::string(70000, ',') + "\t,AFTER.SEPARATORS,Found\r\n";
    list += "," + long_name + "," + long_description + ",tail\r\n";
    list += "x" + test::random_bytes(engine, mb) + "\n";
    std::string binary = test::random_bytes(engine, mb);
    // Walks from line feed to line feed and puts a comma behind the first, the third and so on.
    // The bound at + 1 < size keeps a line feed in the last byte from causing a write past the
    // end.
    for (size_t at = binary.find('\n'), n = 0; at != std::string::npos && at + 1 < binary.size();
         at = binary.find('\n', at + 1), ++n) {
        if (n % 2 == 0) binary[at + 1] = ',';
    }
    list += "\n," + binary;

    const auto result = convert(list);
    EXPECT_EQ(result.code, 0);
    const auto written = area_list();
    ASSERT_TRUE(written);
    const std::string expected = expected_area_list(list);
    // The first row takes 40 + 5 + 2 bytes and the second 40 + 1 MB + 2, which is the length cut
    // out here. The third field, "tail", must not show up.
    EXPECT_EQ(written->substr(0, 42 + 5 + 40 + mb + 2),
              "AFTER.SEPARATORS" + blanks(24) + "Found\r\n" + long_name.substr(0, 40) + long_description + "\r\n");
    // The two fixed rows make up 1 MB + 89 bytes, so at least 992 more have to come from the
    // random lines.
    EXPECT_GT(expected.size(), 2 * 40 + mb + 1000);  // the random part gave data lines
    EXPECT_TRUE(*written == expected) << "area list of " << written->size() << " bytes, expected " << expected.size();
}

TEST_F(SorrelRun, MissingSourceWritesNothing) {
    for (const bool destination_exists : {false, true}) {
        SCOPED_TRACE(destination_exists ? "destination exists" : "no destination");
        if (destination_exists) test::write_file(destination_, "OLD.AREA list\r\n");
        const auto result = run({dir_ / "missing.lst", destination_});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.console, banner + converting + "[ FAILED ]\n" + "Cannot open the source file \"" +
                                      (dir_ / "missing.lst") + "\": No such file or directory\n");
        EXPECT_EQ(area_list(), destination_exists ? std::optional<std::string>("OLD.AREA list\r\n") : std::nullopt);
        // Nothing half-made left beside the destination either.
        EXPECT_EQ(names_in(dir_.path()), destination_exists ? std::vector<std::string>{"n5020.na"}
                                                             : std::vector<std::string>{});
    }
}

TEST_F(SorrelRun, UnreadableSourceOrUnwritableDestinationFails) {
    test::write_file(destination_, "OLD\r\n");
    // On Linux a directory can be opened for reading and fails only at the read, which leads to
    // the "Cannot read" message and not to "Cannot open".
    fs::create_directory(dir_ / "a.directory");
    auto result = run({dir_ / "a.directory", destination_});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.console, banner + converting + "[ FAILED ]\n" + "Cannot read the source file \"" +
                                  (dir_ / "a.directory") + "\": Is a directory\n");
    EXPECT_EQ(area_list(), "OLD\r\n");

    test::write_file(source_, ",A,One\r\n");
    const std::string nowhere = dir_ / "missing/n5020.na";
    result = run({source_, nowhere});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.console, banner + converting + "[ FAILED ]\n" + "Cannot write the destination file \"" +
                                  nowhere + "\": No such file or directory\n");
    EXPECT_FALSE(test::file_exists(dir_ / "missing"));
    EXPECT_EQ(test::read_file(source_), ",A,One\r\n");
}

TEST_F(SorrelRun, DestinationIsReplacedWholeAndKeepsItsPermissions) {
    // The old content is longer than the 45 bytes of the new list, so a write without truncation
    // would leave a tail of x behind.
    test::write_file(destination_, std::string(5000, 'x') + "\r\n");
    ASSERT_EQ(::chmod(destination_.c_str(), 0640), 0);
    EXPECT_EQ(convert(",A,One\r\n").code, 0);
    EXPECT_EQ(area_list(), "A" + blanks(39) + "One\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(destination_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"fileecho.lst", "n5020.na"}));

    // A list converted over itself: the whole source is read first.
    EXPECT_EQ(run({source_, source_}).code, 0);
    EXPECT_EQ(test::read_file(source_), "A" + blanks(39) + "One\r\n");
}

TEST_F(SorrelRun, WrongArgumentCountShowsTheUsage) {
    // The source exists and has a data line, so a missing area list is due to the argument count
    // alone. Showing the usage counts as success, hence exit code 0.
    const std::vector<std::vector<std::string>> argument_lists = {{}, {source_}, {source_, destination_, "x"}};
    test::write_file(source_, ",A,One\r\n");
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(args.size());
        const auto result = run(args);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.console, banner + "\nUsage: sorrel <source> <destination>\n");
        EXPECT_FALSE(area_list());
    }
}

// On a terminal the indicator runs in the "Converting" row and the mark
// replaces it, whatever row the program started on. tmux plays the 80 x 25
// terminal; its screen is read back when the program is done.
TEST_F(SorrelRun, TerminalShowsTheMarkOverTheIndicator) {
    if (test::run_program("tmux", {"-V"}, top_ / "tmux.version").code != 0) GTEST_SKIP() << "tmux is not installed";
    std::string list;
    for (int n = 0; n < 50; ++n) list += ",AREA." + std::to_string(n) + ",Files\r\n";
    test::write_file(source_, list);
    // The three printed lines move the program off the top row. The echoed exit code is the sign
    // that it has ended, and sleep keeps the pane open, since tmux closes a pane with its process
    // and the screen would be gone.
    test::write_file(top_ / "run.sh", "printf 'one\\ntwo\\nthree\\n'\n" + program + " '" + source_ + "' '" +
                                          destination_ + "'\necho \"exit $?\"\nexec sleep 600\n");
    const std::string socket = top_ / "tmux.socket";
    const auto tmux = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-S", socket, "-f", "/dev/null"};
        all.insert(all.end(), args.begin(), args.end());
        return test::run_program("tmux", all, top_ / "tmux.console", {{"LANG", "C.UTF-8"}});
    };
    ASSERT_EQ(tmux({"new-session", "-d", "-x", "80", "-y", "25", "sh " + (top_ / "run.sh")}).code, 0);
    std::string screen;
    // Polls up to 200 times at 50 ms, about 10 seconds. A run that never prints "exit " falls
    // through to the comparison below, which then fails.
    for (int wait = 0; wait < 200 && screen.find("exit ") == std::string::npos; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        screen = tmux({"capture-pane", "-p"}).console;
    }
    tmux({"kill-server"});
    // The six characters kept from "exit " on are the word, its blank and one digit of the code;
    // the empty rows below are dropped.
    EXPECT_EQ(screen.substr(0, screen.find("exit ") + 6), "one\ntwo\nthree\n" + banner + converting + "[ OK ]\nexit 0");
    EXPECT_EQ(area_list()->size(), 50 * (40 + 5 + 2));
}

}  // namespace
}  // namespace tessera
