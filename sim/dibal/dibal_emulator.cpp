/*
 * Emulates a Dibal scale for tests, taking 128-byte records in STX/ETX frames with an XOR check,
 * either plainly or addressed behind SOH, an address and "80". OnReceive parses m_buf under m_mu
 * and dispatches frames, polls, ENQ and the ACK/NAK of a read-back. HandleRecord scripts each
 * answer through NextAnswer, stores goods (X1) and texts (X2), tracks a bulk load between KB000201
 * and KB000203, and on KB000202 starts a read-back that SendReadRecord sends one record per ACK.
 * Scripted answers and record faults are consumed from queues that the test fills beforehand, and
 * every handler runs with m_mu held.
 */
#include "sim/dibal/dibal_emulator.h"

#include <chrono>
#include <cstdlib>

namespace orv::test {

namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, BEL = 0x07, NAK = 0x15;
constexpr size_t kRecord = 128;
// 1 + 128 + 2 = 131 bytes.
constexpr size_t kPlainLength = 1 + kRecord + 2;         // STX record ETX check
// 5 + 131 = 136 bytes.
constexpr size_t kAddressedLength = 5 + kPlainLength;    // SOH nn "80" + plain

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

DibalEmulator::DibalEmulator(int port, bool addressed, int address)
    : EmulatorBase(port), m_addressed(addressed), m_address(address) {}

DibalEmulator::~DibalEmulator() { Stop(); }

uint8_t DibalEmulator::Check(const std::string& bytes) {
    uint8_t x = 0;
    for (char c : bytes) x ^= static_cast<uint8_t>(c);
    return x;
}

// The check covers the payload and ETX but not STX; a 128-byte payload makes a 131-byte frame.
Bytes DibalEmulator::PlainFrame(const std::string& payload) {
    const std::string body = payload + static_cast<char>(ETX);
    Bytes f{STX};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(Check(body));
    return f;
}

// The kind key is a record kind such as "X1", a kind with a PLU such as "X1:000123", "poll" or
// "enq"; answers append to any queue already held.
void DibalEmulator::Script(const std::string& kind, const std::vector<Answer>& answers) {
    std::lock_guard<std::mutex> lk(m_mu);
    auto& q = m_scripts[kind];
    q.insert(q.end(), answers.begin(), answers.end());
}

void DibalEmulator::QueueRecordFaults(const std::vector<RecordFault>& faults) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_recordFaults.insert(m_recordFaults.end(), faults.begin(), faults.end());
}

std::vector<std::string> DibalEmulator::Frames() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_frames;
}

int DibalEmulator::BadFrames() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_badFrames;
}

int DibalEmulator::Polls() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_polls;
}

int DibalEmulator::Enquiries() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_enquiries;
}

void DibalEmulator::SetGoods(uint32_t plu, const std::string& x1) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_goods[plu] = x1;
}

std::map<uint32_t, std::string> DibalEmulator::Goods() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_goods;
}

std::map<uint32_t, std::string> DibalEmulator::Texts() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_texts;
}

void DibalEmulator::SetStoreAtEnd(bool on) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_storeAtEnd = on;
}

void DibalEmulator::SetNakAnswerDelay(int ms) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_nakDelayMs = ms;
}

void DibalEmulator::SetDeadLineTime(int ms) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_deadLineMs = ms;
}

void DibalEmulator::SetRefuseRepeat(bool on) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_refuseRepeat = on;
}

void DibalEmulator::SetReadNoise(const std::vector<int>& ms) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_readNoise = ms;
}

bool DibalEmulator::InBulk() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_bulk;
}

void DibalEmulator::SetRecording(bool on) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_recording = on;
}

// A PLU-specific queue is tried before the plain kind; with no PLU only the kind is tried. Empty
// or absent queues give Usual.
DibalEmulator::Answer DibalEmulator::NextAnswer(const std::string& kind, const std::string& plu) {
    for (const std::string& key : {kind + ":" + plu, kind}) {
        if (plu.empty() && key != kind) continue;
        auto it = m_scripts.find(key);
        if (it != m_scripts.end() && !it->second.empty()) {
            const Answer a = it->second.front();
            it->second.pop_front();
            return a;
        }
    }
    return Answer::Usual;
}

// WrongByte and TakenWrongByte send the same '?'; they differ only in HandleRecord counting the
// second as accepted.
void DibalEmulator::Answer_(Answer a, uint8_t usual) {
    switch (a) {
    case Answer::Usual: Send(Bytes{usual}); break;
    case Answer::Ack: Send(Bytes{ACK}); break;
    case Answer::Nak: Send(Bytes{NAK}); break;
    case Answer::Bel: Send(Bytes{BEL}); break;
    case Answer::Silence: break;
    case Answer::WrongByte: Send(Bytes{'?'}); break;
    case Answer::Garbage: Send(Garbage(8, Bytes{SOH, STX, ETX, EOT, ENQ, ACK, BEL, NAK})); break;
    case Answer::StrayFirst: Send(Bytes{'~', usual}); break;
    case Answer::TakenWrongByte: Send(Bytes{'?'}); break;
    }
}

// Called with m_mu held; sends without it being needed by Send.
void DibalEmulator::HandleRecord(const std::string& payload, bool addressed) {
    // Refused repeats are recorded too.
    if (m_recording) m_frames.push_back(payload);
    // The last addressed frame is NAKed again when it was already taken; a poll clears
    // m_linkFrame, so the same frame after a new poll is handled normally.
    if (addressed && m_refuseRepeat && m_linkTook && payload == m_linkFrame) {
        Send(Bytes{NAK});
        return;
    }
    const std::string kind = payload.substr(0, 8) == "KB000201" || payload.substr(0, 8) == "KB000202" ||
                                     payload.substr(0, 8) == "KB000203"
                                 ? payload.substr(0, 8)
                                 : payload.substr(0, 2);
    std::string plu;
    // Six PLU digits sit at offset 5 for X1 and 4 for X2; atoi later turns "000123" into 123.
    if (kind == "X1") plu = payload.substr(5, 6);
    if (kind == "X2") plu = payload.substr(4, 6);
    const Answer a = NextAnswer(kind, plu);
    const bool accepted =
        a == Answer::Usual || a == Answer::Ack || a == Answer::StrayFirst || a == Answer::TakenWrongByte;
    Answer_(a, ACK);
    // ENQ answers from this: ACK if the last addressed frame was accepted, NAK otherwise.
    if (addressed) {
        m_linkTook = accepted;
        m_linkFrame = payload;
    }
    if (!accepted) return;
    // A new bulk start discards goods and texts still held aside from an unfinished bulk.
    if (kind == "KB000201") {
        m_bulk = true;
        m_bulkGoods.clear();
        m_bulkTexts.clear();
    }
    if (kind == "KB000203") {
        m_bulk = false;
        for (const auto& g : m_bulkGoods) m_goods[g.first] = g.second;
        for (const auto& t : m_bulkTexts) m_texts[t.first] = t.second;
        m_bulkGoods.clear();
        m_bulkTexts.clear();
    }
    // Tested after KB000203 has ended the bulk, so records that follow the end go straight to
    // m_goods and m_texts.
    const bool aside = m_storeAtEnd && m_bulk;
    if (kind == "X1") (aside ? m_bulkGoods : m_goods)[static_cast<uint32_t>(std::atoi(plu.c_str()))] = payload;
    if (kind == "X2") (aside ? m_bulkTexts : m_texts)[static_cast<uint32_t>(std::atoi(plu.c_str()))] = payload;
    // The read-back snapshots m_goods in PLU order. Noise {5, 20} sends '#' at 5 and 20 ms and the
    // first record at 21 ms; with no noise, last is -1 and the record goes at once.
    if (kind == "KB000202") {
        m_reading.clear();
        for (const auto& g : m_goods) m_reading.push_back(g.second);
        m_readIndex = 0;
        m_readActive = true;
        int last = -1;
        for (int ms : m_readNoise) {
            SendAfter(ms, Bytes{'#'});
            last = ms > last ? ms : last;
        }
        m_readNoise.clear();
        m_firstRecordMs = NowMs() + last + 1;
        SendReadRecord(last + 1);
    }
}

// Takes one queued fault per record sent, so a NAK resend consumes the next fault.
void DibalEmulator::SendReadRecord(int delayMs) {
    if (m_readIndex >= m_reading.size()) {
        m_readActive = false;
        return;
    }
    RecordFault f = RecordFault::None;
    if (!m_recordFaults.empty()) {
        f = m_recordFaults.front();
        m_recordFaults.pop_front();
    }
    Bytes frame = PlainFrame(m_reading[m_readIndex]);
    const auto send = [&](const Bytes& bytes) {
        if (delayMs > 0)
            SendAfter(delayMs, bytes);
        else
            Send(bytes);
    };
    // Cleared on each send, so a lost ACK applies only to the record just sent.
    m_ackLost = false;
    switch (f) {
    case RecordFault::None: send(frame); break;
    case RecordFault::BadCheck:
        frame.back() = static_cast<uint8_t>(frame.back() + 1);
        send(frame);
        break;
    case RecordFault::MissingEtx:
        // Drops ETX and the check byte.
        frame.resize(frame.size() - 2);
        send(frame);
        break;
    case RecordFault::StrayByte: send(Bytes{'Z'}); break;
    case RecordFault::Garbage: send(Garbage(8, Bytes{STX, ETX})); break;
    // Ends the read-back without sending; later ACKs are ignored.
    case RecordFault::Silence: m_readActive = false; break;
    case RecordFault::AckLost:
        send(frame);
        m_ackLost = true;
        break;
    case RecordFault::DeadLine:
        DeadLine(delayMs, m_deadLineMs);
        send(frame);
        break;
    }
}

// An incomplete frame or poll stays in m_buf for the next call.
void DibalEmulator::OnReceive(const uint8_t* data, size_t n) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_buf.append(reinterpret_cast<const char*>(data), n);
    while (!m_buf.empty()) {
        const uint8_t b = static_cast<uint8_t>(m_buf[0]);
        if (b == STX || b == SOH) {
            const size_t need = b == STX ? kPlainLength : kAddressedLength;
            if (m_buf.size() < need) return;
            const std::string frame = m_buf.substr(0, need);
            m_buf.erase(0, need);
            const size_t head = b == STX ? 0 : 5;
            // A frame for another address, without "80" and STX, or sent to a scale in plain mode
            // is dropped unanswered and not counted as bad.
            if (b == SOH && (frame.substr(3, 2) != "80" || frame[5] != STX ||
                             std::atoi(frame.substr(1, 2).c_str()) != m_address || !m_addressed))
                continue;   // not for this scale: no answer
            const std::string body = frame.substr(head + 1, kRecord + 1);
            // A bad ETX or check is counted and NAKed, and the record is not handled.
            if (body.back() != static_cast<char>(ETX) ||
                Check(body) != static_cast<uint8_t>(frame[head + 1 + kRecord + 1])) {
                ++m_badFrames;
                Send(Bytes{NAK});
                continue;
            }
            HandleRecord(body.substr(0, kRecord), b == SOH);
        } else if (b == EOT) {
            if (m_buf.size() < 2) return;
            // EOT with a non-digit after it is consumed alone; EOT with digits waits for four
            // bytes.
            if (!IsDigit(m_buf[1])) {   // the end of a link
                m_buf.erase(0, 1);
                continue;
            }
            if (m_buf.size() < 4) return;
            const std::string poll = m_buf.substr(0, 4);
            m_buf.erase(0, 4);
            // Polls are ignored in plain mode and without a closing BEL.
            if (!m_addressed || poll[3] != static_cast<char>(BEL)) continue;
            // The scale answers polls carrying its address plus one: address 3 answers "04".
            if (std::atoi(poll.substr(1, 2).c_str()) == m_address + 1) {
                ++m_polls;
                m_linkTook = false;
                m_linkFrame.clear();
                Answer_(NextAnswer("poll", ""), BEL);
            }
        } else if (b == ENQ) {
            m_buf.erase(0, 1);
            ++m_enquiries;
            Answer_(NextAnswer("enq", ""), m_linkTook ? ACK : NAK);
        } else if (b == ACK || b == NAK) {
            m_buf.erase(0, 1);
            // ACK and NAK count only during a read-back, and not before the first record is due,
            // so replies to the noise bytes are ignored.
            if (!m_readActive || NowMs() < m_firstRecordMs) continue;
            if (b == ACK && m_ackLost) {   // lost on the line: the scale waits on
                m_ackLost = false;
                continue;
            }
            if (b == ACK) ++m_readIndex;
            // ACK moves to the next record at once; NAK resends the same one after m_nakDelayMs.
            SendReadRecord(b == NAK ? m_nakDelayMs : 0);
        } else {
            // Any other byte is skipped one at a time until a frame start is found.
            m_buf.erase(0, 1);
        }
    }
}

}  // namespace orv::test
