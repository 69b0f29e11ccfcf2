// Creating a file only when it does not exist yet (O_CREAT | O_EXCL): the
// lock files of FidoNet mailers (".bsy") are taken this way, atomically.
#pragma once
#include <string>
#include <string_view>

namespace tessera::platform {

enum class CreateResult { created, exists, failed };

// Creates `path` with `content` unless it exists; never opens an existing file.
CreateResult create_new_file(const std::string& path, std::string_view content);

}  // namespace tessera::platform
