// Time to post N messages (10,000 by default) into an empty Squish and an
// empty JAM base and to read them all back, with the cost of one post and
// of one read per block of 1,000 messages, so growth with the base's size
// shows. Each post and each read opens and closes the base as the exported
// operations do; the MSGID serial is counted here instead of taken from the
// clock, which allows one serial per hundredth of a second only.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/vellum/jam_base.h"
#include "plugins/vellum/squish_base.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tessera;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename Base>
bool post_one(const std::string& path, int i) {
    Base base;
    if (!base.open(path) && !base.create(path)) return false;
    if (!base.create_message()) return false;
    base.set_kind(1);
    base.set_from("Bench Sender");
    base.set_to("All");
    base.set_subject("Message " + std::to_string(i));
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(i));
    base.write_line_text(std::string("\x01MSGID: 2:5020/1 ") + serial);
    base.write_line_text("\x01PID: sqjam_bench");
    base.write_line_text("A line of text for the benchmark, message " + std::to_string(i) + ".");
    base.write_line_text("And a second one.");
    base.write_line_text("--- sqjam_bench");
    base.write_line_text("SEEN-BY: 5020/1 2");
    const bool ok = base.write_message();
    base.close_message();
    base.close();
    return ok;
}

template <typename Base>
bool read_one(const std::string& path, int32_t number) {
    Base base;
    if (!base.open(path) || !base.exists(number)) return false;
    base.seek(number);
    if (!base.open_message()) return false;
    base.get_from();
    BaseAddress from, to;
    base.get_addresses(from, to);
    while (!base.end_of_text()) base.read_line_text();
    base.close_message();
    base.close();
    return true;
}

template <typename Base>
void run(const char* kind, int count) {
    char pattern[] = "/tmp/sqjam-bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    const std::string dir = pattern;
    const std::string path = dir + "/area";
    constexpr int block = 1000;
    std::printf("%s, %d messages\n", kind, count);
    std::printf("  %-18s %14s %14s\n", "messages in base", "post ms/msg", "read ms/msg");
    double post_total = 0;
    double read_total = 0;
    std::vector<double> post_cost;
    for (int done = 0; done < count; done += block) {
        const int n = std::min(block, count - done);
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (!post_one<Base>(path, done + i)) {
                std::printf("  post failed at %d\n", done + i);
                return;
            }
        }
        const double t = seconds_since(start);
        post_total += t;
        post_cost.push_back(1000 * t / n);
    }
    // Numbers of both kinds start at 1 in a new base.
    for (int done = 0, b = 0; done < count; done += block, ++b) {
        const int n = std::min(block, count - done);
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (!read_one<Base>(path, done + i + 1)) {
                std::printf("  read failed at %d\n", done + i + 1);
                return;
            }
        }
        const double t = seconds_since(start);
        read_total += t;
        std::printf("  %7d - %-8d %14.4f %14.4f\n", done, done + n, post_cost[static_cast<size_t>(b)], 1000 * t / n);
    }
    std::printf("  total: post %.3f s, read %.3f s\n\n", post_total, read_total);
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (count <= 0) return 1;
    run<SquishBase>("Squish", count);
    run<JamBase>("JAM", count);
    return 0;
}
