// Small file helpers shared by the benchmarks that run the built program on
// a node directory of their own.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/text.h"

namespace tessera::bench {

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A fresh directory under /tmp whose name holds no command word of the program.
inline std::string make_dir() {
    for (;;) {
        std::string pattern = "/tmp/tessera-bench-XXXXXX";
        std::string dir = mkdtemp(pattern.data());
        const std::string upper = upper_text(dir);
        if (upper.find("SCAN") == std::string::npos && upper.find("TOSS") == std::string::npos &&
            upper.find("ANNOUNCE") == std::string::npos && upper.find("HELP") == std::string::npos)
            return dir;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace tessera::bench
