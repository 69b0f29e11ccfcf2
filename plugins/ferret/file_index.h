// The index of the file-find robot: the files listed in the FILES.BBS of the
// fileechos its rules name, each with the fileecho it lies in, its size and
// its description lines. An entry is indexed only when its file lies in the
// fileecho's directory; its continuation lines go with it, never with
// another file. The index is built once per run and every request is
// answered with one pass over it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessera/host_config.h"

namespace tessera::ferret {

struct IndexedFile {
    uint32_t fileecho = 0;                 // position in FileIndex::fileechos
    std::string name;                      // as written in FILES.BBS
    std::string name_upper;                // what masks are matched against
    std::string size;                      // bytes, decimal
    std::vector<std::string> description;  // the FILES.BBS description lines
    std::string search_text;               // a blank before each line, joined, upper-cased
};

struct IndexedFileEcho {
    std::string name;
    std::string description;
};

struct FileIndex {
    std::vector<IndexedFileEcho> fileechos;
    std::vector<IndexedFile> files;

    // The heap memory the index holds, in bytes.
    size_t memory() const;
    bool has_fileecho(const std::string& name) const;
};

// The longest line and the most description lines an entry keeps.
inline constexpr size_t index_max_line = 4096;
inline constexpr size_t index_max_description = 255;

// Adds the files of the fileecho's description file `files_bbs_name` (in
// its directory) to the index; `added` counts them. False when the
// description file cannot be opened.
bool index_fileecho(FileIndex& index, const FileEchoRecord& fileecho, const std::string& files_bbs_name,
                    unsigned long_desc_pos, size_t& added);

}  // namespace tessera::ferret
