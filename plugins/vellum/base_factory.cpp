// The storage kinds by letter. A new kind is one line in the table below.
#include <cstring>

#include "common/text.h"
#include "plugins/vellum/fido_msg_base.h"
#include "plugins/vellum/jam_base.h"
#include "plugins/vellum/squish_base.h"
#include "plugins/vellum/text_base.h"

namespace tessera {
namespace {

struct StorageKind {
    const char* letters;
    bool readable;  // offered to the read operations
    std::unique_ptr<MessageBase> (*make)();
};

template <typename Kind>
std::unique_ptr<MessageBase> make_kind() {
    return std::make_unique<Kind>();
}

constexpr StorageKind kinds[] = {
    {"FM", true, make_kind<FidoMsgBase>},
    {"T%D", false, make_kind<TextBase>},
    {"J#", true, make_kind<JamBase>},
    {"S$", true, make_kind<SquishBase>},
};

}  // namespace

std::unique_ptr<MessageBase> make_message_base(char storage_letter, bool for_reading) {
    const char letter = upper_char(storage_letter);
    if (letter == '\0') return nullptr;
    for (const auto& kind : kinds) {
        if (std::strchr(kind.letters, letter) == nullptr) continue;
        if (for_reading && !kind.readable) return nullptr;
        return kind.make();
    }
    return nullptr;
}

}  // namespace tessera
