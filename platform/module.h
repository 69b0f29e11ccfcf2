// Loading shared objects (plug-ins and core.so).
#pragma once
#include <string>

namespace tessera::platform {

using ModuleHandle = void*;

// dlopen(RTLD_NOW | RTLD_LOCAL) of `path`. A file that group or others may
// write, or that belongs to a user other than root and the running user, is
// refused before it is opened. On failure returns null and sets `error` to a
// one-line reason.
ModuleHandle load_module(const std::string& path, std::string& error);
// The address of an exported symbol, or null.
void* module_symbol(ModuleHandle module, const char* name);
void free_module(ModuleHandle module);

}  // namespace tessera::platform
