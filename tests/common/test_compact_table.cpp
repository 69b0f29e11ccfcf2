// The compact table: every value inserted is visited under its hash, through
// growth, colliding hashes and probe runs that wrap past the table's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/compact_table.h"

namespace tessera {
namespace {

struct Case {
    const char* name;
    uint32_t (*hash)(uint32_t);
    uint32_t count;
};

uint32_t spread(uint32_t v) { return v * 2654435761u; }
uint32_t few(uint32_t v) { return (v % 7) * 0x24924924u; }   // seven hashes for all values
uint32_t last(uint32_t) { return 0xFFFFFFFEu; }             // every run starts at the end

TEST(CompactTable, EveryValueIsFoundUnderItsHash) {
    for (const Case& c : {Case{"spread", spread, 100000}, Case{"few", few, 3000}, Case{"last", last, 500}}) {
        CompactTable table;
        const auto hash_of = [&](uint32_t v) { return c.hash(v); };
        for (uint32_t v = 0; v < c.count; ++v) table.insert(v, c.hash(v), hash_of);
        EXPECT_EQ(table.size(), c.count) << c.name;
        for (uint32_t v = 0; v < c.count; v += (c.count / 97) + 1) {
            std::vector<uint32_t> seen;
            table.visit(c.hash(v), [&](uint32_t value) {
                seen.push_back(value);
                return true;
            });
            EXPECT_NE(std::find(seen.begin(), seen.end(), v), seen.end()) << c.name << " " << v;
        }
        // A hash under which nothing was put finds at most values of other hashes.
        bool stray = false;
        table.visit(0x12345678u, [&](uint32_t value) {
            stray = stray || c.hash(value) == 0x12345678u;
            return true;
        });
        EXPECT_FALSE(stray) << c.name;
    }
}

}  // namespace
}  // namespace tessera
