// Time to post N messages into an empty *.MSG directory and to read them all
// back with the walk callers use (readmessage from -1, then number by
// number), for several N, so the per-call cost as the base grows shows.
//
// Every operation scans the directory afresh, so both costs grow with the
// base; posting also waits for a new MSGID serial (one per hundredth of a
// second) when messages come faster than that.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tessera/message.h"

extern "C" uint8_t vellum_postmessage(tessera::MessageRecord* record, tessera::Log* log);
extern "C" uint8_t vellum_readmessage(tessera::MessageRecord* record, tessera::Log* log);
extern "C" uint8_t vellum_readheader(tessera::MessageRecord* record, tessera::Log* log);
extern "C" uint8_t vellum_disposemessage(tessera::MessageRecord* record, tessera::Log* log);

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void run(int count) {
    char pattern[] = "/tmp/vellum-bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    const std::string dir = pattern;

    const auto post_start = Clock::now();
    for (int i = 0; i < count; ++i) {
        tessera::MessageRecord r;
        r.message_base_path = dir;
        r.type_of_base = "NF";
        r.from_name = "Bench Sender";
        r.from_address = "2:5020/1";
        r.to_name = "Bench Receiver";
        r.to_address = "2:5020/2.7";
        r.subject = "Message " + std::to_string(i);
        r.add_tearline = 1;
        r.lines = tessera::MessageLines{"A line of text for the benchmark.", "And a second one."};
        if (vellum_postmessage(&r, nullptr) != 0) {
            std::printf("post failed at %d\n", i);
            return;
        }
    }
    const double post_time = seconds_since(post_start);

    const auto read_start = Clock::now();
    int read = 0;
    tessera::MessageRecord r;
    r.message_base_path = dir;
    r.type_of_base = "NF";
    r.message_number = -1;
    uint8_t result = vellum_readmessage(&r, nullptr);
    while (result == 0) {
        ++read;
        vellum_disposemessage(&r, nullptr);
        ++r.message_number;
        while ((result = vellum_readheader(&r, nullptr)) == tessera::message_not_found) ++r.message_number;
        if (result == 0) result = vellum_readmessage(&r, nullptr);
    }
    vellum_disposemessage(&r, nullptr);
    const double read_time = seconds_since(read_start);

    std::printf("%6d messages: post %8.3f s (%7.3f ms/message)   walk %8.3f s (%7.3f ms/message, %d read)\n", count,
                post_time, 1000 * post_time / count, read_time, 1000 * read_time / count, read);
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) run(std::atoi(argv[i]));
        return 0;
    }
    for (int count : {250, 500, 1000, 2000}) run(count);
    return 0;
}
