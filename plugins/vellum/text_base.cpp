// The text base.
#include "plugins/vellum/text_base.h"

namespace tessera {

bool TextBase::Open(const std::string& /*path*/) {
    SetOpened(false);  // a text base is only ever created
    return false;
}

bool TextBase::CloseMessage() {
    file_.reset();
    SetTextBuffer(nullptr);
    return true;
}

bool TextBase::WriteMessage() {
    if (!file_ || !GetTextBuffer()) return false;
    file_->ResetStatus();
    file_->SetPos(0);
    TextStream& text = *GetTextBuffer();
    text.SetPos(0);
    file_->CopyFrom(text, text.Size());
    const uint8_t zero = 0;
    file_->Write(&zero, 1);
    file_->Truncate();
    file_->Flush();
    return file_->Status() == 0;
}

}  // namespace tessera
