/*
 * Emulates a Posnet cash register on 'P' frames: OnReceive splits each frame into a command, a
 * two-hex-digit sequence and data after a CR, and checks the checksum. Handle records the frame,
 * drops it if spoilt, and otherwise answers with the command's second letter upper-cased, the same
 * sequence and CR-ended fields from Answer. Answer reports status, VAT rates and record counts,
 * and walks the record map with "(k" and "(l", keeping the position in m_position across calls
 * under m_state. Changing the records or ",a" invalidates that position. Injected faults then
 * alter the sequence, data or framing, or whether and how the answer is sent.
 */
#include "sim/posnet/posnet_ecr_emulator.h"

#include <algorithm>
#include <cstdio>

namespace orv::test {

namespace {

constexpr char kCr = '\r';

// Accepts exactly two uppercase hex digits: "1F" gives 31, while "1f" or "1" give -1.
int HexValue(const std::string& s) {
    if (s.size() != 2) return -1;
    int v = 0;
    for (char c : s) {
        v *= 16;
        if (c >= '0' && c <= '9') v += c - '0';
        else if (c >= 'A' && c <= 'F') v += c - 'A' + 10;
        else return -1;
    }
    return v;
}

std::string Fields(const std::vector<std::string>& fields) {
    std::string r;
    // Every field is followed by CR, so {"0", "1", "0"} becomes "0" CR "1" CR "0" CR.
    for (const std::string& f : fields) r += f + kCr;
    return r;
}

}  // namespace

PosnetEcrEmulator::PosnetEcrEmulator(int port) : PosnetEmulator(port) {}

PosnetEcrEmulator::~PosnetEcrEmulator() { Stop(); }

Bytes PosnetEcrEmulator::Framed(const std::string& command, int sequence, const std::string& data) {
    return FrameBytes('P', command + Hex2(sequence) + kCr + data);
}

void PosnetEcrEmulator::SetRecord(uint32_t number, const PosnetEcrEmuRecord& record) {
    std::lock_guard<std::mutex> lk(m_state);
    m_records[number] = record;
    // Marking the position invalid makes the next "(l" restart at the first record instead of
    // moving on from an iterator into a changed map.
    m_positionValid = false;
}

void PosnetEcrEmulator::ClearRecords() {
    std::lock_guard<std::mutex> lk(m_state);
    m_records.clear();
    m_positionValid = false;
}

void PosnetEcrEmulator::SetMask(uint32_t mask) {
    std::lock_guard<std::mutex> lk(m_state);
    m_mask = mask;
}

std::optional<PosnetEcrEmuRecord> PosnetEcrEmulator::GetRecord(uint32_t number) const {
    std::lock_guard<std::mutex> lk(m_state);
    auto it = m_records.find(number);
    if (it == m_records.end()) return std::nullopt;
    return it->second;
}

void PosnetEcrEmulator::SetRecordFields(size_t n) {
    std::lock_guard<std::mutex> lk(m_state);
    m_recordFields = n;
}

void PosnetEcrEmulator::SetReportedCount(const std::string& text) {
    std::lock_guard<std::mutex> lk(m_state);
    m_reportedCount = text;
}

void PosnetEcrEmulator::SetRates(const std::vector<std::string>& sixRates, const std::string& lastIndex) {
    std::lock_guard<std::mutex> lk(m_state);
    m_rates = sixRates;
    // Pads with "0.00" or cuts the list so the "*a" answer always carries six rates.
    m_rates.resize(6, "0.00");
    m_lastRate = lastIndex;
}

std::vector<std::string> PosnetEcrEmulator::Commands() const {
    std::vector<std::string> out;
    for (const Frame& f : Frames()) out.push_back(f.command + Hex2(f.sequence));
    return out;
}

void PosnetEcrEmulator::OnReceive(const uint8_t* data, size_t n) {
    Bytes raw;
    while (NextFrame(data, n, 'P', raw)) {
        n = 0;
        Frame f;
        f.raw = raw;
        const std::string inner(f.raw.begin() + 2, f.raw.end() - 2);
        // inner is command (2), sequence (2), CR, data and checksum (2), so 7 bytes is the least
        // with empty data, and the CR must sit at index 4.
        if (inner.size() < 7 || inner[4] != kCr) {
            f.checksumOk = false;
        } else {
            const std::string body = inner.substr(0, inner.size() - 2);
            f.checksumOk = Hex2(Checksum(body)) == inner.substr(inner.size() - 2);
            f.command = body.substr(0, 2);
            // The sequence is -1 when its two characters are not uppercase hex.
            f.sequence = HexValue(body.substr(2, 2));
            f.data = body.substr(5);
        }
        Handle(f);
    }
}

std::string PosnetEcrEmulator::Answer(const Frame& frame) {
    std::lock_guard<std::mutex> lk(m_state);
    const std::string& c = frame.command;
    if (c == ",a") {
        m_positionValid = false;
        return Fields({"0", "1", "0"});
    }
    if (c == "*a") {
        std::vector<std::string> f = {"0", "1", "1"};
        // The "*a" answer has 20 fields: three status fields, ten zeros, the six rates and the
        // last rate index.
        for (int i = 0; i < 10; ++i) f.push_back("0");
        f.insert(f.end(), m_rates.begin(), m_rates.end());
        f.push_back(m_lastRate);
        return Fields(f);
    }
    if (c == "*b") {
        // A set reported count overrides the real number of records.
        const std::string count = m_reportedCount.empty() ? std::to_string(m_records.size()) : m_reportedCount;
        return Fields({"0", "1", count, "0", std::to_string(m_mask), "0", "0"});
    }
    if (c == "(k" || c == "(l") {
        // "(k" always restarts; "(l" moves on, or starts at the first record when the position is
        // invalid. At the end it stays there, so repeated "(l" keep answering 91.
        if (c == "(k" || !m_positionValid) {
            m_position = m_records.begin();
            m_positionValid = true;
        } else if (m_position != m_records.end()) {
            ++m_position;
        }
        if (m_position == m_records.end()) return Fields({"91"});
        const PosnetEcrEmuRecord& r = m_position->second;
        std::vector<std::string> f = {std::to_string(m_position->first), r.name, r.vat, r.barcode, r.price, r.flagA,
                                      r.flagB, r.dept, r.extra, r.value, r.quantity};
        // Only a limit of 1..10 cuts the 11 fields: 3 keeps number, name and VAT, while 0 keeps
        // all. The leading "0" status is added after the cut.
        if (m_recordFields > 0 && m_recordFields < f.size()) f.resize(m_recordFields);
        f.insert(f.begin(), "0");
        return Fields(f);
    }
    // Unknown commands get the single field 76.
    return Fields({"76"});
}

void PosnetEcrEmulator::Handle(const Frame& frame) {
    const int delay = Record(frame);
    // Returning before TakeInjection means a spoilt frame neither gets a reply nor uses up an
    // injection.
    if (!frame.checksumOk) return;   // a spoilt frame is not answered

    Injection inj;
    const bool injected = TakeInjection(frame.command, inj);
    if (injected && inj.fault == Fault::HangUp) {
        pty().CloseMaster();
        return;
    }
    // Answer runs even when a fault later suppresses the reply, so a silenced "(l" still advances
    // the walk.
    std::string data = Answer(frame);
    int sequence = frame.sequence;
    std::string reply = frame.command;
    // ",a" is answered as ",A" and "(k" as "(K"; a second character that is not lowercase stays as
    // it is.
    if (reply.size() == 2 && reply[1] >= 'a' && reply[1] <= 'z') reply[1] = static_cast<char>(reply[1] - 'a' + 'A');
    if (injected) {
        switch (inj.fault) {
        // Wraps at 256, so sequence 255 is answered as 0.
        case Fault::WrongSequence: sequence = (sequence + 1) % 256; break;
        case Fault::MissingCr: data = "0" + std::string(1, kCr); break;
        case Fault::Status: data = Fields({std::to_string(inj.arg)}); break;
        case Fault::Raw: data = inj.text; break;
        default: break;
        }
    }
    Bytes out = Framed(reply, sequence, data);
    if (injected && inj.fault == Fault::MissingCr) {
        // Reframed without the CR after the sequence, so the data "0" CR follows the sequence
        // digits directly.
        out = FrameBytes('P', reply + Hex2(sequence) + data);   // the data right after the sequence
    }
    // Flips bit 0 of the third byte from the end, the checksum's last character in a frame ending
    // checksum ESC '\'.
    if (injected && inj.fault == Fault::BadChecksum) out[out.size() - 3] ^= 0x01;
    if (injected && inj.fault == Fault::WrongLead) out[1] = 'R';
    if (injected && inj.fault == Fault::WrongEnd) out.back() = 'X';
    if (injected && inj.fault == Fault::NoClosingEsc) out.resize(out.size() - 2);
    auto send = [&](const Bytes& bytes) { SendAnswer(bytes, delay); };
    if (!injected) {
        send(out);
        return;
    }
    switch (inj.fault) {
    case Fault::Silence: return;
    case Fault::Late: SendAnswer(out, delay + inj.arg); return;
    case Fault::Twice: SendTwice(out, delay, inj.arg); return;
    // Garbage replaces the answer entirely with noise, 8 bytes when arg is not positive.
    case Fault::Garbage: send(Garbage(static_cast<size_t>(inj.arg > 0 ? inj.arg : 8), {kEsc})); return;
    case Fault::Split: SendSplit(out, delay, inj.arg); return;
    default: send(out); return;
    }
}

}  // namespace orv::test
