/*
 * Gives each request its own anonymous mapping, trimmed to whole 2 MiB pages, and unmaps it on
 * release. No size is stored, so both paths must round alike.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace tessera::platform {
namespace {

constexpr size_t huge_page = size_t(2) << 20;

size_t whole_pages(size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

class LargeTableMemory final : public std::pmr::memory_resource {
    // The alignment argument is unused: a 2 MiB boundary meets any alignment up to that.
    void* do_allocate(size_t bytes, size_t) override {
        const size_t size = whole_pages(bytes == 0 ? 1 : bytes);
        // One page more than needed, so the start can be put on a page boundary.
        void* mapped = ::mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto begin = reinterpret_cast<uintptr_t>(mapped);
        // With begin at 5 MiB, start is 6 MiB and 1 MiB is trimmed at each end; an aligned begin
        // leaves the whole spare page at the tail.
        const uintptr_t start = (begin + huge_page - 1) / huge_page * huge_page;
        const size_t head = start - begin;
        if (head != 0) ::munmap(mapped, head);
        if (huge_page - head != 0) ::munmap(reinterpret_cast<void*>(start + size), huge_page - head);
        ::madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);  // a hint: no huge pages is fine too
        return reinterpret_cast<void*>(start);
    }

    // `bytes` must be the size given at allocation, or the wrong length is unmapped.
    void do_deallocate(void* block, size_t bytes, size_t) override {
        ::munmap(block, whole_pages(bytes == 0 ? 1 : bytes));
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

std::pmr::memory_resource* large_table_memory() {
    static LargeTableMemory memory;
    return &memory;
}

}  // namespace tessera::platform
