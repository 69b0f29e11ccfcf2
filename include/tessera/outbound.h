// The outbound interface of the mailer: the request handed to the two
// operations "<mode>_getdirectory" and "<mode>_addtoqueue" of an outbound plug-in.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tessera/host_config.h"

namespace tessera {

struct OutboundRequest {
    std::optional<AddressItem> address;  // the TIC's From, valid = 1
    LinkRecord link;                     // the receiving link
    char mode = 0;                       // 'N' the fileecho's file (stays), 'K' the outgoing TIC (deleted after sending)
    std::vector<std::string> files;      // full paths to queue
};

extern "C" {
// Writes the directory for the link's outgoing TIC (no trailing "/") into `result`.
using GetDirectoryFn = void (*)(ConfigLines& lines, HostConfig& config, const OutboundRequest& request,
                                std::string& result);
// Queues the request's files for its link; `result` is ignored by the host.
using AddToQueueFn = void (*)(ConfigLines& lines, HostConfig& config, const OutboundRequest& request,
                              std::string& result);
}

}  // namespace tessera
