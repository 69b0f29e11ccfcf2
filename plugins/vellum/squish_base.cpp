// The Squish message base.
#include "plugins/vellum/squish_base.h"

#include <algorithm>
#include <cstring>

#include "common/files.h"
#include "common/paths.h"
#include "platform/fs.h"
#include "plugins/vellum/fido_msg_base.h"

namespace tessera {

namespace {

// Reads the fields one after another in their order on disk, six of 32 bits and two of 16, 28
// bytes in all. The order must match encode_frame exactly, since a frame is read, changed in one
// link and written back whole.
bool decode_frame(const uint8_t* bytes, SquishBase::FrameHeader& f) {
    ByteReader in(bytes, SquishBase::frame_header_size);
    return in.u32(f.id) && in.u32(f.next_frame) && in.u32(f.prev_frame) && in.u32(f.frame_length) &&
           in.u32(f.msg_length) && in.u32(f.clen) && in.u16(f.frame_type) && in.u16(f.reserved);
}

bool encode_frame(uint8_t* bytes, const SquishBase::FrameHeader& f) {
    ByteWriter out(bytes, SquishBase::frame_header_size);
    return out.u32(f.id) && out.u32(f.next_frame) && out.u32(f.prev_frame) && out.u32(f.frame_length) &&
           out.u32(f.msg_length) && out.u32(f.clen) && out.u16(f.frame_type) && out.u16(f.reserved);
}

// A record is three 32-bit values, 12 bytes. load_index reads them back in this same order, so the
// two must change together.
bool encode_index_record(uint8_t* bytes, const SquishBase::IndexRecord& r) {
    ByteWriter out(bytes, SquishBase::index_record_size);
    return out.u32(r.frame) && out.u32(r.umsgid) && out.u32(r.hash);
}

BaseAddress address_of(const SquishAddress& a) { return {a.zone.get(), a.net.get(), a.node.get(), a.point.get()}; }

void set_address(SquishAddress& out, const BaseAddress& a) {
    out.zone.set(a.zone);
    out.net.set(a.net);
    out.node.set(a.node);
    out.point.set(a.point);
}

}  // namespace

// Case does not matter: each character is lower-cased, then added after a shift by four bits. "AB"
// and "ab" both give 0x61, then 0x610 + 0x62 = 0x672. Once the top four bits fill, they are also
// folded into bits 4 to 7, so the start of a long name still counts. The result keeps 31 bits,
// which leaves the top one free for index_hash.
uint32_t squish_hash(std::string_view name) {
    uint32_t h = 0;
    for (char c : name) {
        h = (h << 4) + static_cast<uint8_t>(ascii_lower(c));
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) h |= (g >> 24) | g;
    }
    return h & 0x7FFFFFFFu;
}

// Bit 31 of the stored hash is not part of the hash: it repeats the read flag of the message, so
// the index alone tells whether the message was read. Mask it off before comparing hashes of
// names.
uint32_t index_hash(std::string_view to, uint32_t attr) {
    return squish_hash(to) | ((attr & SquishBase::attr_read_bit) != 0 ? 0x80000000u : 0);
}

// --- the base ------------------------------------------------------------------

SquishBase::~SquishBase() { close(); }

// Drops all state of the open base without writing anything. Whoever has changes to keep must
// write them first, as close does with the base header.
void SquishBase::release() {
    set_text_buffer(nullptr);
    sqd_.reset();
    sqi_.reset();
    index_.clear();
    index_loaded_ = false;
    new_message_ = false;
    base_changed_ = false;
    frame_offset_ = 0;
    index_pos_ = 0;
    set_current(0);
}

// Closes any base still open, then needs both files to be present and a whole base header in the
// data file. The index is not read here; load_index does that at the first call that needs it.
bool SquishBase::open(const std::string& path) {
    close();
    base_ = base_path_with_dot(path);
    set_path(base_);
    const std::string sqd = base_extension_file(base_, "sqd");
    const std::string sqi = base_extension_file(base_, "sqi");
    // Every failure leaves the object as if nothing had been opened. The code is set last, after
    // the state is gone, and clearing base_ also keeps the last-read methods from touching a file.
    auto fail = [&](int32_t code) {
        release();
        base_.clear();
        set_path("");
        set_status(code);
        return false;
    };
    if (!is_plain_file(sqd)) return fail(squish_no_data);
    if (!is_plain_file(sqi)) return fail(squish_no_index);
    sqd_ = std::make_unique<BaseFile>(sqd, BaseFile::read_write);
    if (sqd_->status() != 0) return fail(squish_cannot_open_data);
    sqi_ = std::make_unique<BaseFile>(sqi, BaseFile::read_write);
    if (sqi_->status() != 0) return fail(squish_cannot_open_index);
    // A data file without a whole base header is no base.
    sqd_->set_pos(0);
    if (sqd_->size() < base_header_size || sqd_->read(&base_header_, base_header_size) != base_header_size) {
        return fail(squish_cannot_open_data);
    }
    set_opened(true);
    return true;
}

// Makes both files empty and writes only the base header. A data file no longer than that header
// holds no frames, so it may be made anew; a longer one is refused before either file is touched.
bool SquishBase::create(const std::string& path) {
    close();
    set_opened(false);
    base_ = base_path_with_dot(path);
    set_path(base_);
    const std::string dir = directory_of(base_);
    if (!dir.empty() && !platform::is_directory(dir)) make_path(dir);
    const std::string sqd = base_extension_file(base_, "sqd");
    const std::string sqi = base_extension_file(base_, "sqi");
    // Never empty a data file that holds messages: a base that did not open
    // because its index is missing is damaged, not new.
    const auto existing = platform::stat_path(sqd);
    if (existing && existing->size > base_header_size) {
        set_status(squish_cannot_create_data);
        return false;
    }
    auto fail = [&](int32_t code) {
        release();
        set_status(code);
        return false;
    };
    sqd_ = std::make_unique<BaseFile>(sqd, BaseFile::create);
    if (sqd_->status() != 0) return fail(squish_cannot_create_data);
    sqi_ = std::make_unique<BaseFile>(sqi, BaseFile::create);
    if (sqi_->status() != 0) return fail(squish_cannot_create_index);
    base_header_ = {};
    base_header_.len.set(base_header_size);
    base_header_.uid.set(1);
    // base_ ends in the dot that base_path_with_dot adds, so the last character is dropped. The
    // cut to one byte less than the field leaves a zero at the end, as the header was cleared just
    // above.
    const std::string name = base_.substr(0, base_.size() - 1).substr(0, sizeof base_header_.base - 1);
    std::memcpy(base_header_.base, name.data(), name.size());
    // The first frame will start right behind the base header, so the end of the frames and the
    // header size are the same in an empty base.
    base_header_.end_frame.set(base_header_size);
    base_header_.max_msg.set(65535);
    base_header_.keep_days.set(32767);
    base_header_.sz_sqhdr.set(frame_header_size);
    if (!write_base_header()) return fail(squish_cannot_create_data);
    index_loaded_ = true;  // an empty index
    set_opened(true);
    return true;
}

bool SquishBase::base_exists(const std::string& path) {
    const std::string base = base_path_with_dot(path);
    return is_plain_file(base_extension_file(base, "sqd")) && is_plain_file(base_extension_file(base, "sqi"));
}

bool SquishBase::close() {
    // A base that was only read is left as it was.
    if (is_opened() && base_changed_) write_base_header();
    set_opened(false);
    release();
    return true;
}

// The changed mark goes away only when the write succeeded; after a failure close tries once more.
bool SquishBase::write_base_header() {
    if (!sqd_) return false;
    sqd_->reset_status();
    sqd_->set_pos(0);
    const bool ok = sqd_->write(&base_header_, base_header_size);
    if (ok) base_changed_ = false;
    return ok;
}

// uid is the number the next message will get, so the highest one given out is one less: uid 8
// means 7, even when message 7 has been killed since. A uid of 0 is caught first because the
// subtraction would wrap round.
int32_t SquishBase::highest() {
    const uint32_t uid = base_header_.uid.get();
    if (uid == 0) return 0;
    return static_cast<int32_t>(std::min<uint32_t>(uid - 1, INT32_MAX));
}

int32_t SquishBase::count() { return static_cast<int32_t>(std::min<uint32_t>(base_header_.num_msg.get(), INT32_MAX)); }

// --- the index -----------------------------------------------------------------

uint64_t SquishBase::index_records() const {
    // Killing leaves blank records behind the last message in other
    // programs' bases: the count comes from num_msg, bounded by the file.
    if (!sqi_) return 0;
    return std::min<uint64_t>(base_header_.num_msg.get(), sqi_->size() / index_record_size);
}

// Reads the index once and keeps it in memory until release. From then on index_ is what
// positioning works on, so each change to the file has to be made here too, as write_index_record
// and kill_message do. A short read is no error: the loop keeps the whole records that arrived.
bool SquishBase::load_index() {
    if (index_loaded_) return true;
    if (!sqi_) return false;
    std::vector<uint8_t> bytes(index_records() * index_record_size);
    sqi_->set_pos(0);
    const size_t got = bytes.empty() ? 0 : sqi_->read(bytes.data(), bytes.size());
    sqi_->reset_status();
    index_.clear();
    index_.reserve(got / index_record_size);
    ByteReader in(bytes.data(), got);
    IndexRecord r;
    while (in.u32(r.frame) && in.u32(r.umsgid) && in.u32(r.hash)) index_.push_back(r);
    index_loaded_ = true;
    return true;
}

// The one place that ties together record_, index_pos_ and the current number; the seek methods
// all end here. A record outside the index clears all three.
void SquishBase::set_position(int64_t record) {
    // index_pos_ is a byte position in 32 bits, which bounds the record number: 2147483647 / 12 =
    // 178956970, and 178956970 * 12 = 2147483640 still fits.
    if (record < 0 || static_cast<uint64_t>(record) >= index_.size() || record > INT32_MAX / index_record_size) {
        set_current(0);
        index_pos_ = 0;
        record_ = {};
        return;
    }
    record_ = index_[static_cast<size_t>(record)];
    index_pos_ = static_cast<int32_t>(record * index_record_size);
    // UMSGIDs above the number range cannot be asked for by number.
    set_current(record_.umsgid > INT32_MAX ? 0 : static_cast<int32_t>(record_.umsgid));
}

bool SquishBase::exists(int32_t number) {
    if (number <= 0 || !load_index()) return false;
    return std::any_of(index_.begin(), index_.end(), [&](const IndexRecord& r) { return r.umsgid == static_cast<uint32_t>(number); });
}

// Goes through the records in index order and takes the first whose UMSGID is not below the wanted
// one. With 3, 7 and 9 in the index, seek(4) makes 7 current and seek(10) finds nothing. Negative
// numbers count as 0 and so give the first record.
void SquishBase::seek(int32_t number) {
    load_index();
    const uint32_t wanted = static_cast<uint32_t>(std::max(number, 0));
    for (size_t i = 0; i < index_.size(); ++i) {
        if (index_[i].umsgid >= wanted) {
            set_position(static_cast<int64_t>(i));
            return;
        }
    }
    set_position(-1);
}

// Moves by record, not by message number, so gaps left by killed messages cost nothing. Position
// 24 is record 2, and the next one is record 3 at 36.
void SquishBase::seek_next() {
    load_index();
    set_position(index_pos_ / static_cast<int32_t>(index_record_size) + 1);
}

void SquishBase::seek_prev() {
    load_index();
    set_position(index_pos_ / static_cast<int32_t>(index_record_size) - 1);
}

// Takes a byte position in the index. 36 is record 3, while 30 lies inside a record and leaves no
// message current.
void SquishBase::seek_pos(int32_t position) {
    load_index();
    if (position < 0 || position % static_cast<int32_t>(index_record_size) != 0) {
        set_position(-1);
        return;
    }
    set_position(position / static_cast<int32_t>(index_record_size));
}

// --- frames --------------------------------------------------------------------

uint64_t SquishBase::step_limit() const {
    // No chain can hold more frames than fit in the file.
    return (sqd_ ? sqd_->size() : 0) / frame_header_size + 1;
}

// Checks only that the frame header lies behind the base header and inside the file; id and type
// are for the caller to check. An offset of 0, which ends a chain, fails here as well. The sum is
// made in 64 bits because an offset close to 4 GiB would wrap in 32.
bool SquishBase::read_frame(uint32_t offset, FrameHeader& frame) {
    if (!sqd_ || offset < base_header_size || uint64_t{offset} + frame_header_size > sqd_->size()) {
        set_status(squish_frame_io);
        return false;
    }
    uint8_t bytes[frame_header_size];
    sqd_->reset_status();
    sqd_->set_pos(offset);
    if (sqd_->read(bytes, frame_header_size) != frame_header_size || !decode_frame(bytes, frame)) {
        set_status(squish_frame_io);
        return false;
    }
    return true;
}

bool SquishBase::write_frame(uint32_t offset, const FrameHeader& frame) {
    uint8_t bytes[frame_header_size];
    if (!sqd_ || offset < base_header_size || !encode_frame(bytes, frame)) {
        set_status(squish_frame_io);
        return false;
    }
    sqd_->reset_status();
    sqd_->set_pos(offset);
    if (!sqd_->write(bytes, frame_header_size)) {
        set_status(squish_frame_io);
        return false;
    }
    return true;
}

// Used before a link in a neighbouring frame is changed. The id check keeps a damaged link from
// leading to a write into the middle of some message's text.
bool SquishBase::read_neighbour(uint32_t offset, FrameHeader& frame) {
    return offset != 0 && read_frame(offset, frame) && frame.id == frame_id;
}

// Takes a frame out of the message chain or the free chain by joining its two neighbours. Where
// there is no neighbour, the first or last pointer in the base header moves instead. The frame
// itself is not written and keeps its old links, and the base header changes only in memory until
// write_base_header.
void SquishBase::unlink(const FrameHeader& frame, bool free_chain) {
    le32& first = free_chain ? base_header_.free_frame : base_header_.begin_frame;
    le32& last = free_chain ? base_header_.last_free_frame : base_header_.last_frame;
    FrameHeader neighbour;
    if (frame.prev_frame == 0) {
        first.set(frame.next_frame);
    } else if (read_neighbour(frame.prev_frame, neighbour)) {
        neighbour.next_frame = frame.next_frame;
        write_frame(frame.prev_frame, neighbour);
    }
    if (frame.next_frame == 0) {
        last.set(frame.prev_frame);
    } else if (read_neighbour(frame.next_frame, neighbour)) {
        neighbour.prev_frame = frame.prev_frame;
        write_frame(frame.next_frame, neighbour);
    }
}

// Appends the frame to the end of the free chain. The frame must already be out of the message
// chain, because its links are overwritten here; its length stays, as take_free_frame goes by it.
void SquishBase::add_free_frame(uint32_t offset, FrameHeader frame) {
    frame.frame_type = frame_free;
    frame.next_frame = 0;
    frame.prev_frame = base_header_.last_free_frame.get();
    FrameHeader last;
    // With an empty free chain, or a last free frame that cannot be used, the chain starts anew
    // with this frame.
    if (frame.prev_frame != 0 && frame.prev_frame != offset && read_neighbour(frame.prev_frame, last)) {
        last.next_frame = offset;
        write_frame(frame.prev_frame, last);
    } else {
        frame.prev_frame = 0;
        base_header_.free_frame.set(offset);
    }
    base_header_.last_free_frame.set(offset);
    write_frame(offset, frame);
}

// First fit, from the oldest free frame on: with free lengths 300, 900 and 500, a request for 450
// takes the 900 one. The frame is unlinked but keeps its full length, and the caller has to store
// that length. A result of 0 means that nothing fits and the message must go to the end of the
// file.
uint32_t SquishBase::take_free_frame(uint32_t length, FrameHeader& frame) {
    const uint64_t size = sqd_->size();
    uint32_t offset = base_header_.free_frame.get();
    // The step count ends the walk even when damaged links form a circle.
    for (uint64_t steps = step_limit(); offset != 0 && steps > 0; --steps) {
        // A frame that is not marked free ends the search at once: from there on the links may
        // lead into live messages.
        if (!read_neighbour(offset, frame) || frame.frame_type != frame_free) return 0;
        // A free frame must lie wholly inside the file, or reusing it would
        // overwrite whatever its false length reaches into.
        const bool inside = uint64_t{offset} + frame_header_size + frame.frame_length <= size;
        if (inside && frame.frame_length >= length) {
            unlink(frame, true);
            return offset;
        }
        offset = frame.next_frame;
    }
    return 0;
}

// --- messages --------------------------------------------------------------------

bool SquishBase::read_message_start() {
    // Shared first half of both open calls. It reads the frame header, the message header and the
    // control information, turns the kludges into text lines and leaves text_start_ at the first
    // byte of the body.
    close_message();
    if (!seek_found() || record_.frame == 0) {
        set_status(squish_frame_io);
        return false;
    }
    FrameHeader frame;
    if (!read_frame(record_.frame, frame)) return false;
    frame_offset_ = record_.frame;
    frame_ = frame;
    if (frame.id != frame_id || frame.frame_type != frame_normal) {
        set_status(squish_bad_frame);
        return false;
    }
    const uint64_t header_at = uint64_t{record_.frame} + frame_header_size;
    const uint64_t size = sqd_->size();
    if (header_at + message_header_size > size) {
        set_status(squish_frame_io);
        return false;
    }
    sqd_->set_pos(header_at);
    if (sqd_->read(&header_, message_header_size) != message_header_size) {
        set_status(squish_frame_io);
        return false;
    }
    if (uint64_t{frame.clen} + 1 > max_control) {
        set_status(squish_bad_frame);
        return false;
    }
    const uint64_t control_at = header_at + message_header_size;
    // The control information may be cut off by the end of the file. The subtraction cannot wrap,
    // since the check above made sure that the message header ends inside the file.
    const uint64_t control_size = std::min<uint64_t>(frame.clen, size - control_at);
    std::string control(static_cast<size_t>(control_size), '\0');
    sqd_->set_pos(control_at);
    if (control_size > 0 && sqd_->read(control.data(), control.size()) != control.size()) {
        set_status(squish_frame_io);
        return false;
    }
    set_text_buffer(new_text_buffer());
    // Each SOH starts a kludge; zero bytes are padding.
    constexpr size_t longest_kludge = 16383;
    size_t at = control.find(soh);
    while (at != std::string::npos) {
        const size_t next = control.find(soh, at + 1);
        // The control information has no line ends: a kludge runs up to the next SOH or to the
        // end. write_line adds the CR that makes it an ordinary text line, and anything before the
        // first SOH is dropped.
        std::string kludge = control.substr(at, next == std::string::npos ? std::string::npos : next - at);
        kludge.erase(std::remove(kludge.begin(), kludge.end(), '\0'), kludge.end());
        if (kludge.size() > longest_kludge) kludge.resize(longest_kludge);
        write_line(kludge);
        at = next;
    }
    // Goes by the stored length, not by the bytes really read, so in a cut-off file this can lie
    // behind the end. open_message then reads no body.
    text_start_ = control_at + frame.clen;
    return true;
}

bool SquishBase::open_message() {
    if (!read_message_start()) return false;
    const uint64_t size = sqd_->size();
    const uint64_t used = uint64_t{message_header_size} + frame_.clen;
    // msg_length counts the message header, the control information and the text, so the text is
    // what remains after the first two. A value too small for those gives an empty text instead of
    // a wrapped length.
    uint64_t length = frame_.msg_length > used ? frame_.msg_length - used : 0;
    length = text_start_ < size ? std::min(length, size - text_start_) : 0;
    // The text may end in zero bytes (the published format's terminator,
    // counted in msg_length by some writers and not by others).
    TextStream& text = *get_text_buffer();
    const uint64_t kludges = text.size();
    sqd_->set_pos(text_start_);
    text.set_pos(kludges);
    if (length > 0 && !text.copy_from(*sqd_, length)) {
        close_message();
        set_status(squish_frame_io);
        return false;
    }
    uint64_t end = text.size();
    // Stops at the end of the kludge lines, so only zeros of the body are cut.
    while (end > kludges) {
        // The start value is not 0, so a read that brings no byte ends the loop.
        uint8_t last = 0xFF;
        text.set_pos(end - 1);
        text.read(&last, 1);
        if (last != 0) break;
        --end;
    }
    text.set_pos(end);
    text.truncate();
    set_text_pos(0);
    new_message_ = false;
    return true;
}

bool SquishBase::open_message_header() {
    if (!read_message_start()) return false;
    set_text_pos(0);
    new_message_ = false;
    return true;
}

// Drops only the text. The headers and the frame position stay, so write_header still works
// afterwards.
bool SquishBase::close_message() {
    if (!get_text_buffer()) return false;
    set_text_buffer(nullptr);
    return true;
}

// Sets up the message in memory only. It gets its frame and its index record in write_message;
// until then kill_message can take the number back.
bool SquishBase::create_message() {
    if (!is_opened()) return false;
    const uint32_t uid = base_header_.uid.get();
    if (uid == 0 || uid > INT32_MAX) {
        set_status(squish_bad_frame);
        return false;
    }
    // The record of message n lives at (n-1)*12 whatever follows it: blank
    // records and a partial record at the end are overwritten.
    const uint64_t records = index_records();
    // Same limit as in set_position: the byte position of the new record has to fit in 32 bits.
    if (records >= INT32_MAX / index_record_size) {
        set_status(squish_bad_frame);
        return false;
    }
    // The headers are cleared before the number and the dates are set, because the setters below
    // write into header_.
    header_ = {};
    frame_ = {};
    record_ = {};
    set_current(static_cast<int32_t>(uid));
    header_.umsgid.set(uid);
    record_.umsgid = uid;
    base_header_.uid.set(uid + 1);
    // Counted from the records really present, not from the old num_msg. If the header says 10 but
    // the file holds only 7 whole records, the new one goes to position 84 and num_msg becomes 8.
    base_header_.num_msg.set(static_cast<uint32_t>(records + 1));
    base_header_.high_msg.set(base_header_.high_msg.get() + 1);
    base_changed_ = true;
    frame_.id = frame_id;
    // 0 means that the message has no frame yet, so place_frame will not try to stay in one.
    frame_offset_ = 0;
    header_.attr.set(0x20000);
    index_pos_ = static_cast<int32_t>(records * index_record_size);
    set_text_buffer(new_text_buffer());
    const BaseTimestamp now = timestamp_now();
    set_written_date(now);
    set_arrived_date(now);
    new_message_ = true;
    return true;
}

SquishBase::StoredText SquishBase::split_text() {
    // The whole text; leading kludge lines become the control information.
    TextStream& text = *get_text_buffer();
    std::string all(static_cast<size_t>(text.size()), '\0');
    text.set_pos(0);
    if (!all.empty()) text.read(all.data(), all.size());
    StoredText stored;
    size_t body = 0;
    while (body < all.size() && all[body] == soh) {
        size_t end = body;
        while (end < all.size() && all[end] != '\r' && all[end] != '\0') ++end;
        // What does not fit the control information stays in the body.
        if (stored.control.size() + (end - body) + 1 > max_control + 1) break;
        // The line goes in without its CR; the SOH of the next kludge is separator enough. The
        // lines "SOH MSGID: a" and "SOH PID: b", without the blank after SOH, take 9 and 7 bytes,
        // and with the closing zero the control information has 17.
        stored.control.append(all, body, end - body);
        if (end < all.size()) ++end;
        if (end < all.size() && all[end] == '\n' && all[end - 1] == '\r') ++end;
        body = end;
    }
    stored.control.push_back('\0');
    stored.body = all.substr(body);
    return stored;
}

// Chooses where the message goes: its own frame when long enough, else a free frame, else the end
// of the file. It fills in offset, length and the links to start from, but does not write the
// message or put it into the chain; link_frame and write_frame_bytes do that.
bool SquishBase::place_frame(uint64_t msg_length, Placement& place) {
    place.frame = frame_;
    place.frame.id = frame_id;
    // A new message goes behind the last one in the chain. An existing message keeps the links it
    // was read with, so it returns to its old place in the order even when its frame moves.
    if (new_message_) {
        place.frame.prev_frame = base_header_.last_frame.get();
        place.frame.next_frame = 0;
    }
    const uint64_t file_size = sqd_->size();
    // The message stays in its frame when it fits there.
    const bool fits = frame_offset_ != 0 && place.frame.frame_length >= msg_length &&
                      uint64_t{frame_offset_} + frame_header_size + place.frame.frame_length <= file_size;
    if (fits) {
        place.offset = frame_offset_;
        return true;
    }
    // The outgrown frame is given back before the search. It cannot be handed out again for this
    // message, as take_free_frame asks for the same length and the same end inside the file that
    // it has just failed.
    if (!new_message_) {
        unlink(frame_, false);
        add_free_frame(frame_offset_, frame_);
    }
    FrameHeader reused;
    place.offset = take_free_frame(static_cast<uint32_t>(msg_length), reused);
    if (place.offset != 0) {
        // The whole length of the reused frame is kept, not just the part needed now, so the rest
        // stays available when the message grows later.
        place.frame.frame_length = reused.frame_length;
        return true;
    }
    if (file_size + frame_header_size + msg_length > UINT32_MAX) {
        set_status(squish_frame_io);
        return false;
    }
    place.offset = static_cast<uint32_t>(std::max<uint64_t>(file_size, base_header_size));
    place.frame.frame_length = static_cast<uint32_t>(msg_length);
    place.at_end = true;
    return true;
}

// Points both neighbours at the frame's offset. A link that is 0, leads to the frame itself or to
// no valid frame is set to 0, and this frame becomes that end of the chain. For a message that
// stayed where it was, the same values are written again.
void SquishBase::link_frame(FrameHeader& frame, uint32_t offset) {
    // Into the message chain between its neighbours.
    FrameHeader neighbour;
    if (frame.next_frame != 0 && frame.next_frame != offset && read_neighbour(frame.next_frame, neighbour)) {
        neighbour.prev_frame = offset;
        write_frame(frame.next_frame, neighbour);
    } else {
        frame.next_frame = 0;
        base_header_.last_frame.set(offset);
    }
    if (frame.prev_frame != 0 && frame.prev_frame != offset && read_neighbour(frame.prev_frame, neighbour)) {
        neighbour.next_frame = offset;
        write_frame(frame.prev_frame, neighbour);
    } else {
        frame.prev_frame = 0;
        base_header_.begin_frame.set(offset);
    }
}

// Writes record_ at index_pos_ and keeps the loaded index in step. A new message lies just behind
// the last record and is appended; a rewritten one replaces its entry.
bool SquishBase::write_index_record() {
    uint8_t bytes[index_record_size];
    encode_index_record(bytes, record_);
    sqi_->reset_status();
    sqi_->set_pos(static_cast<uint64_t>(index_pos_));
    const bool ok = sqi_->write(bytes, index_record_size);
    if (index_loaded_) {
        const size_t at = static_cast<size_t>(index_pos_) / index_record_size;
        if (at < index_.size()) {
            index_[at] = record_;
        } else {
            index_.resize(at);
            index_.push_back(record_);
        }
    }
    return ok;
}

bool SquishBase::write_frame_bytes(const Placement& place, const StoredText& stored) {
    // Frame header, message header, control information, body and its zero
    // in one write.
    std::vector<uint8_t> out(frame_header_size + message_header_size);
    encode_frame(out.data(), place.frame);
    std::memcpy(out.data() + frame_header_size, &header_, message_header_size);
    out.insert(out.end(), stored.control.begin(), stored.control.end());
    out.insert(out.end(), stored.body.begin(), stored.body.end());
    out.push_back(0);
    sqd_->reset_status();
    sqd_->set_pos(place.offset);
    return sqd_->write(out.data(), out.size());
}

// Splits the text, finds a place, links the frame, then writes index record, frame and base header
// in that order. place_frame has to come before link_frame, since it may take the old frame out of
// the chain and so change the pointers that link_frame goes on with.
bool SquishBase::write_message() {
    if (!is_opened() || !get_text_buffer()) return false;
    if (!new_message_ && frame_offset_ == 0) return false;
    const StoredText stored = split_text();
    // The last 1 is the zero that write_frame_bytes puts behind the body. With 17 bytes of control
    // information and the body "Hi", msg_length is the message header plus 17 + 2 + 1 = 20.
    const uint64_t msg_length = uint64_t{message_header_size} + stored.control.size() + stored.body.size() + 1;
    if (msg_length > UINT32_MAX - frame_header_size) {
        set_status(squish_frame_io);
        return false;
    }
    Placement place;
    if (!place_frame(msg_length, place)) return false;
    place.frame.msg_length = static_cast<uint32_t>(msg_length);
    place.frame.clen = static_cast<uint32_t>(stored.control.size());
    place.frame.frame_type = frame_normal;
    link_frame(place.frame, place.offset);

    BaseAddress from;
    BaseAddress to;
    // The qualified call passes by this class's own get_addresses, which would start from the very
    // header fields that are filled in next.
    MessageBase::get_addresses(from, to);
    set_address(header_.orig, from);
    set_address(header_.dest, to);
    header_.utc_ofs.set(0);
    // The header holds the written date twice, packed and as text; the text is made from the
    // packed one, so the two agree.
    set_fixed_text(header_.ftsc_date, FidoMsgBase::date_text(get_written_date()));

    record_.frame = place.offset;
    record_.hash = index_hash(get_to(), header_.attr.get());
    record_.umsgid = header_.umsgid.get();
    bool ok = write_index_record();
    // The call stands before "&& ok" so that it is made even when the index write failed; the same
    // holds for the base header below.
    ok = write_frame_bytes(place, stored) && ok;
    if (place.at_end) base_header_.end_frame.set(static_cast<uint32_t>(std::min<uint64_t>(sqd_->size(), UINT32_MAX)));
    ok = write_base_header() && ok;
    // With the new place remembered, a second write_message for the same message can stay in this
    // frame instead of taking another.
    frame_ = place.frame;
    frame_offset_ = place.offset;
    new_message_ = false;
    if (!ok) set_status(squish_frame_io);
    return ok;
}

// Rewrites only the message header inside the existing frame; the frame header, text and index
// record are left alone. A message that was created but never written has no frame, so the call
// fails.
bool SquishBase::write_header() {
    if (frame_offset_ == 0 || !sqd_) {
        set_status(squish_frame_io);
        return false;
    }
    sqd_->reset_status();
    sqd_->set_pos(uint64_t{frame_offset_} + frame_header_size);
    return sqd_->write(&header_, message_header_size);
}

// Moves the frame from the message chain to the free chain and closes the gap in the index. The
// number is not given out again, because uid stays as it is, except for a message that was never
// written.
bool SquishBase::kill_message() {
    if (!is_opened()) return false;
    auto count_down = [&] {
        if (base_header_.num_msg.get() > 0) base_header_.num_msg.set(base_header_.num_msg.get() - 1);
        if (base_header_.high_msg.get() > 0) base_header_.high_msg.set(base_header_.high_msg.get() - 1);
    };
    if (new_message_) {
        // Never written: only the numbers taken by create_message go back.
        base_header_.uid.set(base_header_.uid.get() - 1);
        count_down();
        new_message_ = false;
        set_text_buffer(nullptr);
        return write_base_header();
    }
    if (!seek_found() || !load_index()) return false;
    const size_t at = static_cast<size_t>(index_pos_) / index_record_size;
    if (at >= index_.size()) return false;
    FrameHeader frame;
    const uint32_t offset = index_[at].frame;
    // A record whose frame is damaged can still be killed: it leaves the index, but the frame is
    // neither unlinked nor offered for reuse.
    const bool frame_ok = read_frame(offset, frame) && frame.id == frame_id && frame.frame_type == frame_normal;
    if (frame_ok) unlink(frame, false);

    // The records after it move up by one.
    index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(at));
    // Killing record 2 of records 0 to 4 leaves four: the last two are written again from position
    // 24, and the file is cut at 48.
    std::vector<uint8_t> tail((index_.size() - at) * index_record_size);
    for (size_t i = at; i < index_.size(); ++i) encode_index_record(&tail[(i - at) * index_record_size], index_[i]);
    sqi_->reset_status();
    sqi_->set_pos(at * index_record_size);
    bool ok = tail.empty() || sqi_->write(tail.data(), tail.size());
    sqi_->set_pos(index_.size() * index_record_size);
    ok = sqi_->truncate() && ok;

    if (frame_ok) add_free_frame(offset, frame);
    // num_msg is the count of records left, whatever it said before.
    count_down();
    base_header_.num_msg.set(static_cast<uint32_t>(index_.size()));
    ok = write_base_header() && ok;
    // The position steps back by one record so that seek_next reaches the message that moved up.
    // After killing record 2 it is 12, and the next step gives record 2 again; after killing the
    // first it is -12, which leads to record 0.
    index_pos_ -= static_cast<int32_t>(index_record_size);
    // Without a frame position neither write_header nor write_message can write into the frame
    // that was just freed.
    frame_offset_ = 0;
    return ok;
}

// --- header fields -----------------------------------------------------------------

void SquishBase::get_addresses(BaseAddress& from, BaseAddress& to) {
    // Intrazone netmail often carries no INTL: the header's addresses are the
    // start, kludges of the text override them.
    from = address_of(header_.orig);
    to = address_of(header_.dest);
    scan_address_kludges(&from, &to);
}

// Up to 0x0200 both sets of flags are equal. From the file request on, the Squish bit is one place
// higher: 0x0400 becomes 0x0800, and 0x4000 becomes 0x8000. A flag without a Squish bit, such as
// attr_deleted, gives 0; it then reads as not set, and setting it does nothing.
uint32_t SquishBase::attribute_bit(uint32_t flag) {
    switch (flag) {
        case attr_private: case attr_crash: case attr_received: case attr_sent: case attr_attach:
        case attr_transit: case attr_orphan: case attr_kill_sent: case attr_local: case attr_hold:
            return flag;
        case attr_file_request: return 0x0800;
        case attr_receipt_req: return 0x1000;
        case attr_receipt: return 0x2000;
        case attr_audit_req: return 0x4000;
        case attr_update_req: return 0x8000;
        case attr_scanned: return 0x10000;
        default: return 0;
    }
}

bool SquishBase::get_attribute(uint32_t flag) {
    const uint32_t bit = attribute_bit(flag);
    return bit != 0 && (header_.attr.get() & bit) != 0;
}

// Changes only header_ in memory; write_header or write_message brings it to disk.
void SquishBase::set_attribute(uint32_t flag, bool on) {
    const uint32_t bit = attribute_bit(flag);
    if (bit == 0) return;
    const uint32_t attr = header_.attr.get();
    header_.attr.set(on ? attr | bit : attr & ~bit);
}

BaseTimestamp SquishBase::get_written_date() { return unpack_dos_date(header_.date_written.get()); }
BaseTimestamp SquishBase::get_arrived_date() { return unpack_dos_date(header_.date_arrived.get()); }
void SquishBase::set_written_date(const BaseTimestamp& ts) { header_.date_written.set(pack_dos_date(ts)); }
void SquishBase::set_arrived_date(const BaseTimestamp& ts) { header_.date_arrived.set(pack_dos_date(ts)); }

// --- last-read file --------------------------------------------------------------

uint32_t SquishBase::get_last_read(uint32_t user) {
    if (base_.empty()) return 0;
    BaseFile file(base_extension_file(base_, "sql"), BaseFile::read_only);
    // The file is a plain array of 32-bit values by user number: user 3 has bytes 12 to 15, so the
    // file must have at least 16. A shorter or missing file means 0, nothing read yet.
    const uint64_t offset = 4ull * user;
    if (file.status() != 0 || file.size() < offset + 4) return 0;
    uint8_t bytes[4];
    file.set_pos(offset);
    if (file.read(bytes, 4) != 4) return 0;
    return load_u32(bytes);
}

void SquishBase::set_last_read(uint32_t user, uint32_t number) {
    if (base_.empty()) return;
    const std::string path = base_extension_file(base_, "sql");
    // An existing file is opened as it is, to keep the entries of the other users; a new one is
    // made only when that fails.
    auto file = std::make_unique<BaseFile>(path, BaseFile::write_only);
    if (file->status() != 0) file = std::make_unique<BaseFile>(path, BaseFile::create);
    if (file->status() != 0) return;
    uint8_t bytes[4];
    store_u32(bytes, number);
    file->set_pos(4ull * user);
    file->write(bytes, 4);
}

}  // namespace tessera
