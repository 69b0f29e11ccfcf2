// Paths as the system builds them: "/" separators, directories kept without
// a trailing "/" (the root stays "/").
#pragma once
#include <string>
#include <string_view>

namespace tessera {

// The directory part of `path`: empty for a bare name, "/" for a file in the root.
std::string directory_of(std::string_view path);
// The last component of `path`.
std::string name_of(std::string_view path);
// `directory` and `name` with one "/" between them; `name` alone when
// `directory` is empty.
std::string join_path(std::string_view directory, std::string_view name);
// `path` without one trailing "/" (the root stays "/").
std::string strip_slash(std::string_view path);

}  // namespace tessera
