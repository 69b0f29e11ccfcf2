// A run killed with SIGKILL at any moment of a request leaves the
// configuration file, its BAK copy and forwards.dat each old or new, never
// half written, and the request for the next run, which finishes the work.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/areafix/robot_node.h"

namespace tessera::areafix_test {
namespace {

using Lines = std::vector<std::string>;

// Builds 800 areas with links 2:5020/2 and 2:5020/4 only. The default sender, link 3, is in none
// of them, so each "+AREA.n" is a real change. The size also stretches the time in which a kill
// can land.
RobotSettings big_settings() {
    RobotSettings s;
    s.areas.clear();
    for (int n = 0; n < 800; ++n) {
        s.areas += "FECHOAREA AREA." + std::to_string(n) + "\n PATH fileecho/a" + std::to_string(n) +
                   "\n GROUP A\n LINKS 2:5020/2 4\n\n";
    }
    return s;
}

// Asks for every seventh area, 0 to 798, which is 115 of the 800, so the new file differs from the
// old in many places. The two RU names are in no area of big_settings; a finished request leaves
// two lines in forwards.dat.
Request big_request() {
    Request r;
    for (int n = 0; n < 800; n += 7) r.lines.push_back("+AREA." + std::to_string(n));
    r.lines.push_back("+RU.ONE");
    r.lines.push_back("+RU.TWO");
    return r;
}

// Returns at once while the child still runs, so the caller must reap the pid with waitpid. The
// strings are built before fork, which leaves the child nothing but system calls to make. A failed
// fork returns -1.
pid_t start(const RobotNode& node) {
    const std::string program = engine_test::program;
    const std::string dir = node.node().dir();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl(program.c_str(), program.c_str(), "SCAN", "-CONFIG", dir.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and the stdio buffers
        // copied from the test process, which exit would run and flush a second time.
        _exit(127);
    }
    return pid;
}

// Accepts no text at all or exactly two lines; a single line would mean a partial write. Four
// blanks make five fields in a line, and the closing CR LF shows that the last line was not cut.
void expect_forwards_whole(const std::string& text) {
    const Lines lines = split_lines(text);
    EXPECT_TRUE(lines.empty() || lines.size() == 2u) << text;
    for (const auto& l : lines) EXPECT_EQ(std::count(l.begin(), l.end(), ' '), 4) << l;
    if (!text.empty()) {
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
}

TEST(AreafixKill, InterruptedRewritesLeaveOldOrNewFiles) {
    // The finished result, from a run that is not interrupted.
    RobotNode reference;
    reference.configure(big_settings());
    const std::string old_text = reference.config();
    reference.send(big_request());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(reference.run().code, 0);
    // The length of an undisturbed run is the upper limit for the random delays below.
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    const std::string new_text = reference.config();
    // Without a difference between the two texts the old-or-new checks below would prove nothing.
    ASSERT_NE(new_text, old_text);

    // The fixed seed repeats the same random numbers, but the delays also depend on the measured
    // time, so the point of the kill varies between runs.
    std::mt19937 random(99);
    int old_seen = 0, new_seen = 0;
    for (int round = 0; round < 8; ++round) {
        RobotNode node;
        node.configure(big_settings());
        node.send(big_request());
        // The texts of this node: the configuration names its directory.
        auto here = [&](std::string text) {
            const std::string from = reference.node().dir(), to = node.node().dir();
            // The search goes on behind the inserted text, so a new directory name that contains
            // the old one is not replaced again.
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
            return text;
        };
        const std::string old_config = here(old_text), new_config = here(new_text);
        // Kill at a random moment of the run, and again in the next run.
        for (int kill = 0; kill < 2; ++kill) {
            const pid_t pid = start(node);
            ASSERT_GT(pid, 0);
            // The delay is 0 to took - 1 microseconds; the lower limit of 1 keeps the modulo from
            // dividing by zero.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % std::max<int64_t>(1, took.count())));
            ::kill(pid, SIGKILL);
            int status = 0;
            // Only after the process is reaped is it certain that it writes no more, so the files
            // are read after this. A run that ended before the kill stays a zombie until here, so
            // its pid cannot have gone to another process.
            waitpid(pid, &status, 0);

            const std::string config = node.config();
            const bool is_old = config == old_config;
            if (!is_old && config != new_config) {
                // Finds the first byte that differs from the new text, so the message can show the
                // 80 bytes before it.
                size_t at = 0;
                while (at < config.size() && at < new_config.size() && config[at] == new_config[at]) ++at;
                FAIL() << "round " << round << ": a mixed configuration file of " << config.size() << " bytes (old "
                       << old_config.size() << ", new " << new_config.size() << "), differs at " << at << ": "
                       << config.substr(at > 80 ? at - 80 : 0, 200) << "\n---\n" << new_config.substr(at > 80 ? at - 80 : 0, 200);
            }
            old_seen += is_old;
            new_seen += !is_old;
            const std::string bak = read_file(node / "tessera.BAK");
            // This holds after the second kill as well: a run that starts on the new configuration
            // must not replace the old copy with the new text.
            EXPECT_TRUE(!fs::exists(node / "tessera.BAK") || bak == old_config) << "round " << round;
            expect_forwards_whole(read_file(node / "forwards.dat"));
            // With the old file in place the request must still exist. With the new file it may be
            // there or already deleted, so nothing is checked then.
            if (is_old) {
                EXPECT_EQ(node.netmail().size(), 1u) << "the request waits for the next run";
            }
        }
        // The next whole run finishes the request.
        ASSERT_EQ(node.run().code, 0);
        // The request may have been applied before a kill and is then run again here; the result
        // must still equal that of one undisturbed run.
        EXPECT_EQ(node.config(), new_config) << "round " << round;
        EXPECT_TRUE(node.netmail().empty());
        expect_forwards_whole(read_file(node / "forwards.dat"));
        EXPECT_EQ(split_lines(read_file(node / "forwards.dat")).size(), 2u);
    }
    // The counts are printed and not checked, since they depend on the speed of the machine.
    std::cout << "kills that left the old file: " << old_seen << ", the new file: " << new_seen << "\n";
}

}  // namespace
}  // namespace tessera::areafix_test
