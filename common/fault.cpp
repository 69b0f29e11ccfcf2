/*
 * Turns a numeric run-time fault code into the lines of a termination report, returned as strings,
 * so printing is left to the caller. The code picks the message from a fixed table, and its range
 * separately picks a severity prefix. The critical ranges also add a closing request to the user.
 * Nothing here keeps state, so calls may come in any order.
 */
#include "common/fault.h"

#include <cstdio>

namespace tessera {
namespace {

// Codes without a case, such as 7 or 107, fall to the default, so the result is never null and can
// be appended to a string directly.
const char* fault_text(int code) {
    switch (code) {
        case 1: return "Invalid function number.";
        case 2: return "File not found.";
        case 3: return "Path not found.";
        case 4: return "Too many open files.";
        case 5: return "File access denied.";
        case 6: return "Invalid file handle.";
        case 12: return "Invalid file access code.";
        case 15: return "Invalid drive number.";
        case 16: return "Cannot remove current directory.";
        case 17: return "Cannot rename across drives.";
        case 18: return "No More Files.";
        case 100: return "Disk read error.";
        case 101: return "Disk write error.";
        case 102: return "File not assigned.";
        case 103: return "File not open.";
        case 104: return "File not open for input.";
        case 105: return "File not open for output.";
        case 106: return "Invalid numeric format.";
        case 150: return "Disk is write-protected.";
        case 151: return "Unknown unit.";
        case 152: return "Drive not ready.";
        case 153: return "Unknown command.";
        case 154: return "CRC error in data.";
        case 155: return "Bad drive request structure length.";
        case 156: return "Disk seek error.";
        case 157: return "Unknown media type.";
        case 158: return "Sector not found.";
        case 159: return "Printer out of paper.";
        case 160: return "Device write fault.";
        case 161: return "Device read fault.";
        case 162: return "Hardware failure.";
        case 200: return "Division by zero.";
        case 201: return "Range check error.";
        case 202: return "Stack overflow error.";
        case 203: return "Heap overflow error.";
        case 204: return "Invalid pointer operation.";
        case 205: return "Floating point overflow.";
        case 206: return "Floating point underflow.";
        case 207: return "Invalid floating point operation.";
        case 208: return "Overlay manager not installed.";
        case 209: return "Overlay file read error.";
        case 210: return "Object not initialized.";
        case 211: return "Call to abstract method.";
        case 212: return "Stream registration error.";
        case 213: return "Collection index out of range.";
        case 214: return "Collection overflow error.";
        case 215: return "Arithmetic overflow error.";
        case 216: return "General Protection fault.";
        default: return "Unknown Error.";
    }
}

// Decides both the prefix and the closing line of the report, so a range changed here alters both.
// Both ends of each range count: 150, 162, 200 and 216 are critical, 163 is not.
bool critical(int code) { return (code >= 150 && code <= 162) || (code >= 200 && code <= 216); }

}  // namespace

// Returns two to four lines. For example, code 200 with module "toss" and object 3 gives number
// 200, "CRITICAL ERROR: Division by zero.", "Exception in toss#3" and the closing request; code 2
// without a module gives only the first two lines.
std::vector<std::string> fault_report(int code, const std::string& module, int object) {
    char number[16];
    // The remainder keeps the number to three digits, which fits the buffer, and short codes are
    // zero-padded: 5 prints as 005.
    std::snprintf(number, sizeof number, "%03d", code % 1000);
    std::vector<std::string> lines;
    lines.push_back(std::string("Program terminated with specific error #") + number + ".");
    std::string prefix;
    // These ranges are wider than the message table, so code 7 reads "DOS ERROR: Unknown Error.";
    // a code outside them all, such as 120, gets no prefix.
    if (code >= 1 && code <= 18) prefix = "DOS ERROR: ";
    else if (code >= 100 && code <= 106) prefix = "I/O ERROR: ";
    else if (critical(code)) prefix = "CRITICAL ERROR: ";
    lines.push_back(prefix + fault_text(code));
    // A negative object, the default, is shown as 0.
    if (!module.empty()) lines.push_back("Exception in " + module + "#" + std::to_string(object < 0 ? 0 : object));
    if (critical(code)) lines.push_back("Please send message to author!");
    return lines;
}

}  // namespace tessera
