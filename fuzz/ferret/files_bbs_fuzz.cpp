// A FILES.BBS of any bytes indexed beside a few files. Whatever it holds,
// only files that lie in the directory are indexed, under a name without
// "/", with bounded description lines, and a search over the index finds
// only what the words say.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugins/ferret/file_index.h"
#include "plugins/ferret/request.h"

namespace {

using namespace tessera;

const std::string& echo_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/fuzz-ferret-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) abort();
        for (const char* name : {"A.ZIP", "b.rar", "Mixed.Txt", "FILES.BBS.OLD"}) {
            FILE* f = std::fopen((std::string(made) + "/" + name).c_str(), "wb");
            if (!f) abort();
            std::fputs(name, f);
            std::fclose(f);
        }
        return std::string(made);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = echo_dir() + "/files.bbs";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    FileEchoRecord echo;
    echo.name = "FUZZ";
    echo.path = echo_dir();
    ferret::FileIndex index;
    size_t added = 0;
    const unsigned column = size > 0 ? data[0] : 14;
    if (!ferret::index_fileecho(index, echo, "files.bbs", column, added)) abort();
    if (added != index.files.size() || added > size + 1) abort();
    for (const auto& file : index.files) {
        if (file.name.empty() || file.name.find('/') != std::string::npos) abort();
        if (file.description.size() > ferret::index_max_description) abort();
        for (const auto& line : file.description) {
            if (line.size() > ferret::index_max_line) abort();
        }
    }
    const auto words = ferret::parse_request_subject("*.zip \"a\" ?.RAR");
    ferret::search_index(index, words, [&](const ferret::IndexedFile& file) {
        if (file.name_upper != "A.ZIP" && file.name_upper != "B.RAR" && file.search_text.find('A') == std::string::npos)
            abort();
    });
    return 0;
}
