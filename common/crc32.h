// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and
// final xor 0xFFFFFFFF), for texts, memory and whole files.
//
// The engines give the same register for every input: the byte-wise table
// (the reference), slicing-by-16 tables, and carry-less multiply folding on
// x86-64 processors with PCLMULQDQ (128-bit) or VPCLMULQDQ (512-bit). crc32_update picks the fastest one the
// processor supports, once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera {

class Log;

// Continues a CRC register (not complemented) over `size` bytes.
uint32_t crc32_update(uint32_t reg, const void* data, size_t size);
// The finished CRC-32 of a buffer or text: "abc" gives 0x352441C2.
uint32_t crc32_of(const void* data, size_t size);
uint32_t text_crc(std::string_view text);
// CRC-32 of a file's whole content; 0xFFFFFFFF (and a log line) when it cannot be opened.
uint32_t file_crc(Log& log, const std::string& path);

// The single engines behind crc32_update, for tests and benchmarks.
uint32_t crc32_update_bytewise(uint32_t reg, const void* data, size_t size);
uint32_t crc32_update_sliced(uint32_t reg, const void* data, size_t size);
// True when this processor can run crc32_update_clmul.
bool crc32_clmul_available();
// Carry-less multiply folding; only call it when crc32_clmul_available().
uint32_t crc32_update_clmul(uint32_t reg, const void* data, size_t size);
// True when this processor can run crc32_update_vclmul (AVX-512 with VPCLMULQDQ).
bool crc32_vclmul_available();
// The same folding on 512-bit registers; only call it when crc32_vclmul_available().
uint32_t crc32_update_vclmul(uint32_t reg, const void* data, size_t size);

}  // namespace tessera
