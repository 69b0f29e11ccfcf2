// Helpers of the fault and crash tests: what the dupebase holds and what a
// link's flow file queues, read back from a node after its runs.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "tic/dupebase.h"

namespace tessera::engine_test {

// Starts a toss of `node` in the background, its console to /dev/null.
inline pid_t start_toss(const Node& node) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0) _exit(127);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl(program.c_str(), program.c_str(), "TOSS", "-CONFIG", node.dir().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// File names of the dupebase's records, in upper or lower case as stored.
inline std::vector<std::string> dupe_files(const Node& node) {
    std::vector<std::string> files;
    const std::string base = read_file(node / "dupes/tessera.dup");
    std::vector<uint8_t> bytes(base.begin(), base.end());
    for (size_t off = 0; off + dupe_record_size <= bytes.size(); off += dupe_record_size) {
        DupeItem item;
        if (decode_dupe(bytes.data() + off, dupe_record_size, item) == DupeDecode::ok) files.push_back(lower_text(item.file));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// What one link's flow file queues: how often each file of the fileecho is
// named, and for each file the outgoing TICs (by their File line) queued to
// be deleted after sending. Problems (a TIC line naming a missing or empty
// TIC) are collected in `problems`.
struct Queued {
    std::map<std::string, int> files;  // file name -> times named
    std::map<std::string, int> tics;   // file name a TIC names -> TICs queued for it
    std::vector<std::string> problems;
};

inline Queued queued_in(const Node& node, const std::string& flow) {
    Queued q;
    for (const auto& line : flow_lines(node, flow)) {
        if (line.empty()) continue;
        if (line[0] != '^') {
            q.files[fs::path(line).filename().string()]++;
            if (!exists(line)) q.problems.push_back("missing file " + line);
            continue;
        }
        const std::string path = line.substr(1);
        const auto lines = split_lines(read_file(path));
        std::string file;
        bool has_pw = false;
        for (const auto& l : lines) {
            if (l.rfind("File ", 0) == 0) file = l.substr(5);
            if (l.rfind("Pw ", 0) == 0) has_pw = true;
        }
        if (file.empty() || !has_pw) {
            q.problems.push_back("empty or cut tic " + path);
            continue;
        }
        q.tics[file]++;
    }
    return q;
}

// Hidden names (temporary copies) left under the directories of a node that
// the toss writes into.
inline std::vector<std::string> hidden_names(const Node& node) {
    std::vector<std::string> found;
    for (const char* dir : {"inbound", "fileecho", "announce", "bad", "dupes", "outbound"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(node / dir, ec); it != fs::recursive_directory_iterator();
             ++it) {
            const std::string name = it->path().filename().string();
            if (!name.empty() && name[0] == '.') found.push_back(it->path().string());
        }
    }
    return found;
}

}  // namespace tessera::engine_test
