/*
 * Turns one index hit into a report item, expands a batch of items into message lines and picks
 * the addressee, all without state between calls.
 */
#include "plugins/ferret/answer.h"

#include "common/text.h"

namespace tessera::ferret {

ReportItem report_item(const HostConfig& config, const FileIndex& index, const IndexedFile& file,
                       const std::string& address) {
    ReportItem fields;
    // The position is not checked, so `file` has to come from this same `index`.
    const IndexedFileEcho& echo = index.fileechos[file.fileecho];
    fields.area = echo.name;
    fields.areadesc = echo.description;
    fields.file = upper_text(file.name);
    fields.size = file.size;
    fields.long_description = file.description;
    return make_report_item(config, address, std::move(fields));
}

std::vector<std::string> answer_lines(const HostConfig& config, const ReportTemplate& report,
                                      const std::vector<ReportItem>& items) {
    std::vector<std::string> lines;
    ReportTarget target;
    target.lines = &lines;
    build_report(config, report, items, target);
    return lines;
}

std::string answer_recipient(const std::string& sender) {
    // Case is ignored in the test: "AllFix" also becomes "ALLFIX+", while other senders keep their
    // spelling.
    return upper_text(sender) == "ALLFIX" ? "ALLFIX+" : sender;
}

}  // namespace tessera::ferret
