// Text and date helpers used by every deliverable.
//
// Text is a byte string (code page 866 in practice), never re-encoded. The
// helpers that build log lines and reports cut at 255 characters where the
// system makes the cut visible; file names and paths are never cut.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera {

constexpr size_t max_text = 255;

std::string cut_text(std::string_view text, size_t limit = max_text);
// Removes leading and trailing bytes of code 32 or less.
std::string trim_text(std::string_view text);
// Left-justified: cut or filled on the right to `width`. Right-justified: the
// last `width` characters, or fill characters followed by the text.
std::string pad_text(std::string_view text, size_t width, char fill, bool right);
std::string extract_between(std::string_view text, std::string_view first, std::string_view second);
// n characters of "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZ" (there is no W).
std::string random_text(size_t n);
// Up to, not including, the first "."; unchanged without one.
std::string strip_extension(std::string_view text);
std::string int_to_text(int64_t value);
std::string hex16(uint16_t value);
std::string hex32(uint32_t value);
// Every byte below 32 becomes a blank.
std::string blank_controls(std::string_view text);
// Position of the last `c` counting from 1, 0 when absent.
size_t last_position(char c, std::string_view text);

// Code page 866 case mapping: a-z and the Cyrillic small letters.
char upper_char(char c);
char lower_char(char c);
std::string upper_text(std::string_view text);
std::string lower_text(std::string_view text);
bool equal_nocase(std::string_view a, std::string_view b);
bool contains_nocase(std::string_view text, std::string_view part);

// "Sunday" .. "Saturday" for 0..6; empty for other values.
std::string day_name(int day);
std::string short_day_name(int day);
std::string month_name(int month);  // "Jan" .. "Dec" for 0..11
// The current local time: long form "Sun Jan 09 07:05:03 2000",
// short form "09 Jan 07:05:03" (the log's time stamp).
std::string timestamp_text(bool short_form);
// The same forms for a given time in seconds since the epoch (local time).
std::string timestamp_text_at(int64_t seconds, bool short_form);

}  // namespace tessera
