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
    TextBase() : FidoMsgBase("txt", false) {}

    bool open(const std::string& path) override;
    bool open_message() override { return false; }
    bool open_message_header() override { return false; }
    bool close_message() override;
    bool write_message() override;
    bool write_header() override { return true; }

    std::string get_from() override { return {}; }
    std::string get_to() override { return {}; }
    std::string get_subject() override { return {}; }
    void set_from(const std::string&) override {}
    void set_to(const std::string&) override {}
    void set_subject(const std::string&) override {}
    void get_addresses(BaseAddress& from, BaseAddress& to) override { from = to = {}; }
    void set_from_address(const BaseAddress&, bool) override {}
    void set_to_address(const BaseAddress&) override {}
    bool get_attribute(uint32_t) override { return false; }
    void set_attribute(uint32_t, bool) override {}
    BaseTimestamp get_written_date() override { return {}; }
    BaseTimestamp get_arrived_date() override { return {}; }
    void set_written_date(const BaseTimestamp&) override {}
    void set_arrived_date(const BaseTimestamp&) override {}
};

}  // namespace tessera
