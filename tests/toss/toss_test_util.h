// Helpers of the toss tests: the shared test plumbing, a log check and
// address items.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessera/host_config.h"
#include "tests/support/test_support.h"

namespace tessera::test {

inline bool log_has(const FileLog& log, const std::string& message) {
    return has_message(log_messages(log), message);
}

inline AddressItem item(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
    AddressItem a;
    a.zone = zone;
    a.net = net;
    a.node = node;
    a.point = point;
    a.valid = 1;
    return a;
}

}  // namespace tessera::test
