// The archive and description steps for a file just placed in its fileecho:
// the configured files and comment are added to the archive, a description
// file taken out of it replaces the TIC's long description, and the file's
// entry is written into each description file (FILES.BBS) of the fileecho
// directory, its old entries removed first when FILESBBS_DUPEKILL is set.
//
// The archivers work on a copy of the placed file under a plain name in a
// private directory of DIRECTORY_TEMP, so a TIC's file name never reaches an
// archiver's command line; the changed copy replaces the placed file only
// when every archiver run has ended with code 0. An archive that cannot be
// changed stays as it was placed. The private directory and all that the
// archivers left in it are removed at the end.
#pragma once

#include "tessera/host_config.h"
#include "tic/tic.h"

namespace tessera {

class Log;

// Runs the steps for the file tic.file placed in `fileecho`. The TIC's long
// description may be replaced, and an empty Desc becomes "Automatically
// added by Tessera".
void archive_and_describe(const HostConfig& config, Log& log, TicRecord& tic, const FileEchoRecord& fileecho);

// The description file at `path` with the entries of `file` left out (when
// `remove_old`) and the new entry appended. Rewritten beside and renamed
// over, so a reader sees the old or the new file. False on failure; the
// cause is logged.
bool update_files_bbs(Log& log, const std::string& path, const std::string& file, const std::string& entry,
                      unsigned long_desc_pos, bool remove_old);

}  // namespace tessera
