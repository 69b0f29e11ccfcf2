// The Squish message base.
#include "plugins/vellum/squish_base.h"

#include <algorithm>
#include <cstring>

#include "common/paths.h"
#include "common/config_records.h"
#include "common/files.h"
#include "platform/fs.h"
#include "plugins/vellum/fido_msg_base.h"

namespace tessera {

// --- names shared by the file-based kinds -------------------------------------

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string base_path_with_dot(const std::string& path) {
    if (!path.empty() && path.back() == '.') return path;
    return path + ".";
}

std::string base_extension_file(const std::string& base, const std::string& extension) {
    const std::string wanted = base + extension;
    const size_t slash = wanted.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : wanted.substr(0, slash);
    const std::string name = slash == std::string::npos ? wanted : wanted.substr(slash + 1);
    if (platform::exists(wanted)) return wanted;
    return platform::find_name_nocase(dir, name).value_or(wanted);
}

namespace {

bool is_file(const std::string& path) {
    const auto info = platform::stat_path(path);
    return info && !info->directory;
}

void put_frame(uint8_t* out, const SquishBase::FrameHeader& f) {
    store_u32(out, f.id);
    store_u32(out + 4, f.next_frame);
    store_u32(out + 8, f.prev_frame);
    store_u32(out + 12, f.frame_length);
    store_u32(out + 16, f.msg_length);
    store_u32(out + 20, f.clen);
    store_u16(out + 24, f.frame_type);
    store_u16(out + 26, f.reserved);
}

SquishBase::FrameHeader get_frame(const uint8_t* in) {
    SquishBase::FrameHeader f;
    f.id = load_u32(in);
    f.next_frame = load_u32(in + 4);
    f.prev_frame = load_u32(in + 8);
    f.frame_length = load_u32(in + 12);
    f.msg_length = load_u32(in + 16);
    f.clen = load_u32(in + 20);
    f.frame_type = load_u16(in + 24);
    f.reserved = load_u16(in + 26);
    return f;
}

}  // namespace

uint32_t squish_hash(std::string_view name) {
    uint32_t h = 0;
    for (char c : name) {
        h = (h << 4) + static_cast<uint8_t>(ascii_lower(c));
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) h |= (g >> 24) | g;
    }
    return h & 0x7FFFFFFFu;
}

// --- the base ------------------------------------------------------------------

SquishBase::~SquishBase() { Close(); }

void SquishBase::Release() {
    SetTextBuffer(nullptr);
    sqd_.reset();
    sqi_.reset();
    index_.clear();
    index_loaded_ = false;
    new_message_ = false;
    frame_offset_ = 0;
    index_pos_ = 0;
    SetCurrent(0);
}

bool SquishBase::Open(const std::string& path) {
    Close();
    base_ = base_path_with_dot(path);
    SetPath(base_);
    const std::string sqd = base_extension_file(base_, "sqd");
    const std::string sqi = base_extension_file(base_, "sqi");
    auto fail = [&](int32_t code) {
        Release();
        base_.clear();
        SetPath("");
        SetStatus(code);
        return false;
    };
    if (!is_file(sqd)) return fail(squish_no_data);
    if (!is_file(sqi)) return fail(squish_no_index);
    sqd_ = std::make_unique<BaseFile>(sqd, BaseFile::read_write);
    if (sqd_->Status() != 0) return fail(squish_cannot_open_data);
    sqi_ = std::make_unique<BaseFile>(sqi, BaseFile::read_write);
    if (sqi_->Status() != 0) return fail(squish_cannot_open_index);
    // A data file without a whole base header is no base.
    sqd_->SetPos(0);
    if (sqd_->Size() < base_header_size || sqd_->Read(base_header_.data(), base_header_size) != base_header_size) {
        return fail(squish_cannot_open_data);
    }
    SetOpened(true);
    return true;
}

bool SquishBase::Create(const std::string& path) {
    Close();
    SetOpened(false);
    base_ = base_path_with_dot(path);
    SetPath(base_);
    const std::string dir = directory_of(base_);
    if (!dir.empty() && !platform::is_directory(dir)) make_path(dir);
    const std::string sqd = base_extension_file(base_, "sqd");
    const std::string sqi = base_extension_file(base_, "sqi");
    // Never empty a data file that holds messages: a base that did not open
    // because its index is missing is damaged, not new.
    const auto existing = platform::stat_path(sqd);
    if (existing && existing->size > base_header_size) {
        SetStatus(squish_cannot_create_data);
        return false;
    }
    sqd_ = std::make_unique<BaseFile>(sqd, BaseFile::create);
    if (sqd_->Status() != 0) {
        Release();
        SetStatus(squish_cannot_create_data);
        return false;
    }
    sqi_ = std::make_unique<BaseFile>(sqi, BaseFile::create);
    if (sqi_->Status() != 0) {
        Release();
        SetStatus(squish_cannot_create_index);
        return false;
    }
    base_header_.fill(0);
    SetBase32(bh_len, base_header_size);
    SetBase32(bh_uid, 1);
    const std::string name = base_.substr(0, base_.size() - 1).substr(0, 79);
    std::memcpy(base_header_.data() + bh_base, name.data(), name.size());
    SetBase32(bh_end_frame, base_header_size);
    SetBase32(bh_max_msg, 65535);
    store_u16(base_header_.data() + bh_keep_days, 32767);
    store_u16(base_header_.data() + bh_sz_sqhdr, frame_header_size);
    if (!WriteBaseHeader()) {
        Release();
        SetStatus(squish_cannot_create_data);
        return false;
    }
    index_loaded_ = true;  // an empty index
    SetOpened(true);
    return true;
}

bool SquishBase::BaseExists(const std::string& path) {
    const std::string base = base_path_with_dot(path);
    return is_file(base_extension_file(base, "sqd")) && is_file(base_extension_file(base, "sqi"));
}

bool SquishBase::Close() {
    if (IsOpened()) {
        SetOpened(false);
        WriteBaseHeader();
    }
    Release();
    return true;
}

bool SquishBase::WriteBaseHeader() {
    if (!sqd_) return false;
    sqd_->ResetStatus();
    sqd_->SetPos(0);
    return sqd_->Write(base_header_.data(), base_header_size);
}

int32_t SquishBase::Highest() {
    const uint32_t uid = Base32(bh_uid);
    if (uid == 0) return 0;
    return static_cast<int32_t>(std::min<uint32_t>(uid - 1, INT32_MAX));
}

int32_t SquishBase::Count() { return static_cast<int32_t>(std::min<uint32_t>(Base32(bh_num_msg), INT32_MAX)); }

// --- the index -----------------------------------------------------------------

bool SquishBase::LoadIndex() {
    if (index_loaded_) return true;
    if (!sqi_) return false;
    const uint64_t records = sqi_->Size() / index_record_size;
    std::vector<uint8_t> bytes(records * index_record_size);
    sqi_->SetPos(0);
    const size_t got = bytes.empty() ? 0 : sqi_->Read(bytes.data(), bytes.size());
    sqi_->ResetStatus();
    index_.clear();
    index_.reserve(got / index_record_size);
    for (size_t at = 0; at + index_record_size <= got; at += index_record_size) {
        index_.push_back({load_u32(&bytes[at]), load_u32(&bytes[at + 4]), load_u32(&bytes[at + 8])});
    }
    index_loaded_ = true;
    return true;
}

void SquishBase::SetPosition(int64_t record) {
    if (record < 0 || static_cast<uint64_t>(record) >= index_.size() || record > INT32_MAX / index_record_size) {
        SetCurrent(0);
        index_pos_ = 0;
        record_ = {};
        return;
    }
    record_ = index_[static_cast<size_t>(record)];
    index_pos_ = static_cast<int32_t>(record * index_record_size);
    // UMSGIDs above the number range cannot be asked for by number.
    SetCurrent(record_.umsgid > INT32_MAX ? 0 : static_cast<int32_t>(record_.umsgid));
}

bool SquishBase::Exists(int32_t number) {
    if (number <= 0 || !LoadIndex()) return false;
    return std::any_of(index_.begin(), index_.end(), [&](const IndexRecord& r) { return r.umsgid == static_cast<uint32_t>(number); });
}

void SquishBase::Seek(int32_t number) {
    LoadIndex();
    const uint32_t wanted = static_cast<uint32_t>(std::max(number, 0));
    for (size_t i = 0; i < index_.size(); ++i) {
        if (index_[i].umsgid >= wanted) {
            SetPosition(static_cast<int64_t>(i));
            return;
        }
    }
    SetPosition(-1);
}

void SquishBase::SeekNext() {
    LoadIndex();
    SetPosition(index_pos_ / static_cast<int32_t>(index_record_size) + 1);
}

void SquishBase::SeekPrev() {
    LoadIndex();
    SetPosition(index_pos_ / static_cast<int32_t>(index_record_size) - 1);
}

void SquishBase::SeekPos(int32_t position) {
    LoadIndex();
    if (position < 0 || position % static_cast<int32_t>(index_record_size) != 0) {
        SetPosition(-1);
        return;
    }
    SetPosition(position / static_cast<int32_t>(index_record_size));
}

// --- frames --------------------------------------------------------------------

uint64_t SquishBase::StepLimit() const {
    // No chain can hold more frames than fit in the file.
    return (sqd_ ? sqd_->Size() : 0) / frame_header_size + 1;
}

bool SquishBase::ReadFrame(uint32_t offset, FrameHeader& frame) {
    if (!sqd_ || offset < base_header_size || uint64_t{offset} + frame_header_size > sqd_->Size()) {
        SetStatus(squish_frame_io);
        return false;
    }
    uint8_t bytes[frame_header_size];
    sqd_->ResetStatus();
    sqd_->SetPos(offset);
    if (sqd_->Read(bytes, frame_header_size) != frame_header_size) {
        SetStatus(squish_frame_io);
        return false;
    }
    frame = get_frame(bytes);
    return true;
}

bool SquishBase::WriteFrame(uint32_t offset, const FrameHeader& frame) {
    if (!sqd_ || offset < base_header_size) {
        SetStatus(squish_frame_io);
        return false;
    }
    uint8_t bytes[frame_header_size];
    put_frame(bytes, frame);
    sqd_->ResetStatus();
    sqd_->SetPos(offset);
    if (!sqd_->Write(bytes, frame_header_size)) {
        SetStatus(squish_frame_io);
        return false;
    }
    return true;
}

bool SquishBase::ReadNeighbour(uint32_t offset, FrameHeader& frame) {
    return offset != 0 && ReadFrame(offset, frame) && frame.id == frame_id;
}

void SquishBase::Unlink(const FrameHeader& frame, bool free_chain) {
    const size_t first = free_chain ? bh_free_frame : bh_begin_frame;
    const size_t last = free_chain ? bh_last_free_frame : bh_last_frame;
    FrameHeader neighbour;
    if (frame.prev_frame == 0) {
        SetBase32(first, frame.next_frame);
    } else if (ReadNeighbour(frame.prev_frame, neighbour)) {
        neighbour.next_frame = frame.next_frame;
        WriteFrame(frame.prev_frame, neighbour);
    }
    if (frame.next_frame == 0) {
        SetBase32(last, frame.prev_frame);
    } else if (ReadNeighbour(frame.next_frame, neighbour)) {
        neighbour.prev_frame = frame.prev_frame;
        WriteFrame(frame.next_frame, neighbour);
    }
}

void SquishBase::AddFreeFrame(uint32_t offset, FrameHeader frame) {
    frame.frame_type = frame_free;
    frame.next_frame = 0;
    frame.prev_frame = Base32(bh_last_free_frame);
    FrameHeader last;
    if (frame.prev_frame != 0 && frame.prev_frame != offset && ReadNeighbour(frame.prev_frame, last)) {
        last.next_frame = offset;
        WriteFrame(frame.prev_frame, last);
    } else {
        frame.prev_frame = 0;
        SetBase32(bh_free_frame, offset);
    }
    SetBase32(bh_last_free_frame, offset);
    WriteFrame(offset, frame);
}

uint32_t SquishBase::TakeFreeFrame(uint32_t length, FrameHeader& frame) {
    const uint64_t size = sqd_->Size();
    uint32_t offset = Base32(bh_free_frame);
    for (uint64_t steps = StepLimit(); offset != 0 && steps > 0; --steps) {
        if (!ReadNeighbour(offset, frame) || frame.frame_type != frame_free) return 0;
        // A free frame must lie wholly inside the file, or reusing it would
        // overwrite whatever its false length reaches into.
        const bool inside = uint64_t{offset} + frame_header_size + frame.frame_length <= size;
        if (inside && frame.frame_length >= length) {
            Unlink(frame, true);
            return offset;
        }
        offset = frame.next_frame;
    }
    return 0;
}

// --- messages --------------------------------------------------------------------

bool SquishBase::ReadMessageStart() {
    CloseMessage();
    if (!SeekFound() || record_.frame == 0) {
        SetStatus(squish_frame_io);
        return false;
    }
    FrameHeader frame;
    if (!ReadFrame(record_.frame, frame)) return false;
    frame_offset_ = record_.frame;
    frame_ = frame;
    if (frame.id != frame_id || frame.frame_type != frame_normal) {
        SetStatus(squish_bad_frame);
        return false;
    }
    const uint64_t header_at = uint64_t{record_.frame} + frame_header_size;
    const uint64_t size = sqd_->Size();
    if (header_at + message_header_size > size) {
        SetStatus(squish_frame_io);
        return false;
    }
    sqd_->SetPos(header_at);
    if (sqd_->Read(header_.data(), message_header_size) != message_header_size) {
        SetStatus(squish_frame_io);
        return false;
    }
    if (uint64_t{frame.clen} + 1 > max_control) {
        SetStatus(squish_bad_frame);
        return false;
    }
    const uint64_t control_at = header_at + message_header_size;
    const uint64_t control_size = std::min<uint64_t>(frame.clen, size - control_at);
    std::string control(static_cast<size_t>(control_size), '\0');
    sqd_->SetPos(control_at);
    if (control_size > 0 && sqd_->Read(control.data(), control.size()) != control.size()) {
        SetStatus(squish_frame_io);
        return false;
    }
    SetTextBuffer(new_text_buffer());
    // Each SOH starts a kludge; zero bytes are padding.
    constexpr size_t longest_kludge = 16383;
    size_t at = control.find(soh);
    while (at != std::string::npos) {
        const size_t next = control.find(soh, at + 1);
        std::string kludge = control.substr(at, next == std::string::npos ? std::string::npos : next - at);
        kludge.erase(std::remove(kludge.begin(), kludge.end(), '\0'), kludge.end());
        if (kludge.size() > longest_kludge) kludge.resize(longest_kludge);
        WriteLine(kludge);
        at = next;
    }
    text_start_ = control_at + frame.clen;
    return true;
}

bool SquishBase::OpenMessage() {
    if (!ReadMessageStart()) return false;
    const uint64_t size = sqd_->Size();
    const uint64_t used = uint64_t{message_header_size} + frame_.clen;
    uint64_t length = frame_.msg_length > used ? frame_.msg_length - used : 0;
    length = text_start_ < size ? std::min(length, size - text_start_) : 0;
    // The text may end in zero bytes (the published format's terminator,
    // counted in msg_length by some writers and not by others).
    TextStream& text = *GetTextBuffer();
    const uint64_t kludges = text.Size();
    sqd_->SetPos(text_start_);
    text.SetPos(kludges);
    if (length > 0 && !text.CopyFrom(*sqd_, length)) {
        CloseMessage();
        SetStatus(squish_frame_io);
        return false;
    }
    uint64_t end = text.Size();
    while (end > kludges) {
        uint8_t last = 0xFF;
        text.SetPos(end - 1);
        text.Read(&last, 1);
        if (last != 0) break;
        --end;
    }
    text.SetPos(end);
    text.Truncate();
    SetTextPos(0);
    new_message_ = false;
    return true;
}

bool SquishBase::OpenMessageHeader() {
    if (!ReadMessageStart()) return false;
    SetTextPos(0);
    new_message_ = false;
    return true;
}

bool SquishBase::CloseMessage() {
    if (!GetTextBuffer()) return false;
    SetTextBuffer(nullptr);
    return true;
}

bool SquishBase::CreateMessage() {
    if (!IsOpened()) return false;
    const uint32_t uid = Base32(bh_uid);
    if (uid == 0 || uid > INT32_MAX) {
        SetStatus(squish_bad_frame);
        return false;
    }
    header_.fill(0);
    frame_ = {};
    record_ = {};
    SetCurrent(static_cast<int32_t>(uid));
    SetHeader32(mh_umsgid, uid);
    record_.umsgid = uid;
    SetBase32(bh_uid, uid + 1);
    SetBase32(bh_num_msg, Base32(bh_num_msg) + 1);
    SetBase32(bh_high_msg, Base32(bh_high_msg) + 1);
    frame_.id = frame_id;
    frame_offset_ = 0;
    SetHeader32(mh_attr, 0x20000);
    // A partial record at the end of a damaged index is overwritten.
    const uint64_t end = sqi_->Size() / index_record_size * index_record_size;
    index_pos_ = static_cast<int32_t>(std::min<uint64_t>(end, INT32_MAX / index_record_size * index_record_size));
    SetTextBuffer(new_text_buffer());
    const BaseTimestamp now = timestamp_now();
    SetWrittenDate(now);
    SetArrivedDate(now);
    new_message_ = true;
    return true;
}

bool SquishBase::WriteMessage() {
    if (!IsOpened() || !GetTextBuffer()) return false;
    if (!new_message_ && frame_offset_ == 0) return false;
    // The whole text; leading kludge lines become the control information.
    TextStream& text = *GetTextBuffer();
    std::string all(static_cast<size_t>(text.Size()), '\0');
    text.SetPos(0);
    if (!all.empty()) text.Read(all.data(), all.size());
    std::string control;
    size_t body = 0;
    while (body < all.size() && all[body] == soh) {
        size_t end = body;
        while (end < all.size() && all[end] != '\r' && all[end] != '\0') ++end;
        // What does not fit the control information stays in the body.
        if (control.size() + (end - body) + 1 > max_control + 1) break;
        control.append(all, body, end - body);
        if (end < all.size()) ++end;
        if (end < all.size() && all[end] == '\n' && all[end - 1] == '\r') ++end;
        body = end;
    }
    control.push_back('\0');
    const uint64_t body_size = all.size() - body;
    const uint64_t msg_length = uint64_t{message_header_size} + control.size() + body_size + 1;
    if (msg_length > UINT32_MAX - frame_header_size) {
        SetStatus(squish_frame_io);
        return false;
    }

    FrameHeader frame = frame_;
    frame.id = frame_id;
    if (new_message_) {
        frame.prev_frame = Base32(bh_last_frame);
        frame.next_frame = 0;
    }
    const uint64_t file_size = sqd_->Size();
    uint32_t offset = 0;
    bool at_end = false;
    const bool fits = frame_offset_ != 0 && frame.frame_length >= msg_length &&
                      uint64_t{frame_offset_} + frame_header_size + frame.frame_length <= file_size;
    if (fits) {
        offset = frame_offset_;
    } else {
        if (!new_message_) {
            FrameHeader old = frame_;
            Unlink(old, false);
            AddFreeFrame(frame_offset_, old);
        }
        FrameHeader reused;
        offset = TakeFreeFrame(static_cast<uint32_t>(msg_length), reused);
        if (offset != 0) {
            frame.frame_length = reused.frame_length;
        } else {
            if (file_size + frame_header_size + msg_length > UINT32_MAX) {
                SetStatus(squish_frame_io);
                return false;
            }
            offset = static_cast<uint32_t>(std::max<uint64_t>(file_size, base_header_size));
            frame.frame_length = static_cast<uint32_t>(msg_length);
            at_end = true;
        }
    }
    record_.frame = offset;
    record_.hash = squish_hash(GetTo());
    record_.umsgid = Header32(mh_umsgid);
    frame.msg_length = static_cast<uint32_t>(msg_length);
    frame.clen = static_cast<uint32_t>(control.size());
    frame.frame_type = frame_normal;

    // Into the message chain between its neighbours.
    FrameHeader neighbour;
    if (frame.next_frame != 0 && frame.next_frame != offset && ReadNeighbour(frame.next_frame, neighbour)) {
        neighbour.prev_frame = offset;
        WriteFrame(frame.next_frame, neighbour);
    } else {
        frame.next_frame = 0;
        SetBase32(bh_last_frame, offset);
    }
    if (frame.prev_frame != 0 && frame.prev_frame != offset && ReadNeighbour(frame.prev_frame, neighbour)) {
        neighbour.next_frame = offset;
        WriteFrame(frame.prev_frame, neighbour);
    } else {
        frame.prev_frame = 0;
        SetBase32(bh_begin_frame, offset);
    }

    BaseAddress from;
    BaseAddress to;
    MessageBase::GetAddresses(from, to);
    auto put_address = [&](size_t at, const BaseAddress& a) {
        store_u16(&header_[at], a.zone);
        store_u16(&header_[at + 2], a.net);
        store_u16(&header_[at + 4], a.node);
        store_u16(&header_[at + 6], a.point);
    };
    put_address(mh_orig, from);
    put_address(mh_dest, to);
    store_u16(&header_[mh_utc_ofs], 0);
    SetHeaderText(mh_ftsc_date, 20, FidoMsgBase::DateText(GetWrittenDate()));

    // The index record.
    uint8_t index_bytes[index_record_size];
    store_u32(index_bytes, record_.frame);
    store_u32(index_bytes + 4, record_.umsgid);
    store_u32(index_bytes + 8, record_.hash);
    sqi_->ResetStatus();
    sqi_->SetPos(static_cast<uint64_t>(index_pos_));
    bool ok = sqi_->Write(index_bytes, index_record_size);
    if (index_loaded_) {
        const size_t at = static_cast<size_t>(index_pos_) / index_record_size;
        if (at < index_.size()) {
            index_[at] = record_;
        } else {
            index_.resize(at);
            index_.push_back(record_);
        }
    }

    // The frame in one write.
    std::vector<uint8_t> out(frame_header_size + message_header_size);
    put_frame(out.data(), frame);
    std::memcpy(out.data() + frame_header_size, header_.data(), message_header_size);
    out.insert(out.end(), control.begin(), control.end());
    out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(body), all.end());
    out.push_back(0);
    sqd_->ResetStatus();
    sqd_->SetPos(offset);
    ok = sqd_->Write(out.data(), out.size()) && ok;
    if (at_end) SetBase32(bh_end_frame, static_cast<uint32_t>(std::min<uint64_t>(sqd_->Size(), UINT32_MAX)));
    ok = WriteBaseHeader() && ok;
    frame_ = frame;
    frame_offset_ = offset;
    new_message_ = false;
    if (!ok) SetStatus(squish_frame_io);
    return ok;
}

bool SquishBase::WriteHeader() {
    if (frame_offset_ == 0 || !sqd_) {
        SetStatus(squish_frame_io);
        return false;
    }
    sqd_->ResetStatus();
    sqd_->SetPos(uint64_t{frame_offset_} + frame_header_size);
    return sqd_->Write(header_.data(), message_header_size);
}

bool SquishBase::KillMessage() {
    if (!IsOpened()) return false;
    auto count_down = [&] {
        if (Base32(bh_num_msg) > 0) SetBase32(bh_num_msg, Base32(bh_num_msg) - 1);
        if (Base32(bh_high_msg) > 0) SetBase32(bh_high_msg, Base32(bh_high_msg) - 1);
    };
    if (new_message_) {
        // Never written: only the numbers taken by CreateMessage go back.
        SetBase32(bh_uid, Base32(bh_uid) - 1);
        count_down();
        new_message_ = false;
        SetTextBuffer(nullptr);
        return WriteBaseHeader();
    }
    if (!SeekFound() || !LoadIndex()) return false;
    const size_t at = static_cast<size_t>(index_pos_) / index_record_size;
    if (at >= index_.size()) return false;
    FrameHeader frame;
    const uint32_t offset = index_[at].frame;
    const bool frame_ok = ReadFrame(offset, frame) && frame.id == frame_id && frame.frame_type == frame_normal;
    if (frame_ok) Unlink(frame, false);

    // The records after it move up by one.
    index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(at));
    std::vector<uint8_t> tail((index_.size() - at) * index_record_size);
    for (size_t i = at; i < index_.size(); ++i) {
        uint8_t* out = &tail[(i - at) * index_record_size];
        store_u32(out, index_[i].frame);
        store_u32(out + 4, index_[i].umsgid);
        store_u32(out + 8, index_[i].hash);
    }
    sqi_->ResetStatus();
    sqi_->SetPos(at * index_record_size);
    bool ok = tail.empty() || sqi_->Write(tail.data(), tail.size());
    sqi_->SetPos(index_.size() * index_record_size);
    ok = sqi_->Truncate() && ok;

    if (frame_ok) AddFreeFrame(offset, frame);
    count_down();
    ok = WriteBaseHeader() && ok;
    index_pos_ -= static_cast<int32_t>(index_record_size);
    frame_offset_ = 0;
    return ok;
}

// --- header fields -----------------------------------------------------------------

uint32_t SquishBase::Base32(size_t offset) const { return load_u32(&base_header_[offset]); }
void SquishBase::SetBase32(size_t offset, uint32_t value) { store_u32(&base_header_[offset], value); }
uint32_t SquishBase::Header32(size_t offset) const { return load_u32(&header_[offset]); }
void SquishBase::SetHeader32(size_t offset, uint32_t value) { store_u32(&header_[offset], value); }

std::string SquishBase::HeaderText(size_t offset, size_t width) const {
    const auto* begin = reinterpret_cast<const char*>(header_.data() + offset);
    const auto* end = static_cast<const char*>(std::memchr(begin, 0, width));
    return std::string(begin, end ? end : begin + width);
}

void SquishBase::SetHeaderText(size_t offset, size_t width, std::string_view text) {
    std::fill_n(header_.begin() + static_cast<std::ptrdiff_t>(offset), width, 0);
    std::memcpy(header_.data() + offset, text.data(), std::min(text.size(), width - 1));
}

void SquishBase::GetAddresses(BaseAddress& from, BaseAddress& to) {
    // Intrazone netmail often carries no INTL: the header's addresses are the
    // start, kludges of the text override them.
    auto get = [&](size_t at) {
        return BaseAddress{load_u16(&header_[at]), load_u16(&header_[at + 2]), load_u16(&header_[at + 4]),
                           load_u16(&header_[at + 6])};
    };
    from = get(mh_orig);
    to = get(mh_dest);
    ScanAddressKludges(&from, &to);
}

BaseAddress SquishBase::GetFromAddress() {
    BaseAddress from;
    BaseAddress to;
    GetAddresses(from, to);
    return from;
}

BaseAddress SquishBase::GetToAddress() {
    BaseAddress from;
    BaseAddress to;
    GetAddresses(from, to);
    return to;
}

uint32_t SquishBase::AttributeBit(uint32_t flag) {
    switch (flag) {
        case attr_private: case attr_crash: case attr_received: case attr_sent: case attr_attach:
        case attr_transit: case attr_orphan: case attr_kill_sent: case attr_local: case attr_hold:
            return flag;
        case attr_file_request: return 0x0800;
        case attr_receipt_req: return 0x1000;
        case attr_audit_req: return 0x4000;
        case attr_scanned: return 0x10000;
        default: return 0;
    }
}

bool SquishBase::GetAttribute(uint32_t flag) {
    const uint32_t bit = AttributeBit(flag);
    return bit != 0 && (Header32(mh_attr) & bit) != 0;
}

void SquishBase::SetAttribute(uint32_t flag, bool on) {
    const uint32_t bit = AttributeBit(flag);
    if (bit == 0) return;
    const uint32_t attr = Header32(mh_attr);
    SetHeader32(mh_attr, on ? attr | bit : attr & ~bit);
}

BaseTimestamp SquishBase::GetWrittenDate() { return unpack_dos_date(Header32(mh_date_written)); }
BaseTimestamp SquishBase::GetArrivedDate() { return unpack_dos_date(Header32(mh_date_arrived)); }
void SquishBase::SetWrittenDate(const BaseTimestamp& ts) { SetHeader32(mh_date_written, pack_dos_date(ts)); }
void SquishBase::SetArrivedDate(const BaseTimestamp& ts) { SetHeader32(mh_date_arrived, pack_dos_date(ts)); }

// --- last-read file --------------------------------------------------------------

uint32_t SquishBase::GetLastRead(uint32_t user) {
    if (base_.empty()) return 0;
    BaseFile file(base_extension_file(base_, "sql"), BaseFile::read_only);
    const uint64_t offset = 4ull * user;
    if (file.Status() != 0 || file.Size() < offset + 4) return 0;
    uint8_t bytes[4];
    file.SetPos(offset);
    if (file.Read(bytes, 4) != 4) return 0;
    return load_u32(bytes);
}

void SquishBase::SetLastRead(uint32_t user, uint32_t number) {
    if (base_.empty()) return;
    const std::string path = base_extension_file(base_, "sql");
    auto file = std::make_unique<BaseFile>(path, BaseFile::write_only);
    if (file->Status() != 0) file = std::make_unique<BaseFile>(path, BaseFile::create);
    if (file->Status() != 0) return;
    uint8_t bytes[4];
    store_u32(bytes, number);
    file->SetPos(4ull * user);
    file->Write(bytes, 4);
}

}  // namespace tessera
