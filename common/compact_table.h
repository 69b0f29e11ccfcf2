// An open-addressing table of 32-bit values placed by a 32-bit hash: four
// bytes a slot, at most three quarters used, growing by half, so that a
// table of many thousands of values costs a few bytes each. The table keeps
// no hashes: what a value hashes to is asked of the caller when the table
// grows, and a lookup visits the values that may match.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessera {

class CompactTable {
public:
    static constexpr uint32_t free_slot = 0xFFFFFFFFu;  // never a value

    size_t size() const { return used_; }

    void clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        used_ = 0;
    }

    // Room for `count` values without growing.
    template <typename HashOf>
    void reserve(size_t count, HashOf hash_of) {
        if (4 * count > 3 * slots_.size()) rebuild(count + count / 3 + 1, hash_of);
    }

    // `hash_of(value)` gives the hash of a value already in the table.
    template <typename HashOf>
    void insert(uint32_t value, uint32_t hash, HashOf hash_of) {
        if (4 * (used_ + 1) > 3 * slots_.size())
            rebuild(std::max<size_t>(64, slots_.size() + slots_.size() / 2), hash_of);
        place(value, hash);
        ++used_;
    }

    // Calls `visit(value)` for each value that may have been inserted under
    // `hash`, until `visit` returns false.
    template <typename Visit>
    void visit(uint32_t hash, Visit visit) const {
        if (slots_.empty()) return;
        for (size_t at = home(hash); slots_[at] != free_slot; at = next(at)) {
            if (!visit(slots_[at])) return;
        }
    }

private:
    size_t home(uint32_t hash) const { return static_cast<size_t>((uint64_t{hash} * slots_.size()) >> 32); }
    size_t next(size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }

    void place(uint32_t value, uint32_t hash) {
        size_t at = home(hash);
        while (slots_[at] != free_slot) at = next(at);
        slots_[at] = value;
    }

    template <typename HashOf>
    void rebuild(size_t capacity, HashOf hash_of) {
        std::vector<uint32_t> old = std::move(slots_);
        slots_.assign(capacity, free_slot);
        for (const uint32_t value : old) {
            if (value != free_slot) place(value, hash_of(value));
        }
    }

    std::vector<uint32_t> slots_;
    size_t used_ = 0;
};

}  // namespace tessera
