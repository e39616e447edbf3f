/*
 * Emulates a Medesa scale on top of EmulatorBase. OnReceive gathers bytes up to a 0x7D end marker,
 * finds the opening 7C 7C and unescapes the body, dropping its checksum without checking it. It
 * then echoes the request frame and follows it with an answer. Answer records each payload and
 * serves VAT, department and PLU reads and writes from maps guarded by m_state. Test hooks on the
 * same mutex queue per-frame faults, stale answers and delays for the echo and the answer;
 * OnReceive consumes them frame by frame.
 */
#include "sim/medesa/medesa_emulator.h"

namespace orv::test {

namespace {

// Bytes 0x7C to 0x7F become 0x7E followed by their offset from 0x7C, so markers never appear
// inside a body. For example, 0x7D becomes 7E 01.
Bytes Escape(const Bytes& in) {
    Bytes out;
    for (uint8_t b : in) {
        if (b >= 0x7C && b <= 0x7F) {
            out.push_back(0x7E);
            out.push_back(static_cast<uint8_t>(b - 0x7C));
        } else {
            out.push_back(b);
        }
    }
    return out;
}

// Reverses Escape: 7E followed by 00, 01 or 03 gives 7C, 7D or 7F, and any other follower gives
// 7E. A lone 7E at the end is dropped.
Bytes Unescape(const Bytes& in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != 0x7E) {
            out.push_back(in[i]);
        } else if (i + 1 < in.size()) {
            const uint8_t n = in[++i];
            out.push_back(n == 0 ? 0x7C : n == 1 ? 0x7D : n == 3 ? 0x7F : 0x7E);
        }
    }
    return out;
}

// Packs the last two decimal digits into one byte. For example, 23 gives 0x23, and 123 also gives
// 0x23.
uint8_t Bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

}  // namespace

// The default VAT rates are in hundredths of a percent: 23%, 8%, 5% and 0%.
MedesaEmulator::MedesaEmulator(int port, uint8_t address) : EmulatorBase(port), m_address(address) {
    m_vat = {2300, 800, 500, 0};
}

MedesaEmulator::~MedesaEmulator() { Stop(); }

void MedesaEmulator::SetVatRate(int index, uint16_t hundredths) {
    std::lock_guard<std::mutex> lock(m_state);
    // at() throws std::out_of_range for an index outside the table instead of writing past it.
    m_vat.at(static_cast<size_t>(index)) = hundredths;
}

void MedesaEmulator::SetDept(uint32_t number, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_state);
    m_dept[number] = name;
}

std::string MedesaEmulator::Dept(uint32_t number) const {
    std::lock_guard<std::mutex> lock(m_state);
    auto it = m_dept.find(number);
    return it == m_dept.end() ? std::string() : it->second;
}

MedesaEmulator::Block MedesaEmulator::PluBlock(uint32_t plu, int block) const {
    std::lock_guard<std::mutex> lock(m_state);
    auto it = m_plu.find({plu, block});
    return it == m_plu.end() ? Block() : it->second;
}

bool MedesaEmulator::HoldsPlu(uint32_t plu) const { return !PluBlock(plu, 0).empty(); }

size_t MedesaEmulator::WrittenBlocks() const {
    std::lock_guard<std::mutex> lock(m_state);
    return m_plu.size();
}

void MedesaEmulator::QueueMedesaFault(Fault fault, int times) {
    std::lock_guard<std::mutex> lock(m_state);
    for (int i = 0; i < times; ++i) m_faults.push_back(fault);
}

void MedesaEmulator::ClearMedesaFaults() {
    std::lock_guard<std::mutex> lock(m_state);
    m_faults.clear();
}

// Faults are consumed in FIFO order, one per received frame; an empty queue yields None.
MedesaEmulator::Fault MedesaEmulator::TakeFault() {
    std::lock_guard<std::mutex> lock(m_state);
    if (m_faults.empty()) return Fault::None;
    const Fault f = m_faults.front();
    m_faults.erase(m_faults.begin());
    return f;
}

std::vector<Bytes> MedesaEmulator::Payloads() const {
    std::lock_guard<std::mutex> lock(m_state);
    return m_payloads;
}

void MedesaEmulator::ClearPayloads() {
    std::lock_guard<std::mutex> lock(m_state);
    m_payloads.clear();
}

// A zero frame count turns the delays off. A negative count keeps them on, because OnReceive
// decrements only positive counts.
void MedesaEmulator::SetLateness(int echoMs, int answerMs, int frames) {
    std::lock_guard<std::mutex> lock(m_state);
    m_echoMs = echoMs;
    m_answerMs = answerMs;
    m_lateFrames = frames;
}

void MedesaEmulator::QueueStaleAnswer(const Bytes& payload) {
    std::lock_guard<std::mutex> lock(m_state);
    m_stale.push_back(payload);
}

Bytes MedesaEmulator::Frame(const Bytes& payload) { return FrameWithFlippedBit(payload, payload.size()); }

// The checksum comes from the unflipped payload, so a flipped bit makes the frame fail its check.
// The checksum brings the body's sum to 0 mod 256: a payload sum of 0x130 gives 0xD0. An index at
// or past the end, as Frame passes, flips nothing.
Bytes MedesaEmulator::FrameWithFlippedBit(const Bytes& payload, size_t index) {
    unsigned sum = 0;
    for (uint8_t b : payload) sum += b;
    Bytes body = payload;
    if (index < body.size()) body[index] ^= 0x01;
    body.push_back(static_cast<uint8_t>((256 - sum % 256) % 256));
    Bytes out = {0x7C, 0x7C};
    const Bytes esc = Escape(body);
    out.insert(out.end(), esc.begin(), esc.end());
    out.push_back(0x7D);
    return out;
}

// The answer header is the scale's address, 0, then request bytes 2 to 6. Payloads under 7 bytes
// return empty before being recorded. Frame still wraps an empty answer as a frame holding only a
// zero checksum.
Bytes MedesaEmulator::Answer(const Bytes& p) {
    if (p.size() < 7) return {};
    const uint16_t job = static_cast<uint16_t>(p[2] << 8 | p[3]);
    Bytes a = {m_address, 0x00, p[2], p[3], p[4], p[5], p[6]};
    std::lock_guard<std::mutex> lock(m_state);
    if (m_payloads.size() >= 10000) m_payloads.erase(m_payloads.begin());   // a long run in the simulator
    m_payloads.push_back(p);
    switch (job) {
    case 0x4B21: {
        // The VAT index is p[4]; any index of 4 or more gives 0. For example, 2300 is sent as 0x23
        // 0x00.
        const uint16_t v = p[4] < 4 ? m_vat[p[4]] : 0;
        a.push_back(Bcd(v / 100));
        a.push_back(Bcd(v % 100));
        return a;
    }
    case 0x4B02: {
        // The read pads or cuts the name to 24 bytes and adds a 0. It looks the department up
        // under p[4] itself.
        std::string name = m_dept.count(p[4]) ? m_dept[p[4]] : std::string();
        name.resize(24, ' ');
        a.insert(a.end(), name.begin(), name.end());
        a.push_back(0);
        return a;
    }
    // A write must be exactly 31 bytes. Its 24 name bytes, 7 to 30, are stored under p[4] + 1, and
    // 0xCC in byte 2 acknowledges it. Any other length falls through to the refusal.
    case 0x4C02:
        if (p.size() != 31) break;
        m_dept[p[4] + 1u] = std::string(p.begin() + 7, p.end());
        a[2] = 0xCC;
        return a;
    case 0x4C01:
        if (p.size() != 39) break;
        // The key is the little-endian PLU number p[4] + 256 * p[5] with block p[6]. The stored
        // block is bytes 4 to 38, key included.
        m_plu[{p[4] + 256u * p[5], p[6]}] = Block(p.begin() + 4, p.end());
        a[2] = 0xCC;
        return a;
    case 0x4B01: {
        auto it = m_plu.find({p[4] + 256u * p[5], p[6]});
        if (it == m_plu.end()) break;
        // Cutting to the first 4 header bytes makes the stored block, key first, follow the job
        // bytes directly. A missing block is refused.
        a.resize(4);
        a.insert(a.end(), it->second.begin(), it->second.end());
        return a;
    }
    default: return {};
    }
    a[2] = 0xEE;   // refused
    return a;
}

void MedesaEmulator::OnReceive(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        m_frame.push_back(data[i]);
        // The buffer keeps only the newest 600 bytes, so a line that never sends 0x7D cannot grow
        // it without bound.
        if (m_frame.size() > 600) m_frame.erase(m_frame.begin());
        if (data[i] != 0x7D) continue;
        Bytes frame;
        frame.swap(m_frame);
        // A silent emulator discards the frame before TakeFault, so queued faults wait for the
        // next frame it answers.
        if (Silent()) continue;
        // The frame starts at its "||".
        size_t start = 0;
        while (start + 1 < frame.size() && !(frame[start] == 0x7C && frame[start + 1] == 0x7C)) ++start;
        if (start + 1 >= frame.size()) continue;
        frame.erase(frame.begin(), frame.begin() + static_cast<long>(start));
        // The body lies between "||" and the final 7D. After unescaping, its last byte is the
        // checksum, which is removed unchecked.
        Bytes body = Unescape(Bytes(frame.begin() + 2, frame.end() - 1));
        if (!body.empty()) body.pop_back();
        const Fault fault = TakeFault();
        // NoEcho consumes its fault and sends nothing at all, neither echo nor answer.
        if (fault == Fault::NoEcho) continue;
        Bytes echo = frame;
        // SpoiltEcho drops the echo's start marker, while the answer is still built normally.
        if (fault == Fault::SpoiltEcho) echo.erase(echo.begin(), echo.begin() + 2);
        Bytes answer;
        switch (fault) {
        case Fault::Refuse: answer = Frame({m_address, 0x00, 0xEE, 0x01, 0, 0, 0}); break;
        case Fault::Unframed: answer = Bytes(12, 0x31); answer.back() = 0x7D; break;
        case Fault::ShortReply: answer = {0x7C, 0x7C, 1, 2, 3, 4, 5, 0x7D}; break;
        case Fault::Garbage: answer = EmulatorBase::Garbage(19, {0x7D}); answer.push_back(0x7D); break;
        case Fault::Silence: break;
        // FlipBit flips byte 7, the first byte after the header. A 7-byte answer, such as a write
        // acknowledgement, goes out unspoilt.
        case Fault::FlipBit: answer = FrameWithFlippedBit(Answer(body), 7); break;
        default: answer = Frame(Answer(body)); break;
        }
        Bytes stale;
        int echoMs = 0, answerMs = 0;
        {
            std::lock_guard<std::mutex> lock(m_state);
            if (m_lateFrames != 0) {
                echoMs = m_echoMs;
                answerMs = m_answerMs;
                if (m_lateFrames > 0) --m_lateFrames;
            }
            if (!m_stale.empty()) {
                stale.swap(m_stale.front());
                m_stale.erase(m_stale.begin());
            }
        }
        if (!stale.empty()) {
            // The stale payload also passes through Answer, so it is recorded and can change
            // state. Its frame goes before this answer in the same send.
            const Bytes old = Frame(Answer(stale));
            answer.insert(answer.begin(), old.begin(), old.end());
        }
        // Without delays, echo and answer form one Reply, so a base fault meets them together.
        // Equal delays send them together later. Otherwise an echo delay of 0 or less sends the
        // echo at once.
        if (echoMs == 0 && answerMs == 0) {
            echo.insert(echo.end(), answer.begin(), answer.end());
            Reply(echo);
        } else if (echoMs == answerMs) {
            echo.insert(echo.end(), answer.begin(), answer.end());
            SendAfter(echoMs, echo);
        } else {
            echoMs > 0 ? SendAfter(echoMs, echo) : Reply(echo);
            if (!answer.empty()) SendAfter(answerMs, answer);
        }
    }
}

}  // namespace orv::test
