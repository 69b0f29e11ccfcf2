// Every line of the input goes through one engine, as the lines of a template
// do; a few item variables are set first. Then the input is wrapped as a long
// description with a margin taken from its first byte. Any crash, sanitizer
// report, hang or text above 255 characters is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "macro/macro_engine.h"
#include "macro/report_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tessera::MacroEngine engine(946710303);
    engine.set_variable("@area@", "NODELIST");
    engine.set_variable("@size@", "412310");
    engine.set_variable("@filedesc@", "Nodelist of zone 2, day 012");

    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string result = engine.expand_line(input.substr(start, end - start));
        if (result.size() > 255) std::abort();
        for (const char* name : {"@area@", "@size@", "@filedesc@"}) {
            if (auto value = engine.value(name); value && value->size() > 255) std::abort();
        }
        start = end + 1;
    }

    const size_t margin = size > 0 ? data[0] : 45;
    for (const std::string& piece : tessera::wrap_description(input, margin)) {
        if (piece.size() > (margin ? margin : 1)) std::abort();
    }
    return 0;
}
