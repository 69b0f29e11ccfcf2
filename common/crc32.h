// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and
// final xor 0xFFFFFFFF), for texts, memory and whole files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera {

struct HostConfig;

// Continues a CRC register (not complemented) over `size` bytes.
uint32_t crc32_update(uint32_t reg, const void* data, size_t size);
// The finished CRC-32 of a buffer or text: "abc" gives 0x352441C2.
uint32_t crc32_of(const void* data, size_t size);
uint32_t text_crc(std::string_view text);
// CRC-32 of a file's whole content; 0xFFFFFFFF (and a log line) when it cannot be opened.
uint32_t file_crc(HostConfig& config, const std::string& path);

}  // namespace tessera
