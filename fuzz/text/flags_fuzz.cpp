// The three flag languages and the link token marks on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/link_flags.h"
#include "common/log.h"
#include "tessera/host_config.h"

// Feeds one input to each flag reader and checks that what the writers produce is stable: the text
// written from parsed flags, read and written again, must come out unchanged. Texts are compared
// rather than the raw input, which may spell the same flags in other ways. Uplink flags are only
// read, with no result to compare.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static NullLog quiet;
    static HostConfig config = [] {
        HostConfig c;
        c.addresses.push_back(to_item(make_address(2, 5020, 1042, 0)));
        return c;
    }();

    // The input's two halves serve as a link's own text and the defaults.
    const LinkFlags link = read_link_flags(text.substr(size / 2), text.substr(0, size / 2), quiet);
    const std::string canonical = link_flags_text(link);
    if (link.flag_n != 1 || link_flags_text(read_link_flags(canonical, "", quiet)) != canonical) std::abort();

    const FileEchoFlags fecho = read_fileecho_flags(text, config.addresses, quiet);
    const std::string fecho_text = fileecho_flags_text(fecho);
    if (fileecho_flags_text(read_fileecho_flags(fecho_text, config.addresses, quiet)) != fecho_text) std::abort();

    read_uplink_flags(text);

    // A token has no canonical text to compare here, so its mode, pause mark and address text must
    // each survive being written and split again.
    const LinkToken token = split_link_token(text);
    const LinkToken again = split_link_token(link_token_text(token.mode, token.paused, token.address_text));
    if (again.mode != token.mode || again.paused != token.paused || again.address_text != token.address_text) {
        std::abort();
    }
    return 0;
}
