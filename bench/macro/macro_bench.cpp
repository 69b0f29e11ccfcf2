// Time to render an announcement through examples/node/template/announce.tpl
// at several item counts; the cost per item should stay flat as the count
// grows. Usage: macro_bench [template]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"
#include "macro/report_template.h"
#include "tessera/host_config.h"

using namespace tessera;

namespace {

// Builds the same items for a given count on each run, since every varying field is derived from
// the index alone. The index picks area, name length and description shape with different periods,
// so the combinations mix.
std::vector<ReportItem> make_items(const HostConfig& config, size_t count) {
    static const char* const areas[] = {"NODELIST", "LINUX.SOFT", "FIDO.DOCS", "RU.SYSOP.FILES"};
    std::vector<ReportItem> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        ReportItem fields;
        // The area changes every 25 items and wraps after 100: items 0 to 24 get NODELIST, 25 to
        // 49 LINUX.SOFT, and item 100 is back at NODELIST.
        fields.area = areas[(i / 25) % 4];
        fields.areadesc = "Description of " + fields.area;
        fields.from = "2:5020/2.0";
        fields.origin = "2:5020/2.0";
        // The periods 7 and 3 share no factor, so within 21 items the long name meets each of the
        // three description shapes.
        fields.file = "FILE" + int_to_text(static_cast<int64_t>(i)) + (i % 7 == 0 ? ".with-a-long-name.tar.gz" : ".ZIP");
        fields.size = int_to_text(static_cast<int64_t>(1000 + i * 7919));
        if (i % 3 == 0) {
            fields.filedesc = "A short description of file number " + int_to_text(static_cast<int64_t>(i));
        } else if (i % 3 == 1) {
            fields.filedesc = "A longer description that does not fit the margin and is wrapped into pieces, "
                              "number " + int_to_text(static_cast<int64_t>(i));
        } else {
            fields.filedesc = "Multi-line description";
            fields.long_description = {"First line of a FILE_ID.DIZ style description,",
                                       "second line with more words in it,", "and a third one."};
        }
        // Moving from fields is harmless because the next iteration declares a new one.
        items.push_back(make_report_item(config, "2:5020/1", std::move(fields)));
    }
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : std::string(TESSERA_SOURCE_DIR) + "/examples/node/template/announce.tpl";
    ReportTemplate tpl;
    if (!read_template(path, tpl)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    HostConfig config;
    AddressItem own;
    own.zone = 2;
    own.net = 5020;
    own.node = 1;
    own.valid = 1;
    // The same address, 2:5020/1, that make_items passes as text; change both together.
    config.addresses.push_back(own);

    std::printf("announcement through %s\n", path.c_str());
    std::printf("%8s %10s %12s %14s\n", "items", "lines", "total ms", "us per item");
    for (size_t count : {1000u, 5000u, 10000u}) {
        // Built before the clock starts, so making the items is not part of the figure.
        const std::vector<ReportItem> items = make_items(config, count);
        // New for each count, so lines.size() below covers one report only. It must outlive the
        // build_report call, as target holds just a pointer to it.
        std::vector<std::string> lines;
        ReportTarget target;
        target.lines = &lines;
        const auto start = std::chrono::steady_clock::now();
        build_report(config, tpl, items, target);
        const auto stop = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
        // For example, 50 ms for 5000 items prints as 10.00 us per item.
        std::printf("%8zu %10zu %12.1f %14.2f\n", count, lines.size(), ms, ms * 1000.0 / static_cast<double>(count));
    }
    return 0;
}
