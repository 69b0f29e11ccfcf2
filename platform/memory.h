// Memory for large tables of the Linux layer.
#pragma once
#include <memory_resource>

namespace tessera::platform {

// For tables of many megabytes that live through a phase: mapped in whole
// huge pages (2 MiB) and, where the system allows, backed by them, so that
// filling a table costs few page faults and few address-translation misses.
// An allocation that cannot be had throws std::bad_alloc, as operator new.
std::pmr::memory_resource* large_table_memory();

}  // namespace tessera::platform
