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

// Folding constants for the reflected polynomial: k(n) = (x^n mod P)
// bit-reflected and shifted left by one. A 128-bit lane moves forward by D bits
// with the pair k(D+32) (low) and k(D-32) (high); k(64) folds 64 to 32 bits,
// P' and mu are the Barrett pair.
const long long k160 = 0x1751997d0LL, k96 = 0x0ccaa009eLL;      // D = 128
const long long k544 = 0x154442bd4LL, k480 = 0x1c6e41596LL;     // D = 512
const long long k2080 = 0x11542778aLL, k2016 = 0x1322d1430LL;   // D = 2048
const long long k64 = 0x163cd6124LL;
const long long barrett_p = 0x1DB710641LL, barrett_mu = 0x1F7011641LL;

// Folds the remaining 16-byte blocks into `x1` and reduces it to the register.
TESSERA_CLMUL_TARGET uint32_t clmul_reduce(__m128i x1, const unsigned char* p, size_t blocks16) {
    const __m128i k128 = _mm_set_epi64x(k96, k160);
    const __m128i k5 = _mm_set_epi64x(0, k64);
    const __m128i poly_mu = _mm_set_epi64x(barrett_mu, barrett_p);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    for (size_t i = 0; i < blocks16; ++i, p += 16) x1 = fold(x1, k128, load(p));

    // 128 -> 64 bits (appending the 32 zero bits of the CRC's definition).
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k128, 0x10));
    // 64 -> 32 bits.
    __m128i hi = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), hi);
    // Barrett reduction to the 32-bit register.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly_mu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly_mu, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Four 128-bit lanes, 64 bytes per step.
TESSERA_CLMUL_TARGET uint32_t clmul_fold(uint32_t reg, const unsigned char* p, size_t blocks64, size_t blocks16) {
    const __m128i k512 = _mm_set_epi64x(k480, k544);
    const __m128i k128 = _mm_set_epi64x(k96, k160);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    for (size_t i = 1; i < blocks64; ++i, p += 64) {
        x1 = fold(x1, k512, load(p));
        x2 = fold(x2, k512, load(p + 16));
        x3 = fold(x3, k512, load(p + 32));
        x4 = fold(x4, k512, load(p + 48));
    }
    x1 = fold(x1, k128, x2);
    x1 = fold(x1, k128, x3);
    x1 = fold(x1, k128, x4);
    return clmul_reduce(x1, p, blocks16);
}

#define TESSERA_VCLMUL_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

TESSERA_VCLMUL_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), data,
                                     0x96);  // three-way xor
}

// Sixteen 128-bit lanes in four 512-bit registers, 256 bytes per step; the
// lanes are then folded together into one 128-bit lane.
TESSERA_VCLMUL_TARGET uint32_t vclmul_fold(uint32_t reg, const unsigned char* p, size_t blocks256, size_t blocks16) {
    const __m512i k2048 = _mm512_set_epi64(k2016, k2080, k2016, k2080, k2016, k2080, k2016, k2080);
    const __m512i k512 = _mm512_set_epi64(k480, k544, k480, k544, k480, k544, k480, k544);
    const __m128i k128 = _mm_set_epi64x(k96, k160);
    const __m512i start = _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(static_cast<int>(reg)), 0);
    __m512i z1 = _mm512_xor_si512(_mm512_loadu_si512(p), start);
    __m512i z2 = _mm512_loadu_si512(p + 64);
    __m512i z3 = _mm512_loadu_si512(p + 128);
    __m512i z4 = _mm512_loadu_si512(p + 192);
    p += 256;
    for (size_t i = 1; i < blocks256; ++i, p += 256) {
        z1 = fold512(z1, k2048, _mm512_loadu_si512(p));
        z2 = fold512(z2, k2048, _mm512_loadu_si512(p + 64));
        z3 = fold512(z3, k2048, _mm512_loadu_si512(p + 128));
        z4 = fold512(z4, k2048, _mm512_loadu_si512(p + 192));
    }
    z1 = fold512(z1, k512, z2);
    z1 = fold512(z1, k512, z3);
    z1 = fold512(z1, k512, z4);
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, z1);
    __m128i x1 = fold(lanes[0], k128, lanes[1]);
    x1 = fold(x1, k128, lanes[2]);
    x1 = fold(x1, k128, lanes[3]);
    return clmul_reduce(x1, p, blocks16);
}

bool detect_vclmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul") &&
           __builtin_cpu_supports("sse4.1");
}

bool detect_clmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
#endif

using Engine = uint32_t (*)(uint32_t, const void*, size_t);

Engine choose_engine() {
    if (crc32_vclmul_available()) return crc32_update_vclmul;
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

bool crc32_vclmul_available() {
#ifdef TESSERA_CRC_CLMUL
    static const bool available = detect_vclmul();
    return available;
#else
    return false;
#endif
}

uint32_t crc32_update_vclmul(uint32_t reg, const void* data, size_t size) {
#ifdef TESSERA_CRC_CLMUL
    if (size < 256) return crc32_update_clmul(reg, data, size);
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t blocks256 = size / 256;
    const size_t blocks16 = (size % 256) / 16;
    reg = vclmul_fold(reg, p, blocks256, blocks16);
    const size_t done = blocks256 * 256 + blocks16 * 16;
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

uint32_t file_crc(Log& log, const std::string& path) {
    RecordHandle handle;
    if (!open_records(log, handle, path, RecordMode::read, 1, false)) {
        log.write("!Unable open " + path + " for crc calculation!");
        return 0xFFFFFFFFu;
    }
    // One buffer for the whole file, so memory does not grow with the file;
    // 128 KiB stays in the processor's cache between the read and the CRC.
    constexpr size_t block = size_t(1) << 17;
    std::vector<unsigned char> buffer(block);
    uint32_t reg = 0xFFFFFFFFu;
    for (;;) {
        const size_t got = read_records(handle, buffer.data(), block);
        reg = crc32_update(reg, buffer.data(), got);
        // A short block means the reader met the end already.
        if (got < block) break;
    }
    close_records(log, handle, false);
    return ~reg;
}

}  // namespace tessera
