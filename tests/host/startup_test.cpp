// Start-up decisions of the host: the configuration directory, the command
// line text, the banner's build stamp.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "host/console_helpers.h"
#include "host/plugin_host.h"
#include "host/startup.h"
#include "platform/signals.h"
#include "tests/support/test_support.h"

namespace tessera {
namespace {

// `args` holds the arguments without the program name, which is given separately as `program`.
struct ConfigDirCase {
    std::vector<std::string> args;
    std::string env;
    std::string program;
    std::string expected;
};

TEST(ConfigDir, OptionEnvironmentProgramAndCurrentDirectory) {
    // The sources are tried in order: the option, the environment, the directory of the program,
    // the current directory. "-CONFIG /a" with "/env" set gives the option's value, while a
    // "-CONFIG" with nothing behind it falls through to "/env".
    const std::vector<ConfigDirCase> cases = {
        {{"-CONFIG /fido/node/"}, "", "/usr/bin/tessera", "/fido/node"},           // quoted form, slash cut
        {{"TOSS", "-CONFIG", "/fido/node"}, "", "/usr/bin/tessera", "/fido/node"},  // typed without quotes
        {{"-CONFIG ", "/fido/x"}, "", "/usr/bin/tessera", "/fido/x"},              // option with its blank only
        {{"-CONFIG /a", "-CONFIG /b"}, "/env", "/usr/bin/tessera", "/b"},          // the last one wins
        {{"-CONFIG /a", "-CONFIG", "/b/"}, "", "/usr/bin/tessera", "/b"},
        {{"-config /a"}, "/env/", "/usr/bin/tessera", "/env"},                     // lower case is no option
        {{"-CONFIG"}, "/env", "/usr/bin/tessera", "/env"},                         // nothing follows
        {{"SCAN"}, "", "/usr/bin/tessera", "/usr/bin"},                            // the program's directory
        {{}, "", "tessera", "/home/fido"},                                          // the current directory
        {{"-CONFIG node"}, "", "/usr/bin/tessera", "/home/fido/node"},             // relative to the current one
        {{}, "rel/", "/usr/bin/tessera", "/home/fido/rel"},
        {{"-CONFIG /"}, "", "/usr/bin/tessera", "/"},                              // the root keeps its slash
    };
    for (const auto& c : cases) {
        // The brackets show where one argument ends: "[-CONFIG /a]" and "[-CONFIG][/a]" are
        // different inputs.
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        // The current directory is passed in, so the results do not depend on where the test is
        // started.
        EXPECT_EQ(choose_config_dir(c.args, c.env, c.program, "/home/fido"), c.expected) << joined << " env=" << c.env;
    }
}

TEST(CommandLine, JoinedUpperCasedAndCutBefore255) {
    // Each argument gets a blank in front, the first one included, so a word at the start can be
    // recognised like any other.
    EXPECT_EQ(command_line_text({"/opt/tessera", "toss", "Scan"}), " /OPT/TESSERA TOSS SCAN");
    EXPECT_EQ(command_line_text({}), "");

    // 240 + 14 = 254 stays below 255 and is taken; the next argument would
    // reach the limit and is dropped with every one after it.
    const std::string long_path = "/" + std::string(239, 'p');
    const std::string text = command_line_text({long_path, std::string(13, 'a'), "TOSS", "SCAN"});
    // The size includes the blank before the path: 1 + 240 for the path, then 1 + 13 for the
    // second argument.
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.find("TOSS"), std::string::npos);

    // One letter more than above and the argument no longer fits. What remains is the blank and
    // the path, 1 + 240 = 241; the argument is dropped whole, not shortened.
    const std::string just_below = command_line_text({long_path, std::string(14, 'a')});
    EXPECT_EQ(just_below.size(), 241u) << "an argument that would reach 255 is left out";
}

TEST(CommandLine, PhaseWordsCountOnlyAsWordsOfTheirOwn) {
    HostConfig config;
    // A word counts only with a blank on both sides. Here TOSS stands between slashes, HELP is
    // followed by "ERS", and SCAN has a blank behind it but a slash in front.
    config.command_line = command_line_text({"/srv/TOSS/bin/tessera", "helpers", "-CONFIG /srv/SCAN dir"});
    EXPECT_FALSE(phase_requested(config, "TOSS"));  // inside the program's own path
    EXPECT_FALSE(phase_requested(config, "HELP"));  // inside another word
    EXPECT_FALSE(phase_requested(config, "SCAN"));  // inside a path with a blank
    // Now "toss" is an argument of its own and gets its blanks, while SCAN is still preceded by a
    // slash.
    config.command_line = command_line_text({"/srv/tessera", "toss", "-CONFIG", "/srv/SCAN dir"});
    EXPECT_TRUE(phase_requested(config, "TOSS"));
    EXPECT_FALSE(phase_requested(config, "SCAN"));
}

TEST(Banner, BuildStampInTheLogsShortForm) {
    EXPECT_EQ(build_stamp("Dec 16 2025", "06:33:01"), "16 Dec 06:33:01");
    // The compiler's date pads a one-digit day with a blank; the stamp shows a zero instead.
    EXPECT_EQ(build_stamp("Jan  7 2026", "23:59:59"), "07 Jan 23:59:59");
    EXPECT_EQ(build_stamp("", "00:00:00"), "");
    const std::string banner = banner_line();
    EXPECT_EQ(banner.rfind("Tessera/2 v1.00 BETA 5 \xF9 KEEN! Fileecho Processor \xF9 ", 0), 0u);
    // The stamp at the end has a fixed width of 15: two for the day, three for the month, eight
    // for the time and two blanks.
    EXPECT_EQ(banner.size(), std::string("Tessera/2 v1.00 BETA 5 \xF9 KEEN! Fileecho Processor \xF9 ").size() + 15);
}

TEST(PluginLevel, RangeMustContainTheHostLevel) {
    struct Case { uint16_t low, high; bool accepted; };
    // Both ends belong to the range: 0xB500-0xB500 is accepted and 0xB501-0xB5FF is not, which
    // fixes the host level at 0xB500. A record with both ends zero is refused.
    const Case cases[] = {{0xB500, 0xB5FF, true}, {0xB500, 0xB500, true}, {0x0000, 0xFFFF, true},
                          {0xB501, 0xB5FF, false}, {0xB400, 0xB4FF, false}, {0, 0, false}};
    for (const auto& c : cases) {
        PluginRecord record;
        record.lowest_level = c.low;
        record.highest_level = c.high;
        EXPECT_EQ(accepts_host_level(record), c.accepted) << std::hex << c.low << "-" << c.high;
    }
}

TEST(Break, SwitchedOffAndOnWithLogLines) {
    const test::TempDir dir("/tmp", "break");
    // The log lets only level "D" through, so finding both lines also shows the severity they were
    // written with.
    FileLog log(dir / "tessera.log", "D");
    break_off(log);
    EXPECT_FALSE(platform::break_enabled());
    // The switch belongs to the whole process, so turning it on again also leaves later tests the
    // usual state.
    break_on(log);
    EXPECT_TRUE(platform::break_enabled());
    std::istringstream in(test::read_file(log.path()));
    std::vector<std::string> texts;
    // Cuts the 19 characters of time stamp and mark. A shorter line is kept whole so that it shows
    // up in the failure output. getline removes only "\n", hence the "\r" in the expected texts.
    for (std::string line; std::getline(in, line);) texts.push_back(line.size() > 19 ? line.substr(19) : line);
    EXPECT_EQ(texts, (std::vector<std::string>{"Ctrl-Break disabled.\r", "Ctrl-Break restored.\r"}));
}

TEST(Directories, InstallationLayout) {
    EXPECT_EQ(directory_of("/usr/bin/tessera"), "/usr/bin");
    EXPECT_EQ(directory_of("/tessera"), "/");
    // An empty result means that the name holds no directory; for such a program choose_config_dir
    // ends up at the current directory.
    EXPECT_EQ(directory_of("tessera"), "");
}

}  // namespace
}  // namespace tessera
