// The toss progress panel: an 80 x 25 frame with labels painted once per
// toss, then the counters, a percentage with a 50-cell bar and the details of
// the TIC at hand written field by field. Everything goes through the host's
// console service, and only to a full-screen terminal: on plain output (cron,
// pipes, files) nothing is written, but the counters are kept all the same.
#pragma once
#include <cstdint>
#include <string>

#include "tessera/plugin.h"

namespace tessera::vistar {

// Decimal with a "." between groups of three digits: 1234567 gives
// "1.234.567", -1 gives "-1".
std::string grouped(int64_t value);

// Paints the frame; `console` may be null.
void paint_frame(ConsoleService console);

// Adds the TIC's size to the processed bytes when `info` reports a check
// result, counts the processed TICs, and redraws every value.
void update_panel(ConsoleService console, TossInfo& info);

}  // namespace tessera::vistar
