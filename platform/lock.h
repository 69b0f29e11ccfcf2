// The single-instance lock: an exclusive flock on "tessera.lck" in the
// configuration directory, held until the process ends.
#pragma once
#include <string>

namespace tessera::platform {

enum class LockResult { taken, held_by_other, error };

// Takes the lock without waiting. The descriptor stays open (and the lock
// held) for the rest of the process.
LockResult take_instance_lock(const std::string& config_dir);

}  // namespace tessera::platform
