// Helpers shared by the platform sources only; not for use outside platform/.
#pragma once
#include <string>

namespace tessera::platform {

// Records `error` (an errno value) as the thread's last_error().
void set_error(int error);

// `directory` + "/" + `name` without doubling a trailing "/"; an empty
// directory gives `name` alone.
std::string join_path(const std::string& directory, const std::string& name);

}  // namespace tessera::platform
