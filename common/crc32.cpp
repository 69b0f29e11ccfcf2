// CRC-32 (ISO-HDLC): reflected polynomial 0xEDB88320, register preset to
// 0xFFFFFFFF and complemented at the end. The TIC check of every incoming file
// runs over the whole file, so besides the byte-wise table there are
// slicing-by-16 tables (about 4 bytes per cycle on any processor) and, on
// x86-64 with PCLMULQDQ, folding by carry-less multiplication (limited by
// memory bandwidth). All engines work on the uncomplemented register, so they
// can hand over to each other at any byte.
#include "common/crc32.h"

#include <array>
#include <vector>

#include "common/files.h"
#include "common/log.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSERA_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace tessera {
namespace {

constexpr uint32_t polynomial = 0xEDB88320u;

using Table = std::array<uint32_t, 256>;

constexpr Table make_base_table() {
    Table table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
        table[n] = c;
    }
    return table;
}

// slice[k][n] is the register change of byte n followed by k zero bytes.
constexpr std::array<Table, 16> make_slices() {
    std::array<Table, 16> slices{};
    slices[0] = make_base_table();
    for (size_t k = 1; k < 16; ++k)
        for (size_t n = 0; n < 256; ++n) {
            const uint32_t prev = slices[k - 1][n];
            slices[k][n] = (prev >> 8) ^ slices[0][prev & 0xFF];
        }
    return slices;
}

constexpr std::array<Table, 16> slices = make_slices();
static_assert(slices[0][1] == 0x77073096u && slices[0][2] == 0xEE0E612Cu && slices[0][3] == 0x990951BAu);

inline uint32_t load32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#ifdef TESSERA_CRC_CLMUL
#define TESSERA_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

TESSERA_CLMUL_TARGET inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Moves the 128-bit lane `x` forward over the distance that `k` stands for and
// adds the data found there.
TESSERA_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i data) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

// Folding constants for the reflected polynomial: powers x^n mod P used to
// move a 128-bit lane forward by 512 bits (k1, k2) or 128 bits (k3, k4), the
// 64-to-32 bit fold (k5), and the Barrett pair P' and mu.
TESSERA_CLMUL_TARGET uint32_t clmul_fold(uint32_t reg, const unsigned char* p, size_t blocks64, size_t blocks16) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly_mu = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    for (size_t i = 1; i < blocks64; ++i, p += 64) {
        x1 = fold(x1, k1k2, load(p));
        x2 = fold(x2, k1k2, load(p + 16));
        x3 = fold(x3, k1k2, load(p + 32));
        x4 = fold(x4, k1k2, load(p + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (size_t i = 0; i < blocks16; ++i, p += 16) x1 = fold(x1, k3k4, load(p));

    // 128 -> 64 bits (appending the 32 zero bits of the CRC's definition).
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    // 64 -> 32 bits.
    __m128i hi = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), hi);
    // Barrett reduction to the 32-bit register.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly_mu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly_mu, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool detect_clmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
#endif

using Engine = uint32_t (*)(uint32_t, const void*, size_t);

Engine choose_engine() {
    return crc32_clmul_available() ? crc32_update_clmul : crc32_update_sliced;
}

}  // namespace

uint32_t crc32_update_bytewise(uint32_t reg, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) reg = (reg >> 8) ^ slices[0][(reg ^ p[i]) & 0xFF];
    return reg;
}

uint32_t crc32_update_sliced(uint32_t reg, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; size >= 16; size -= 16, p += 16) {
        const uint32_t a = load32(p) ^ reg;
        const uint32_t b = load32(p + 4);
        const uint32_t c = load32(p + 8);
        const uint32_t d = load32(p + 12);
        reg = slices[15][a & 0xFF] ^ slices[14][(a >> 8) & 0xFF] ^ slices[13][(a >> 16) & 0xFF] ^ slices[12][a >> 24] ^
              slices[11][b & 0xFF] ^ slices[10][(b >> 8) & 0xFF] ^ slices[9][(b >> 16) & 0xFF] ^ slices[8][b >> 24] ^
              slices[7][c & 0xFF] ^ slices[6][(c >> 8) & 0xFF] ^ slices[5][(c >> 16) & 0xFF] ^ slices[4][c >> 24] ^
              slices[3][d & 0xFF] ^ slices[2][(d >> 8) & 0xFF] ^ slices[1][(d >> 16) & 0xFF] ^ slices[0][d >> 24];
    }
    return crc32_update_bytewise(reg, p, size);
}

bool crc32_clmul_available() {
#ifdef TESSERA_CRC_CLMUL
    static const bool available = detect_clmul();
    return available;
#else
    return false;
#endif
}

uint32_t crc32_update_clmul(uint32_t reg, const void* data, size_t size) {
#ifdef TESSERA_CRC_CLMUL
    // Folding needs at least one 64-byte block; what is left after the
    // 16-byte lanes goes through the tables.
    if (size < 64) return crc32_update_sliced(reg, data, size);
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t blocks64 = size / 64;
    const size_t blocks16 = (size % 64) / 16;
    reg = clmul_fold(reg, p, blocks64, blocks16);
    const size_t done = blocks64 * 64 + blocks16 * 16;
    return crc32_update_sliced(reg, p + done, size - done);
#else
    return crc32_update_sliced(reg, data, size);
#endif
}

uint32_t crc32_update(uint32_t reg, const void* data, size_t size) {
    static const Engine engine = choose_engine();
    return engine(reg, data, size);
}

uint32_t crc32_of(const void* data, size_t size) {
    return ~crc32_update(0xFFFFFFFFu, data, size);
}

uint32_t text_crc(std::string_view text) {
    return crc32_of(text.data(), text.size());
}

uint32_t file_crc(HostConfig& config, const std::string& path) {
    RecordHandle handle;
    if (!open_records(config, handle, path, RecordMode::read, 1, false)) {
        log_write(config, "!Unable open " + path + " for crc calculation!");
        return 0xFFFFFFFFu;
    }
    // One buffer for the whole file: memory does not grow with the file.
    constexpr size_t block = size_t(1) << 20;
    std::vector<unsigned char> buffer(block);
    uint32_t reg = 0xFFFFFFFFu;
    for (;;) {
        const size_t got = read_records(handle, buffer.data(), block);
        if (got == 0) break;
        reg = crc32_update(reg, buffer.data(), got);
    }
    close_records(config, handle, false);
    return ~reg;
}

}  // namespace tessera
