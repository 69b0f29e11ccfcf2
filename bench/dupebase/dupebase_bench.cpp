// Cost of the dupebase work for one placed file (is_dupe, add_dupe,
// write_dupebase) for dupebases of growing size, in a temporary directory.
// The figure per file should stay flat as the dupebase grows: lookups go
// through the index and a placed file is appended, not rewritten whole.
//
//   dupebase_bench [FILES]    FILES placed per size (default 2000)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/log.h"
#include "tic/dupebase.h"

using namespace tessera;

namespace {

TicRecord make_tic(const std::string& name) {
    TicRecord tic;
    tic.file = name;
    tic.area = "BENCH.AREA";
    tic.crc = "0000ABCD";
    tic.from = AddressItem{2, 5020, 1, 0, "", 1};
    return tic;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    char pattern[] = "/tmp/tessera-dupebench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;

    std::printf("%10s %10s %14s %14s\n", "records", "files", "us per file", "finish ms");
    for (size_t records : {size_t{1000}, size_t{10000}, size_t{100000}}) {
        HostConfig config;
        NullLog log;
        config.dupe_dir = dir;
        config.dupe_check = 7;
        config.dupe_limit = static_cast<uint32_t>(records + files);
        std::filesystem::remove(dir + "/tessera.dup");
        {
            std::optional<DupeList> list;
            read_dupebase(config, log, list);
            for (size_t i = 0; i < records; ++i) {
                TicRecord tic = make_tic("OLD" + std::to_string(i) + ".ZIP");
                add_dupe(config, log, &*list, &tic);
            }
            write_dupebase(config, log, &*list);
        }
        std::optional<DupeList> list;
        read_dupebase(config, log, list);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < files; ++i) {
            TicRecord tic = make_tic("NEW" + std::to_string(i) + ".ZIP");
            if (!is_dupe(config, log, &*list, &tic)) {
                add_dupe(config, log, &*list, &tic);
                write_dupebase(config, log, &*list);
            }
        }
        const auto placed = std::chrono::steady_clock::now();
        finish_dupebase(config, log, &*list);
        const auto end = std::chrono::steady_clock::now();
        const double per_file = std::chrono::duration<double, std::micro>(placed - start).count() / files;
        const double finish = std::chrono::duration<double, std::milli>(end - placed).count();
        std::printf("%10zu %10d %14.1f %14.1f\n", records, files, per_file, finish);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
