// TextBase: numbered plain text files ("1.txt", "2.txt", ...) in a directory,
// each holding a posted message's text (kludge lines included) and a byte 0,
// without any header. It serves to drop reports where people or other
// programs pick them up, so it can be created and written but never opened
// for reading. Numbering and last-read handling are those of *.MSG bases.
#pragma once
#include "plugins/vellum/fido_msg_base.h"

namespace tessera {

class TextBase final : public FidoMsgBase {
public:
    TextBase() : FidoMsgBase("txt") {}

    bool Open(const std::string& path) override;
    bool OpenMessage() override { return false; }
    bool OpenMessageHeader() override { return false; }
    bool CloseMessage() override;
    bool WriteMessage() override;
    bool WriteHeader() override { return true; }

    std::string GetFrom() override { return {}; }
    std::string GetTo() override { return {}; }
    std::string GetSubject() override { return {}; }
    void SetFrom(const std::string&) override {}
    void SetTo(const std::string&) override {}
    void SetSubject(const std::string&) override {}
    BaseAddress GetFromAddress() override { return {}; }
    BaseAddress GetToAddress() override { return {}; }
    void GetAddresses(BaseAddress& from, BaseAddress& to) override { from = to = {}; }
    void SetFromAddress(const BaseAddress&, bool) override {}
    void SetToAddress(const BaseAddress&) override {}
    bool GetAttribute(uint32_t) override { return false; }
    void SetAttribute(uint32_t, bool) override {}
    BaseTimestamp GetWrittenDate() override { return {}; }
    BaseTimestamp GetArrivedDate() override { return {}; }
    void SetWrittenDate(const BaseTimestamp&) override {}
    void SetArrivedDate(const BaseTimestamp&) override {}
};

}  // namespace tessera
