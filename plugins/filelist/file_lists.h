// The file lists of the FILELIST command: from the description file of every
// fileecho (or of those whose group holds one of FILELIST_GROUPS), a list of
// all files and a list of the files newer than FILELIST_NEWDAYS days, each
// with the fileecho headers, sizes, dates and descriptions. Text in code page
// 866 with CR LF line ends (descriptions are copied as their bytes stand),
// each list written beside its target and renamed into place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/log.h"
#include "tessera/host_config.h"

namespace tessera::filelist {

struct FileListResult {
    bool ok = true;          // both lists written
    size_t fileechos = 0;    // fileechos in the list of all files
    size_t files = 0;        // entries in the list of all files
    size_t new_files = 0;    // entries in the list of new files
};

// Writes config.filelist_all and config.filelist_new; `now` is the time the
// new-files limit counts back from (seconds since the epoch).
FileListResult write_file_lists(const HostConfig& config, Log& log, int64_t now);

}  // namespace tessera::filelist
