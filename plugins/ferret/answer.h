// The answer to a request: the rule's template expanded with one report item
// per file found (fileecho, its description, the file name upper-cased, its
// size and description lines, the rule's address as the own address).
#pragma once
#include <string>
#include <vector>

#include "macro/report_template.h"
#include "plugins/ferret/file_index.h"
#include "tessera/host_config.h"

namespace tessera::ferret {

ReportItem report_item(const HostConfig& config, const FileIndex& index, const IndexedFile& file,
                       const std::string& address);

// The lines of one answer message.
std::vector<std::string> answer_lines(const HostConfig& config, const ReportTemplate& report,
                                      const std::vector<ReportItem>& items);

// The name an answer is addressed to: the request's sender, or "ALLFIX+"
// when the sender calls itself ALLFIX, so an answer is never a request.
std::string answer_recipient(const std::string& sender);

}  // namespace tessera::ferret
