// Shared objects: the file is checked before dlopen runs any of its code,
// since loading a module is running it with the program's rights.
#include "platform/module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/internal.h"

namespace tessera::platform {

ModuleHandle load_module(const std::string& path, std::string& error) {
    error.clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        set_error(errno);
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return nullptr;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = path + ": refused, writable by group or others";
        return nullptr;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        error = path + ": refused, owned by user " + std::to_string(st.st_uid) +
                " (neither root nor the running user)";
        return nullptr;
    }
    // A name without "/" would send dlopen to the library search path.
    std::string target = path.find('/') == std::string::npos ? "./" + path : path;
    ::dlerror();
    void* handle = ::dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : path + ": cannot be loaded";
        for (char& c : error)
            if (c == '\n' || c == '\r') c = ' ';
    }
    return handle;
}

void* module_symbol(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return ::dlsym(module, name);
}

void free_module(ModuleHandle module) {
    if (module) ::dlclose(module);
}

}  // namespace tessera::platform
