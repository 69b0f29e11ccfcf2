// Time to index a fileecho of 100,000 FILES.BBS entries (files on disk) and
// to answer 100 requests from that index, each one pass over it, the answers
// built through examples/node/template/filefind.tpl in chunks of 10 items.
// Usage: ferret_bench [entries] [requests]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/text.h"
#include "plugins/ferret/answer.h"
#include "plugins/ferret/file_index.h"
#include "plugins/ferret/request.h"
#include "platform/system.h"

using namespace tessera;
using Clock = std::chrono::steady_clock;

namespace {

void write_file(const std::string& path, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The loop in main picks from this list with % 8, so the divisor must follow when a word is added
// or removed.
const char* const words[] = {"network", "tools", "nodelist", "archive", "linux", "editor", "mailer", "fido"};

}  // namespace

int main(int argc, char** argv) {
    const size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const size_t requests = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    std::string dir = platform::temp_directory() + "/tessera-ferret-bench-XXXXXX";
    if (!mkdtemp(dir.data())) return 1;
    FileEchoRecord echo;
    echo.name = "BENCH.FILES";
    echo.description = "Files for the benchmark";
    echo.path = dir + "/bench.files";
    std::filesystem::create_directories(echo.path);

    auto start = Clock::now();
    std::string files_bbs;
    files_bbs.reserve(entries * 100);
    // Each entry gets a real file and a line in the text for FILES.BBS. Every third name ends in
    // .RAR, starting with F0.RAR, and the rest in .ZIP.
    for (size_t i = 0; i < entries; ++i) {
        const std::string name = "F" + std::to_string(i) + (i % 3 ? ".ZIP" : ".RAR");
        files_bbs += pad_text(name, 12, ' ', false) + " The " + words[i % 8] + " package number " + std::to_string(i) +
                     "\r\n";
        // Every fourth entry has an indented second line. Its word uses i / 8, since i % 8 could
        // only be 0 or 4 here: entry 20 gets word 2, "nodelist".
        if (i % 4 == 0) files_bbs += std::string(15, ' ') + "with a second line about " + words[(i / 8) % 8] + "\r\n";
        write_file(echo.path + "/" + name, std::string(i % 100, 'x'));
    }
    // The list is written in one go after all files exist, and the clock is restarted afterwards,
    // so making the data does not count as indexing.
    write_file(echo.path + "/files.bbs", files_bbs);
    std::printf("made %zu files and their FILES.BBS in %.2f s\n", entries, seconds_since(start));

    start = Clock::now();
    ferret::FileIndex index;
    size_t added = 0;
    if (!ferret::index_fileecho(index, echo, "files.bbs", 14, added)) return 1;
    std::printf("index: %zu files in %.3f s, %zu bytes\n", added, seconds_since(start), index.memory());

    ReportTemplate tpl;
    const std::string template_path = std::string(TESSERA_SOURCE_DIR) + "/examples/node/template/filefind.tpl";
    // The template is read once, before the clock restarts, so the answering time covers searching
    // and building the answers but not this read.
    if (!read_template(template_path, tpl)) return 1;
    HostConfig config;
    config.addresses.push_back(to_item(make_address(2, 5020, 1, 0)));

    start = Clock::now();
    size_t found = 0;
    size_t lines = 0;
    // Request 2 asks for F14?.*, which fits F140 to F149 when there are that many entries. Request
    // 0 asks for F0?.*, which fits none of the generated names.
    for (size_t r = 0; r < requests; ++r) {
        // A mask that finds about ten files and a phrase that finds none.
        const std::string subject = "F" + std::to_string(r * 7) + "?.* \"no such words here\"";
        std::vector<ReportItem> items;
        // The callback gathers hits and turns every ten into an answer at once, so items never
        // holds more than ten. With 23 hits it builds two answers and leaves 3 for the line after
        // the search.
        ferret::search_index(index, ferret::parse_request_subject(subject), [&](const ferret::IndexedFile& file) {
            items.push_back(ferret::report_item(config, index, file, "2:5020/1"));
            ++found;
            if (items.size() >= 10) {
                lines += ferret::answer_lines(config, tpl, items).size();
                items.clear();
            }
        });
        // Builds the last, shorter chunk. After no hits, or an exact multiple of ten, the list is
        // empty and no further answer is made.
        if (!items.empty()) lines += ferret::answer_lines(config, tpl, items).size();
    }
    // Taken before the printing and the removal of the directory, so neither is counted.
    const double answering = seconds_since(start);
    std::printf("answers: %zu requests in %.3f s (%.2f ms each, one pass over %zu files), %zu files found, %zu lines\n",
                requests, answering, requests ? answering * 1000 / static_cast<double>(requests) : 0.0,
                index.files.size(), found, lines);
    std::filesystem::remove_all(dir);
    return 0;
}
