// The fault report printed when the program ends through an unexpected
// run-time fault.
#pragma once
#include <string>
#include <vector>

namespace tessera {

// The console lines of the report for a fault code.
std::vector<std::string> fault_report(int code, const std::string& module = "", int object = -1);

}  // namespace tessera
