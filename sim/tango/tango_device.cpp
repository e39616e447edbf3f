/*
 * Emulates the register end of a line protocol on which the PC and the register take turns: the PC
 * opens its turn with ENQ, sends STX frames closed by ETX or ETB and four hex checksum digits, and
 * ends the turn with EOT, after which the register answers with ENQ, its reply frames and EOT.
 * Feed drives everything byte by byte under m_mutex, and OnByte, OnPcFrame, Process and the Handle
 * methods run inside that lock. A request either completes at once with its reply bodies ready or
 * waits for one record frame. Faults queued with QueueFault are consumed from the front of one
 * FIFO at the points that ask for their kind. Goods, departments, units, tax, status, sales and
 * positions are held in memory and set or read through locked accessors.
 */
#include "sim/tango/tango_device.h"

#include <algorithm>
#include <cstdio>

namespace orv::test {

namespace {

// Width of every code field; goods are keyed by this many characters.
constexpr int kKey = 18;
// A reply frame is resent on NAK up to this many times; the next NAK drops the register to Idle
// without an EOT.
constexpr int kMaxRepeats = 10;

// Zero-pads on the left and keeps only the last width digits, so Digits(7, 2) is "07" and
// Digits(123456, 5) is "23456".
std::string Digits(uint64_t v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s.substr(s.size() - static_cast<size_t>(width));
}

// Unlike Digits, a text that is too long keeps its left part.
std::string PadLeft(const std::string& s, size_t width, char pad) {
    if (s.size() >= width) return s.substr(0, width);
    return std::string(width - s.size(), pad) + s;
}

std::string PadRight(const std::string& s, size_t width, char pad = ' ') {
    if (s.size() >= width) return s.substr(0, width);
    return s + std::string(width - s.size(), pad);
}

// Only blanks are trimmed; an empty or all-blank text gives an empty string.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// A code as the 18-byte field: trimmed, left-padded with blanks.
std::string CodeField(const std::string& code) { return PadLeft(Trim(code), kKey, ' '); }

// Non-digit characters are skipped rather than rejected, so "+0012" gives 12 and an all-blank
// field gives 0.
uint64_t Number(const std::string& s) {
    uint64_t v = 0;
    for (char c : s)
        if (c >= '0' && c <= '9') v = v * 10 + static_cast<uint64_t>(c - '0');
    return v;
}

bool IsTaxLetter(char c) { return std::string("ABCDEFZ").find(c) != std::string::npos; }

// Uppercase, low 16 bits only; 102 gives "0066".
std::string Hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
    return buf;
}

}  // namespace

TangoDevice::TangoDevice() = default;

void TangoDevice::SetSink(Sink sink) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_sink = std::move(sink);
}

// Each byte is shifted left by its position modulo 9 and XORed in, so at most bit 15 is reached
// and the cast keeps every bit. For "AB": 0x41 ^ (0x42 << 1) = 0x41 ^ 0x84 = 0xC5.
uint16_t TangoDevice::Checksum(const std::string& covered) {
    uint32_t sum = 0;
    for (size_t i = 0; i < covered.size(); ++i) sum ^= static_cast<uint32_t>(static_cast<uint8_t>(covered[i])) << (i % 9);
    return static_cast<uint16_t>(sum);
}

std::string TangoDevice::BuildFrame(char type, const std::string& body, uint8_t terminator) {
    // The checksum covers the type, body and terminator but not the STX.
    std::string covered = std::string(1, type) + body + static_cast<char>(terminator);
    return std::string(1, static_cast<char>(STX)) + covered + Hex4(Checksum(covered));
}

// Builds the 126-character goods record: code 0..17, a "00000" slot 18..22 that GoodsReply fills
// with the register's number, name 23..62, price 63..72, tax letter at 73, digit at 74, flags
// 75..78, dept 79..80, second number 81..82, second code 83..100, unit 101..102, then 20 blanks
// and "000".
std::string TangoDevice::MakeGoodsRecord(const GoodsFields& f) {
    std::string r;
    r += CodeField(f.code);
    r += "00000";
    r += PadRight(f.name, 40);
    r += Digits(f.price, 10);
    r += f.tax;
    r += Digits(static_cast<uint64_t>(f.digit), 1);
    r += Hex4(f.flags);
    r += Digits(static_cast<uint64_t>(f.dept), 2);
    r += Digits(static_cast<uint64_t>(f.number2), 2);
    r += CodeField(f.code2);
    r += Digits(static_cast<uint64_t>(f.unit), 2);
    r += std::string(20, ' ');
    r += "000";
    return r;
}

// ---------------------------------------------------------------- faults and log

void TangoDevice::QueueFault(Fault fault, int count, int arg, const std::string& text) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // count is how many times TakeFault may hand this entry out before it is dropped.
    m_faults.push_back({fault, count, arg, text});
}

void TangoDevice::ClearFaults() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_faults.clear();
}

void TangoDevice::SetSegmented(bool on) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_segmented = on;
}

void TangoDevice::SetFrameHook(std::function<void(const Frame&)> hook) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_hook = std::move(hook);
}

// Only the front entry is examined, so a queued fault holds back those behind it until its own
// kind is asked for. A count of zero or less is still taken once. Callers hold m_mutex; this
// method does not lock.
bool TangoDevice::TakeFault(Fault f, int* arg, std::string* text) {
    if (m_faults.empty() || m_faults.front().fault != f) return false;
    QueuedFault& q = m_faults.front();
    if (arg) *arg = q.arg;
    if (text) *text = q.text;
    if (--q.count <= 0) m_faults.pop_front();
    return true;
}

std::vector<TangoDevice::Frame> TangoDevice::Frames() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_frames;
}

// Only frames kept while recording was on are seen, and only those of type 'S'.
std::vector<std::string> TangoDevice::Requests() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    std::vector<std::string> out;
    for (const Frame& f : m_frames)
        if (f.type == 'S') out.push_back(f.body);
    return out;
}

int TangoDevice::EnqCount() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_enqs;
}

int TangoDevice::NakCount() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_naks;
}

void TangoDevice::SetRecording(bool on) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_recording = on;
}

// Faults, stored data and the line state are left as they are.
void TangoDevice::ClearLog() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_frames.clear();
    m_enqs = 0;
    m_naks = 0;
}

// ---------------------------------------------------------------- state

void TangoDevice::PutGoods(const std::string& record126) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // The key is taken as given, not passed through CodeField, so the record must already carry
    // the blank-padded code for HasGoods and GoodsRecord to find it.
    const std::string key = record126.substr(0, kKey);
    GoodsEntry& e = m_goods[key];
    // A number of zero marks a new entry; a code keeps its first number when its record is
    // replaced.
    if (e.number == 0) e.number = m_nextNumber++;
    e.record = record126;
}

bool TangoDevice::HasGoods(const std::string& code) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_goods.count(CodeField(code)) != 0;
}

std::string TangoDevice::GoodsRecord(const std::string& code) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = m_goods.find(CodeField(code));
    return it == m_goods.end() ? std::string() : it->second.record;
}

uint32_t TangoDevice::GoodsNumber(const std::string& code) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = m_goods.find(CodeField(code));
    return it == m_goods.end() ? 0 : it->second.number;
}

size_t TangoDevice::GoodsCount() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_goods.size();
}

void TangoDevice::PutDept(const std::string& record39) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // The department number comes from characters 2..3 of the record.
    m_depts[static_cast<uint32_t>(Number(record39.substr(2, 2)))] = record39;
}

std::string TangoDevice::DeptRecord(uint32_t number) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = m_depts.find(number);
    return it == m_depts.end() ? std::string() : it->second;
}

void TangoDevice::PutUnit(uint32_t number, const std::string& name852) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Stored as 16 characters: the 2-digit number, then the name cut or blank-padded to 14.
    m_units[number] = Digits(number, 2) + PadRight(name852, 14);
}

std::string TangoDevice::UnitRecord(uint32_t number) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = m_units.find(number);
    return it == m_units.end() ? std::string() : it->second;
}

void TangoDevice::SetTaxTable(const std::vector<std::string>& entries) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_tax = entries;
    // Short tables are filled up with "FFFF", and entries beyond seven are dropped.
    m_tax.resize(7, "FFFF");
}

void TangoDevice::SetStatusText(const std::string& text10) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_status = PadRight(text10, 10);
}

void TangoDevice::SetMoreStatus(const std::string& a4, const std::string& b4, const std::string& c5) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_more[0] = PadRight(a4, 4);
    m_more[1] = PadRight(b4, 4);
    m_more[2] = PadRight(c5, 5);
}

void TangoDevice::SetSales(const std::vector<Sale>& sales) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_sales = sales;
}

size_t TangoDevice::SaleCount() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_sales.size();
}

void TangoDevice::SetPositions(const std::vector<Sale>& positions) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_positions = positions;
}

// ---------------------------------------------------------------- output

void TangoDevice::Out(const Bytes& bytes, int delayMs) {
    // Callers hold m_mutex, so the sink runs inside the lock.
    if (!m_sink || bytes.empty()) return;
    if (!m_segmented) {
        m_sink(bytes, delayMs);
        return;
    }
    size_t i = 0;
    int piece = 0;
    while (i < bytes.size()) {
        // In segmented mode the bytes go out in pieces of 1, 2, 3, 1, 2, 3... bytes, and only the
        // first piece carries the delay; 7 bytes go as 1, 2, 3, 1.
        const size_t n = std::min(bytes.size() - i, static_cast<size_t>(1 + piece++ % 3));
        m_sink(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.begin() + static_cast<std::ptrdiff_t>(i + n)),
               i == 0 ? delayMs : 0);
        i += n;
    }
}

// ---------------------------------------------------------------- input

void TangoDevice::ResetLine() {
    std::lock_guard<std::mutex> lk(m_mutex);
    // The fault queue, the log and the last request text survive the reset.
    m_state = State::Idle;
    m_inFrame = false;
    m_raw.clear();
    m_complete = false;
    m_replies.clear();
}

void TangoDevice::Feed(const uint8_t* data, size_t n) {
    // The sink and the frame hook are called while this lock is held, so they must not call back
    // into the device's locking members.
    std::lock_guard<std::mutex> lk(m_mutex);
    for (size_t i = 0; i < n; ++i) OnByte(data[i]);
}

void TangoDevice::OnByte(uint8_t b) {
    // Inside a frame every byte is data, ENQ included. m_tail of -1 means no terminator yet; after
    // ETX or ETB exactly four more bytes close the frame.
    if (m_inFrame) {
        m_raw += static_cast<char>(b);
        if (m_tail < 0) {
            if (b == ETX || b == ETB) m_tail = 4;
            return;
        }
        if (--m_tail == 0) {
            m_inFrame = false;
            m_tail = -1;
            OnPcFrame(m_raw);
        }
        return;
    }
    // ENQ outside a frame always starts a new turn, whatever state the register is in.
    if (b == ENQ) {
        OnEnq();
        return;
    }
    switch (m_state) {
    case State::Idle:
        // An EOT in Idle is echoed once, and only after an ENQ that the EnqTab fault answered with
        // TAB.
        if (b == EOT && m_lastEnqTab) {
            m_lastEnqTab = false;
            Out(EOT);
        }
        return;
    case State::PcTurn:
        if (b == STX) {
            m_inFrame = true;
            m_raw.clear();
            m_tail = -1;
        } else if (b == EOT) {
            // A complete request means the PC's EOT hands the turn to the register for its reply.
            if (m_complete) {
                StartReply();
            } else {
                // The PC gave up its turn.
                m_state = State::Idle;
                Out(EOT);
            }
        } else if (b == NAK) {
            // A NAK from the PC in its own turn is only counted.
            ++m_naks;
        }
        return;
    case State::DevAsk:
        // The PC's ACK of the register's ENQ brings the first reply frame; its EOT ends the
        // exchange.
        if (b == ACK) SendNextFrame();
        else if (b == EOT) m_state = State::Idle;
        return;
    case State::DevFrame:
        if (b == ACK) {
            // ReplyAckLost acts only on the first ACK of a frame and resends the frame as if that
            // ACK had been lost.
            if (m_repeats == 0 && TakeFault(Fault::ReplyAckLost)) {
                ++m_repeats;
                SendCurrentFrame(true);
                return;
            }
            SendNextFrame();
        } else if (b == NAK) {
            ++m_naks;
            // The 11th NAK of one frame gives up silently.
            if (++m_repeats > kMaxRepeats) {
                m_state = State::Idle;
                return;
            }
            SendCurrentFrame(true);
        } else if (b == EOT) {
            m_state = State::Idle;
        }
        return;
    case State::DevEnd:
        if (b == EOT) m_state = State::Idle;
        return;
    }
}

void TangoDevice::OnEnq() {
    // Enq faults are tried in this order; with TakeFault looking only at the front entry, at most
    // one of them fires.
    ++m_enqs;
    // A new turn: whatever was under way is forgotten.
    m_state = State::Idle;
    m_lastEnqTab = false;
    if (TakeFault(Fault::EnqTab)) {
        m_lastEnqTab = true;
        Out(TAB);
        return;
    }
    if (TakeFault(Fault::EnqAt)) {
        Out(AT);
        return;
    }
    if (TakeFault(Fault::EnqGarbage)) {
        Out(static_cast<uint8_t>('x'));
        return;
    }
    if (TakeFault(Fault::EnqSilence)) return;
    // Only here, or after a late ACK, does the PC get its turn.
    m_state = State::PcTurn;
    m_request.clear();
    m_complete = false;
    m_replies.clear();
    int late = 0;
    if (TakeFault(Fault::EnqLateAck, &late)) {
        Out(Bytes{ACK}, late);
        return;
    }
    Out(ACK);
}

void TangoDevice::OnPcFrame(const std::string& raw) {
    // raw: type, body, terminator, four checksum digits.
    if (m_state != State::PcTurn || raw.size() < 6) return;
    const std::string covered = raw.substr(0, raw.size() - 4);
    const std::string digits = raw.substr(raw.size() - 4);
    unsigned value = 0;
    // %4x also accepts lowercase digits; a failed parse or a wrong sum is answered by NAK and the
    // frame is neither logged nor hooked.
    if (std::sscanf(digits.c_str(), "%4x", &value) != 1 || value != Checksum(covered)) {
        Out(NAK);
        return;
    }
    Frame f;
    f.type = covered[0];
    f.body = covered.substr(1, covered.size() - 2);
    // The frame is logged before any fault is applied, so frames NAKed by a fault still appear in
    // Frames.
    if (m_recording) m_frames.push_back(f);
    if (m_hook) m_hook(f);   // before the answer

    int arg = 0;
    std::string text;
    if (TakeFault(Fault::FrameNak)) {
        Out(NAK);
        return;
    }
    if (TakeFault(Fault::FrameAt, &arg, &text)) {
        Refuse(arg, text);
        return;
    }
    if (TakeFault(Fault::FrameGarbage, &arg)) {
        // An arg of zero or less still sends one byte.
        Out(Bytes(static_cast<size_t>(arg > 0 ? arg : 1), static_cast<uint8_t>('?')));
        return;
    }
    if (TakeFault(Fault::FrameSilence)) return;
    if (TakeFault(Fault::FrameTabs, &arg)) {
        Out(Bytes(static_cast<size_t>(arg > 0 ? arg : 1), TAB));
        return;
    }
    Process(f);
}

void TangoDevice::Refuse(int code, const std::string& body) {
    // The error body becomes the one reply and the request counts as complete, so the PC's EOT
    // makes the register send it. A given body is used in place of the status.
    m_replies.assign(1, body.empty() ? ErrorStatus(code) : body);
    m_complete = true;
    Out(AT);
}

// 40 characters: the code as four hex digits, then 36 blanks; 102 gives "0066" followed by blanks.
std::string TangoDevice::ErrorStatus(int code) const { return Hex4(static_cast<unsigned>(code)) + std::string(36, ' '); }

void TangoDevice::Process(const Frame& f) {
    // The PC repeats a frame whose ACK it missed; the repeat is acknowledged but not processed
    // again.
    if (m_complete) {   // a frame after the request was done: repeat taken
        Out(ACK);
        return;
    }
    if (f.type == 'S') {
        HandleRequest(f.body);
    } else if (!m_request.empty()) {
        HandleRecord(f.body);
    } else {
        Refuse(102);
    }
}

// ---------------------------------------------------------------- turns of the register

void TangoDevice::StartReply() {
    m_next = 0;
    // NoEnq leaves the PC's EOT unanswered and the replies unsent.
    if (TakeFault(Fault::NoEnq)) {
        m_state = State::Idle;
        return;
    }
    m_state = State::DevAsk;
    int late = 0;
    if (TakeFault(Fault::EnqLate, &late)) {
        Out(Bytes{ENQ}, late);
        return;
    }
    Out(ENQ);
}

void TangoDevice::SendNextFrame() {
    // Reset acts only before the first frame of a reply.
    if (m_next == 0 && TakeFault(Fault::Reset)) {
        m_state = State::Idle;
        return;
    }
    // Past the last reply the register waits in DevEnd for the PC's EOT; NoEot withholds its own
    // EOT, and an empty reply list reaches this point at the first ACK.
    if (m_next >= m_replies.size()) {
        m_state = State::DevEnd;
        if (TakeFault(Fault::NoEot)) return;
        Out(EOT);
        return;
    }
    const bool last = m_next + 1 == m_replies.size();
    // All frames but the last go as type 'D' closed by ETB, the last as 'S' closed by ETX; three
    // replies go D, D, S.
    m_current = BuildFrame(last ? 'S' : 'D', m_replies[m_next], last ? ETX : ETB);
    ++m_next;
    m_repeats = 0;
    m_state = State::DevFrame;
    SendCurrentFrame(false);
}

void TangoDevice::SendCurrentFrame(bool clean) {
    Bytes frame(m_current.begin(), m_current.end());
    // ReplySpoilt applies to resends as well; the last checksum digit becomes '1' if it was '0',
    // else '0', so it always differs.
    if (TakeFault(Fault::ReplySpoilt)) {
        frame.back() = frame.back() == '0' ? '1' : '0';
        Out(frame);
        return;
    }
    // Resends skip every fault below.
    if (clean) {
        Out(frame);
        return;
    }
    int arg = 0;
    if (TakeFault(Fault::ReplyEot)) {
        m_state = State::DevEnd;
        Out(EOT);
        return;
    }
    if (TakeFault(Fault::ReplySilence)) return;
    if (TakeFault(Fault::ReplyGarbage, &arg)) {
        // Garbage instead of the frame: the PC's NAK brings the frame.
        Out(Bytes(static_cast<size_t>(arg > 0 ? arg : 1), static_cast<uint8_t>('#')));
        return;
    }
    if (TakeFault(Fault::ReplyStray, &arg)) {
        // Noise on the line just before the frame, which is on its way.
        Out(0xFF);
        Out(frame, arg);
        return;
    }
    // The faults from here on combine: tabs come first, then one checksum change, then the cut and
    // the delay.
    if (TakeFault(Fault::ReplyTabs, &arg)) Out(Bytes(static_cast<size_t>(arg), TAB));
    if (TakeFault(Fault::ReplyBadChecksum)) {
        frame.back() = frame.back() == '0' ? '1' : '0';
    } else if (TakeFault(Fault::ReplyLowerCase)) {
        // Only the four checksum digits are lowered.
        for (size_t i = frame.size() - 4; i < frame.size(); ++i)
            if (frame[i] >= 'A' && frame[i] <= 'F') frame[i] = static_cast<uint8_t>(frame[i] - 'A' + 'a');
    }
    // The cut is clamped to the frame's size.
    if (TakeFault(Fault::ReplyShort, &arg)) frame.resize(frame.size() - std::min(frame.size(), static_cast<size_t>(arg)));
    int delay = 0;
    if (TakeFault(Fault::ReplyLate, &arg)) delay = arg;
    Out(frame, delay);
}

// ---------------------------------------------------------------- requests

std::vector<std::string> TangoDevice::GoodsInRange(const std::string& from, const std::string& to) const {
    std::vector<std::string> out;
    // Keys are compared as the request sent them, without CodeField. With left blank padding, a
    // shorter numeric code sorts first: "...12" is below "..123" because a blank sorts below '1'.
    for (const auto& [key, e] : m_goods)
        if (key >= from && key <= to) out.push_back(GoodsReply(key));
    return out;
}

std::string TangoDevice::GoodsReply(const std::string& key) const {
    // at() requires the key to be held; every caller passes a key from m_goods or one just checked
    // with count.
    const GoodsEntry& e = m_goods.at(key);
    std::string rec = e.record;
    // The register's number fills the "00000" slot at 18..22.
    rec.replace(18, 5, Digits(e.number, 5));
    return "I#000" + rec;
}

void TangoDevice::SetNumberStyle(NumberStyle style) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_numbers = style;
}

// For 42 in 5 places: Digits gives "00042", Blanks "   42" and Signed "+0042". A Blanks value too
// wide keeps its leftmost digits.
std::string TangoDevice::Styled(uint64_t v, int width) const {
    switch (m_numbers) {
    case NumberStyle::Blanks: return PadLeft(std::to_string(v), static_cast<size_t>(width), ' ');
    case NumberStyle::Signed: return "+" + Digits(v, width - 1);
    default: return Digits(v, width);
    }
}

std::string TangoDevice::ReportLine(char report, const Sale& s) const {
    std::string r(1, report);
    r += CodeField(s.code);
    r += Digits(s.plu, 5);
    r += PadRight(s.name, 40);
    r += Styled(s.quantity, 14);
    r += Styled(s.value, 14);
    // A line is 92 characters; report 'd' adds 25 blanks for 117.
    if (report == 'd') r += std::string(25, ' ');
    return r;
}

std::string TangoDevice::PositionRecord(const Sale& s) const {
    std::string r = Digits(s.position, 6);
    r += Digits(s.plu, 5);
    r += CodeField(s.code);
    r += PadRight(s.name, 20);
    r += Styled(s.quantity, 11);
    r += Styled(s.value, 10);
    // A position line is 70 characters, and 119 when it carries a text.
    if (!s.text.empty()) r += PadRight(s.text, 32) + std::string(17, ' ');
    return r;
}

void TangoDevice::HandleRequest(const std::string& body) {
    m_request.clear();
    m_replies.clear();
    // Completes the request at once, so the PC's EOT brings these replies.
    auto done = [&](std::vector<std::string> replies) {
        m_replies = std::move(replies);
        m_complete = true;
        Out(ACK);
    };
    // The request is kept and only acknowledged; the next frame is taken by HandleRecord.
    auto awaitRecord = [&] {
        m_request = body;
        Out(ACK);
    };
    if (body.empty()) return Refuse(102);
    const char code = body[0];
    // A plain request is 38 characters: code, sub and two 18-character keys at 2 and 20. A table
    // request is 41: code, '#', a 2-character table id, sub at 4 and keys at 5 and 23.
    const bool table = body.size() == 41 && body[1] == '#';
    if (!table && body.size() != 38) return Refuse(102);
    const char sub = table ? body[4] : body[1];
    const std::string key1 = table ? body.substr(5, kKey) : body.substr(2, kKey);
    const std::string key2 = table ? body.substr(23, kKey) : body.substr(20, kKey);
    const std::string tableId = table ? body.substr(2, 2) : std::string();

    switch (code) {
    // Codes that ignore their keys still need one of the two lengths.
    case 'M': return done({"M" + m_status});
    case 'e': return done({"e" + m_more[0] + m_more[1] + m_more[2]});
    case '0': {
        std::string r = "0";
        for (const std::string& t : m_tax) r += PadRight(t, 4);
        return done({r});
    }
    case 'H': {
        if (sub == '1') return awaitRecord();
        std::vector<std::string> out;
        // Department keys are read as numbers, so blanks and signs in them are ignored.
        const uint64_t from = Number(key1), to = Number(key2);
        for (const auto& [n, rec] : m_depts)
            if (n >= from && n <= to) out.push_back(rec);
        return done(out);
    }
    case 'I':
        if (table && tableId == "00" && sub == '0') {
            std::string other;
            // The OtherGoods fault is looked for only on a one-code read and is consumed even when
            // its code is not held, in which case the normal read follows.
            if (key1 == key2 && TakeFault(Fault::OtherGoods, nullptr, &other) && m_goods.count(CodeField(other)))
                return done({GoodsReply(CodeField(other))});
            return done(GoodsInRange(key1, key2));
        }
        if (table && tableId == "01" && sub == '0') {
            std::vector<std::string> out;
            const uint64_t from = Number(key1), to = Number(key2);
            for (const auto& [n, rec] : m_units)
                if (n >= from && n <= to) out.push_back(Styled(n, 2) + rec.substr(2));
            return done(out);
        }
        if (table && tableId == "01" && sub == '1') return awaitRecord();
        // A plain 'I' sub '1' deletes the goods record named by the key once its record frame
        // arrives.
        if (!table && sub == '1') return awaitRecord();
        return Refuse(102);
    case 'h':
        if (!table && sub == '1') return awaitRecord();
        return Refuse(102);
    case 'd':
    case 'U': {
        if (sub != '0' && sub != '2') return Refuse(102);
        std::vector<std::string> out;
        for (const Sale& s : m_sales) {
            const std::string field = CodeField(s.code);
            // Sales are matched on the blank-padded code, as the keys are sent.
            if (field >= key1 && field <= key2) out.push_back(ReportLine(code, s));
        }
        // Clearing: the second report is read first, the PLU report clears.
        if (sub == '2' && code == 'd') m_sales.clear();
        return done(out);
    }
    case 'O': {
        std::vector<std::string> out;
        // Every position is sent; the keys are not used.
        for (const Sale& s : m_positions) out.push_back(PositionRecord(s));
        return done(out);
    }
    default: return Refuse(102);
    }
}

// The short record is 75 characters: code 18, name 18, price 10, tax letter, digit, five flag
// characters, two 2-digit numbers and the second code 18.
std::string TangoDevice::FromShortRecord(const std::string& r) const {
    // The Tango register's goods write: code, name (18), price, tax letter,
    // digit, five flag bytes, two 2-digit numbers, second code.
    GoodsFields f;
    f.code = r.substr(0, 18);
    f.name = r.substr(18, 18);
    f.price = Number(r.substr(36, 10));
    f.tax = r[46];
    f.digit = r[47] - '0';
    const std::string bits = r.substr(48, 5);
    uint16_t flags = 0;
    // Each '1' sets one bit, from 0x10 for the first character down to 0x01 for the fifth; "10001"
    // gives 0x11.
    if (bits[0] == '1') flags |= 0x10;
    if (bits[1] == '1') flags |= 0x08;
    if (bits[2] == '1') flags |= 0x04;
    if (bits[3] == '1') flags |= 0x02;
    if (bits[4] == '1') flags |= 0x01;
    f.flags = flags;
    f.dept = static_cast<int>(Number(r.substr(53, 2)));
    f.number2 = static_cast<int>(Number(r.substr(55, 2)));
    f.code2 = r.substr(57, 18);
    // The short form carries no unit, so it is set to 1.
    f.unit = 1;
    return MakeGoodsRecord(f);
}

void TangoDevice::HandleRecord(const std::string& body) {
    const std::string request = m_request;
    // The pending request is cleared first, so each request takes one record; a refused record
    // needs a new request.
    m_request.clear();
    const char code = request[0];
    const bool table = request[1] == '#';
    const std::string key = table ? request.substr(5, kKey) : request.substr(2, kKey);
    auto accept = [&] {
        m_replies.clear();
        m_complete = true;
        Out(ACK);
    };
    switch (code) {
    case 'H':
        // The length is checked before the tax letter: a wrong length gives 103 and a 39-character
        // record without a tax letter at 32 gives 9.
        if (body.size() != 39 || !IsTaxLetter(body[32])) return Refuse(body.size() != 39 ? 103 : 9);
        m_depts[static_cast<uint32_t>(Number(body.substr(2, 2)))] = body;
        return accept();
    case 'h': {
        std::string rec;
        if (body.size() == 126) rec = body;
        else if (body.size() == 75) rec = FromShortRecord(body);
        else return Refuse(103);
        if (!IsTaxLetter(rec[73])) return Refuse(9);
        // The code in the record must equal the request key exactly. A short record's code has
        // passed through CodeField, so it matches only a key sent already trimmed and
        // blank-padded.
        if (rec.substr(0, kKey) != key) return Refuse(8);
        GoodsEntry& e = m_goods[key];
        if (e.number == 0) e.number = m_nextNumber++;
        e.record = rec;
        return accept();
    }
    case 'I':
        if (table) {
            if (body.size() != 18 || body.substr(0, 2) != "I#") return Refuse(103);
            // The unit record is "I#", the 2-digit number and a 14-character name; it is stored
            // from the number on, in PutUnit's form.
            m_units[static_cast<uint32_t>(Number(body.substr(2, 2)))] = body.substr(2);
            return accept();
        }
        // A delete still needs a full 126-character record, though its content is not read; an
        // unknown key gives 8.
        if (body.size() != 126) return Refuse(103);
        if (m_goods.erase(key) == 0) return Refuse(8);
        return accept();
    default: return Refuse(102);
    }
}

}  // namespace orv::test
