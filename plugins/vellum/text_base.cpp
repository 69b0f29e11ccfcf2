// The text base.
#include "plugins/vellum/text_base.h"

namespace tessera {

bool TextBase::open(const std::string& /*path*/) {
    set_opened(false);  // a text base is only ever created
    return false;
}

bool TextBase::close_message() {
    file_.reset();
    set_text_buffer(nullptr);
    return true;
}

bool TextBase::write_message() {
    if (!file_ || !get_text_buffer()) return false;
    file_->reset_status();
    file_->set_pos(0);
    TextStream& text = *get_text_buffer();
    text.set_pos(0);
    file_->copy_from(text, text.size());
    const uint8_t zero = 0;
    file_->write(&zero, 1);
    file_->truncate();
    file_->flush();
    return file_->status() == 0;
}

}  // namespace tessera
