/*
 * Builds the in-memory index that requests are matched against. index_fileecho opens the
 * description file, lists the directory once, and keeps the entries whose file is on disk, storing
 * upper-cased copies of name and description so that matching converts nothing. It appends without
 * looking for duplicates, so callers ask has_fileecho first.
 */
#include "plugins/ferret/file_index.h"

#include <unordered_map>

#include "common/files.h"
#include "common/files_bbs.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/fs.h"

namespace tessera::ferret {
namespace {

std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = platform::fold_case(c);
    return out;
}

// The regular files of a directory, found by their exact name or, as names
// from outside are looked up, without regard to case. One listing serves a
// whole FILES.BBS, so a large fileecho costs one pass, not one per entry.
class DirectoryFiles {
public:
    // Both maps hold positions in files_, so files_ must not change once they are filled.
    explicit DirectoryFiles(const std::string& directory) {
        files_ = platform::find_files(join_path(directory, "*"), platform::search_hidden);
        exact_.reserve(files_.size());
        folded_.reserve(files_.size());
        for (size_t i = 0; i < files_.size(); ++i) {
            exact_.emplace(files_[i].name, i);
            folded_.emplace(folded(files_[i].name), i);  // the first of equal names wins
        }
    }

    const platform::FileInfo* find(const std::string& name) const {
        // With "Readme.txt" and "README.TXT" both on disk, each is found by its own spelling; a
        // third spelling such as "readme.TXT" falls to the folded map and gets the one listed
        // first.
        if (auto it = exact_.find(name); it != exact_.end()) return &files_[it->second];
        if (auto it = folded_.find(folded(name)); it != folded_.end()) return &files_[it->second];
        return nullptr;
    }

private:
    std::vector<platform::FileInfo> files_;
    std::unordered_map<std::string, size_t> exact_;
    std::unordered_map<std::string, size_t> folded_;
};

// Strings with a capacity up to 15 are taken to lie inside the string object, which sizeof has
// counted already; longer ones add their block and its terminator.
size_t held(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }

}  // namespace

size_t FileIndex::memory() const {
    size_t bytes = fileechos.capacity() * sizeof(IndexedFileEcho) + files.capacity() * sizeof(IndexedFile);
    for (const auto& f : fileechos) bytes += held(f.name) + held(f.description);
    for (const auto& f : files) {
        bytes += held(f.name) + held(f.name_upper) + held(f.size) + held(f.search_text);
        bytes += f.description.capacity() * sizeof(std::string);
        for (const auto& line : f.description) bytes += held(line);
    }
    return bytes;
}

bool FileIndex::has_fileecho(const std::string& name) const {
    for (const auto& f : fileechos) {
        if (f.name == name) return true;
    }
    return false;
}

bool index_fileecho(FileIndex& index, const FileEchoRecord& fileecho, const std::string& files_bbs_name,
                    unsigned long_desc_pos, size_t& added) {
    added = 0;
    TextHandle handle;
    if (!open_text_quiet(handle, join_path(fileecho.path, files_bbs_name), TextMode::read, false)) return false;
    const DirectoryFiles on_disk(fileecho.path);
    const auto echo = static_cast<uint32_t>(index.fileechos.size());
    // The slot is taken before any entry is read, so has_fileecho knows the fileecho even if none
    // of its files exist. After a failed open there is no slot, and a later rule naming it tries
    // again.
    index.fileechos.push_back({fileecho.name, fileecho.description});

    FilesBbsReader reader(handle, long_desc_pos, index_max_line, index_max_description);
    FilesBbsEntry entry;
    while (reader.next(entry)) {
        // A name from the list is one file name of this directory, nothing more.
        if (entry.name.find('/') != std::string::npos) continue;
        const platform::FileInfo* file = on_disk.find(entry.name);
        if (!file) continue;
        IndexedFile indexed;
        indexed.fileecho = echo;
        // Has to come before the move below, which takes the text out of entry.name.
        indexed.name_upper = upper_text(entry.name);
        indexed.name = std::move(entry.name);
        indexed.size = std::to_string(file->size);
        size_t length = 0;
        // Each line costs its text and one blank: "Disk tool" and "v2" need 10 + 3 = 13 for " DISK
        // TOOL V2". Joined this way, a phrase can match across a line break.
        for (const auto& line : entry.description) length += line.size() + 1;
        indexed.search_text.reserve(length);
        for (const auto& line : entry.description) {
            indexed.search_text += ' ';
            indexed.search_text += upper_text(line);
        }
        indexed.description = std::move(entry.description);
        indexed.description.shrink_to_fit();
        index.files.push_back(std::move(indexed));
        ++added;
    }
    close_text_quiet(handle);
    return true;
}

}  // namespace tessera::ferret
