/*
 * Splits and joins "/"-separated paths purely as text: nothing here reads the disk, resolves "."
 * or "..", or folds case.
 */
#include "common/paths.h"

namespace tessera {

std::string directory_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string name_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string join_path(std::string_view directory, std::string_view name) {
    std::string result(directory);
    // An empty directory gets no "/", because that would turn a relative name into one in the
    // root.
    if (!result.empty() && result.back() != '/') result += '/';
    result += name;
    return result;
}

std::string strip_slash(std::string_view path) {
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

}  // namespace tessera
