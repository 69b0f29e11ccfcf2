// Request subjects of any bytes: the words stay within the first 255
// characters, a mask never holds a separator and is never empty, and a
// search over a small index costs one pass whatever the subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/ferret/file_index.h"
#include "plugins/ferret/request.h"

namespace {

using namespace tessera;

ferret::FileIndex small_index() {
    ferret::FileIndex index;
    index.fileechos.push_back({"SOFT", "Software"});
    for (const char* name : {"HELLO.ZIP", "TOOLS.RAR", "NODELIST.346", "A"}) {
        ferret::IndexedFile file;
        file.name = name;
        file.name_upper = name;
        file.size = "1";
        file.description = {"Network tools", "second line"};
        file.search_text = " NETWORK TOOLS SECOND LINE";
        index.files.push_back(file);
    }
    return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ferret::FileIndex index = small_index();
    const std::string subject(reinterpret_cast<const char*>(data), size);
    const auto words = ferret::parse_request_subject(subject);
    size_t characters = 0;
    for (const auto& word : words) {
        characters += word.text.size();
        if (word.phrase) continue;
        if (word.text.empty()) abort();
        for (char c : word.text) {
            if (static_cast<unsigned char>(c) <= ' ') abort();
        }
    }
    if (characters > 255 || words.size() > 128) abort();
    size_t found = 0;
    ferret::search_index(index, words, [&](const ferret::IndexedFile&) { ++found; });
    if (found > words.size() * index.files.size()) abort();
    return 0;
}
