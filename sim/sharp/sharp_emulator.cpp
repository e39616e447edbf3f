/*
 * Emulates a Sharp register on a serial line, driven byte by byte from OnReceive under one mutex.
 * A selection of three EOTs, six machine digits and ENQ moves it from Idle to AwaitJob; a job
 * block then leads either to Receiving, where a header and data records are gathered and committed
 * to the file on the host's EOT, or to AwaitEot, after which StartReply queues ENQ, numbered
 * blocks and a closing EOT in m_out and sends them one per host ACK. Most answers go through Out,
 * which applies the reply delay and the silence fault, and the fault settings spoil, refuse or cut
 * off chosen blocks.
 */
#include "sim/sharp/sharp_emulator.h"

#include <cstdio>

#include "sim/sim_text.h"

namespace orv::test {

namespace {
constexpr uint8_t kStx = 0x02, kEot = 0x04, kEnq = 0x05, kAck = 0x06, kNak = 0x15, kCr = 0x0D;

// Accepts both cases of hexadecimal letters; -1 marks anything else, which callers treat as a bad
// digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The number in s[pos, pos + len) in the base; -1 when it is not one.
int64_t Num(const std::string& s, size_t pos, size_t len, int base) {
    // Digits are checked against the base, so Num("1F", 0, 2, 16) gives 31 but the same text in
    // base 10 gives -1.
    if (pos + len > s.size() || len == 0) return -1;
    int64_t v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        const int d = HexValue(s[i]);
        if (d < 0 || d >= base) return -1;
        v = v * base + d;
    }
    return v;
}

std::string Fmt(const char* format, unsigned long long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// A whole-file key: a letter and zeros.
bool WholeFile(const std::string& key) {
    // "A" and "P000" are whole-file keys; "P001" or a key starting with a lowercase letter is not.
    if (key.empty() || key[0] < 'A' || key[0] > 'Z') return false;
    return key.find_first_not_of('0', 1) == std::string::npos;
}

// Cuts text to width or pads it on the right with '0': Fit("12", 6) gives "120000".
std::string Fit(const std::string& text, size_t width) {
    std::string r = text.substr(0, width);
    r.resize(width, '0');
    return r;
}
}  // namespace

SharpEmulator::SharpEmulator(int port, const SharpTraits& traits, int machine)
    : EmulatorBase(port), m_traits(traits), m_machine(machine) {}

// The two's complement of the byte sum, so body and checksum add to zero mod 256: for body "0A"
// the sum is 113 and the checksum 143 (8F).
uint8_t SharpEmulator::Checksum(const std::string& text) {
    unsigned sum = 0;
    for (unsigned char c : text) sum += c;
    return static_cast<uint8_t>((256u - sum % 256u) % 256u);
}

// STX, the block number's last digit, the data, the checksum of digit and data in two hex digits,
// CR; Block(12, ...) is numbered '2'.
Bytes SharpEmulator::Block(int number, const std::string& data) {
    const std::string body = std::string(1, static_cast<char>('0' + number % 10)) + data;
    Bytes b{kStx};
    b.insert(b.end(), body.begin(), body.end());
    const std::string cs = Fmt("%02X", Checksum(body));
    b.insert(b.end(), cs.begin(), cs.end());
    b.push_back(kCr);
    return b;
}

// ---- state ----

void SharpEmulator::SetMachine(int machine) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_machine = machine;
}
void SharpEmulator::SetFile(uint32_t file, const SharpEmuFile& contents) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_files[file] = contents;
}
SharpEmuFile SharpEmulator::File(uint32_t file) const {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    auto it = m_files.find(file);
    return it == m_files.end() ? SharpEmuFile{} : it->second;
}
void SharpEmulator::SetSales(uint32_t file, int keyBytes, const std::vector<SharpEmuSale>& sales) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_sales[file] = {keyBytes, sales};
}
std::vector<SharpEmuSale> SharpEmulator::Sales(uint32_t file) const {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    auto it = m_sales.find(file);
    return it == m_sales.end() ? std::vector<SharpEmuSale>{} : it->second.second;
}
void SharpEmulator::SetVatGroups(const std::string& groups) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_vat = groups;
}
int SharpEmulator::ResultCode() const {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    return m_result;
}
void SharpEmulator::SetResultCode(int code) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_result = code;
}
std::vector<std::string> SharpEmulator::HostBlocks() const {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    return m_blocks;
}
std::vector<std::string> SharpEmulator::JobCodes() const {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    return m_jobs;
}
int SharpEmulator::NaksSent() const {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    return m_naks;
}
int SharpEmulator::Selections() const {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    return m_selections;
}
void SharpEmulator::SetRecordBlocks(bool on) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_record = on;
}
// The base class's received and sent logs are cleared after the lock is released.
void SharpEmulator::ClearLog() {
    {
        std::lock_guard<std::mutex> lk(m_stateMutex);
        m_blocks.clear();
        m_jobs.clear();
        m_naks = 0;
        m_selections = 0;
    }
    ClearReceived();
    ClearSent();
}

// ---- faults ----

void SharpEmulator::NakHostBlocks(int count) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_nakNext = count;
}
// Restarts the data-block count, so nth counts data blocks of later writes from this call.
void SharpEmulator::EotOnDataBlock(int nth, int result) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_eotData = nth;
    m_eotDataResult = result;
    m_dataBlocks = 0;
}
void SharpEmulator::SpoilReplyBlock(int nth, BlockFault fault, int copies) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    std::erase_if(m_spoils, [](const Spoil& s) { return s.copies <= 0; });
    // Used-up spoils are dropped first; the reply-block count restarts only when no other
    // reply-block fault is pending, so faults armed together count the same blocks.
    if (m_spoils.empty() && m_eotReply == 0) m_replyBlocks = 0;
    m_spoils.push_back({nth, fault, copies});
}
void SharpEmulator::EotForReplyBlock(int nth, int result) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    std::erase_if(m_spoils, [](const Spoil& s) { return s.copies <= 0; });
    if (m_spoils.empty() && m_eotReply == 0) m_replyBlocks = 0;
    m_eotReply = nth;
    m_eotReplyResult = result;
}
void SharpEmulator::SetSelectAnswer(int byte) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_selectAnswer = byte;
}
// Each heard selection toggles m_selectionHeard: the first, third and so on go unanswered, the
// second, fourth and so on get the reply.
void SharpEmulator::AnswerSecondSelections(bool on) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_secondSelections = on;
    m_selectionHeard = false;
}
void SharpEmulator::EndlessEmptyBlocks(bool on) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_endlessEmpty = on;
}
void SharpEmulator::AnswerWithAnotherRecord(bool on) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_anotherRecord = on;
}
void SharpEmulator::SetReplyDelay(int ms) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_delayMs = ms;
}

// Answers are counted only from this call; FallSilentAt(3) lets two answers out and drops the
// third and every one after it, and 0 turns the fault off.
void SharpEmulator::FallSilentAt(int nth) {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_silentAt = nth;
    m_answers = 0;
}

// ---- receiving ----

void SharpEmulator::Out(const Bytes& bytes) {
    // Every caller runs inside OnReceive, which holds m_stateMutex, so the counter and delay are
    // read under the lock.
    if (m_silentAt > 0 && ++m_answers >= m_silentAt) return;   // fallen silent
    if (m_delayMs > 0)
        SendAfter(m_delayMs, bytes);
    else
        Send(bytes);
}

void SharpEmulator::OnReceive(const uint8_t* data, size_t n) {
    // The whole chunk is parsed under one lock, so setters from the test thread take effect
    // between chunks, not inside one.
    std::lock_guard<std::mutex> lk(m_stateMutex);
    for (size_t i = 0; i < n; ++i) OnByte(data[i]);
}

void SharpEmulator::OnByte(uint8_t b) {
    if (m_inBlock) {
        m_block.push_back(b);
        if (b == kCr) {
            m_inBlock = false;
            OnBlock(m_block);
        } else if (m_block.size() > 1100) {
            m_inBlock = false;   // no CR: noise
        }
        return;
    }
    switch (m_state) {
    case State::Replying:
        if (b == kAck) {
            SendNext();
        } else if (b == kNak) {
            // m_sends counts the first send too, so a block goes out at most three times before a
            // further NAK abandons the reply.
            if (m_sends < 3)
                SendItem(false);
            else
                m_state = State::Idle;   // the host keeps refusing: give up
        } else if (b == kEot) {
            // The EOT opens a new selection window so the host's three-EOT selection can follow
            // directly.
            m_state = State::Idle;       // the host starts anew
            m_selection.assign(1, kEot);
        }
        return;
    case State::AwaitEot:
        if (b == kEot) StartReply();
        return;
    case State::AwaitJob:
    case State::Receiving:
        if (b == kStx) {
            m_inBlock = true;
            m_block.assign(1, kStx);
            return;
        }
        if (b == kEot) {
            // An EOT after a write commits it; an EOT while awaiting the job cancels the selection
            // and counts as the first byte of a new one.
            const bool writing = m_state == State::Receiving;
            if (writing) Commit();
            m_state = State::Idle;
            m_selection.clear();
            if (!writing) m_selection.push_back(kEot);   // a new selection begins
        }
        return;
    case State::Idle: break;
    }
    // Idle bytes slide through a ten-byte window; only a window of three EOTs, six digits and a
    // closing ENQ is a selection.
    m_selection.push_back(b);
    if (m_selection.size() > 10) m_selection.erase(m_selection.begin());
    if (b != kEnq || m_selection.size() != 10) return;
    if (m_selection[0] != kEot || m_selection[1] != kEot || m_selection[2] != kEot) return;
    const std::string digits(m_selection.begin() + 3, m_selection.begin() + 9);
    // A negative machine number compares as 000000; one of more than six digits is compared by its
    // first six.
    const std::string mine = Fmt("%06llu", static_cast<unsigned long long>(m_machine < 0 ? 0 : m_machine));
    m_selection.clear();
    if (digits != mine.substr(0, 6)) return;   // not this register
    if (m_secondSelections) {
        m_selectionHeard = !m_selectionHeard;
        if (m_selectionHeard) return;   // asleep: only the host's next try wakes it
    }
    ++m_selections;
    // A negative m_selectAnswer means the normal ACK; otherwise the configured byte answers the
    // selection.
    Out(Bytes{static_cast<uint8_t>(m_selectAnswer < 0 ? kAck : m_selectAnswer)});
    m_state = State::AwaitJob;
    m_expect = 0;
}

void SharpEmulator::OnBlock(const Bytes& block) {
    const size_t n = block.size();
    bool good = n >= 5 && block[n - 1] == kCr;
    std::string body;
    if (good) {
        // The body is the number digit and data, between STX and the two checksum digits.
        body.assign(block.begin() + 1, block.end() - 3);
        const int hi = HexValue(static_cast<char>(block[n - 3])), lo = HexValue(static_cast<char>(block[n - 2]));
        // The number digit must match m_expect, so a repeated or skipped block is refused with NAK
        // and m_expect stays put.
        good = hi >= 0 && lo >= 0 && hi * 16 + lo == Checksum(body) && body[0] == '0' + m_expect;
    }
    // Forced NAKs use up one count per block even when the block was good.
    if (m_nakNext > 0) {
        --m_nakNext;
        good = false;
    }
    if (!good) {
        ++m_naks;
        Out(Bytes{kNak});
        return;
    }
    const std::string data = body.substr(1);
    if (m_record) m_blocks.push_back(data);
    if (m_state == State::AwaitJob)
        OnJob(data);
    else
        OnWriteBlock(data);
}

void SharpEmulator::OnJob(const std::string& data) {
    if (m_record) m_jobs.push_back(data);
    // The job code is the five characters between slashes at positions 0 and 6, and the arguments
    // follow position 7, split on '/'; any other form leaves m_job empty, which StartReply later
    // answers with 401.
    m_job = data.size() >= 7 && data[0] == '/' && data[6] == '/' ? data.substr(1, 5) : std::string();
    m_args = data.size() > 7 ? Split(data.substr(7), '/') : std::vector<std::string>{};
    Out(Bytes{kAck});
    // Only the two write jobs take data blocks, starting with the header numbered 1; every other
    // job is answered after the host's EOT.
    if (m_job == "10-00" || m_job == "10-02") {
        m_state = State::Receiving;
        m_expect = 1;
        m_header.clear();
        m_pending.clear();
        m_complete = false;
    } else {
        m_state = State::AwaitEot;
    }
}

void SharpEmulator::OnWriteBlock(const std::string& data) {
    if (m_expect == 1 && m_header.empty()) {
        // The header as the host writes it: all hexadecimal.
        const size_t width = 26 + 2 * static_cast<size_t>(m_traits.headerFields);
        std::vector<uint32_t> h;
        // The seven fixed fields sit at the offsets below, two characters at 14..15 are not read,
        // and then come headerFields two-digit field lengths from 26.
        bool ok = data.size() == width && data.compare(0, 6, "/HDR1/") == 0;
        const size_t pos[7][2] = {{6, 2}, {8, 2}, {10, 4}, {16, 4}, {20, 2}, {22, 2}, {24, 2}};
        for (int i = 0; ok && i < 7; ++i) {
            const int64_t v = Num(data, pos[i][0], pos[i][1], 16);
            ok = v >= 0;
            h.push_back(static_cast<uint32_t>(v));
        }
        for (int i = 0; ok && i < m_traits.headerFields; ++i) {
            const int64_t v = Num(data, 26 + 2 * static_cast<size_t>(i), 2, 16);
            ok = v >= 0;
            h.push_back(static_cast<uint32_t>(v));
        }
        if (!ok) {
            // The register refuses the file: EOT with its result.
            m_result = 104;
            m_state = State::Idle;
            if (m_record) m_blocks.pop_back();
            // Sent with Send rather than Out, so the refusal ignores the reply delay and the
            // silence fault.
            Send(Bytes{kEot});
            return;
        }
        m_header = h;
        m_expect = 2;
        Out(Bytes{kAck});   // after the header check, so a refused header is answered only once
        return;
    }
    // Data blocks are counted before the EOT fault check, so EotOnDataBlock(1, r) refuses the
    // first block after the header.
    ++m_dataBlocks;
    if (m_eotData > 0 && m_dataBlocks == m_eotData) {
        m_eotData = 0;
        m_result = m_eotDataResult;
        m_state = State::Idle;
        m_selection.clear();
        Out(Bytes{kEot});
        return;
    }
    // Characters 6..7 of a data block flag the last record with "01" and the record starts at 8;
    // shorter blocks are acknowledged but add nothing.
    if (data.size() >= 8) {
        m_pending.push_back(data.substr(8));
        if (data.compare(6, 2, "01") == 0) m_complete = true;
    }
    // After the header's 1, data blocks are numbered 2 to 9, then 0, 1 and round again.
    m_expect = (m_expect + 1) % 10;
    Out(Bytes{kAck});
}

void SharpEmulator::Commit() {
    if (!m_complete || m_header.size() < 7) return;   // a broken-off write changes nothing
    const uint32_t fileId = m_header[0];
    // Header field 0 is the file and field 6 the key size in bytes; each byte is two hex
    // characters in a record.
    const int keyChars = 2 * static_cast<int>(m_header[6]);
    SharpEmuFile& file = m_files[fileId];
    const size_t fields = static_cast<size_t>(m_traits.headerFields);
    // The stored lengths are reset only when the field count changes; zero-length fields below
    // keep their old length.
    if (file.lengths.size() != fields) file.lengths.assign(fields, 0);
    // A short record sets 105 for the whole write even though later records are still stored.
    m_result = 0;
    for (const std::string& record : m_pending) {
        size_t total = static_cast<size_t>(keyChars);
        for (size_t i = 0; i < fields; ++i) total += 2 * m_header[7 + i];
        // With keyBytes 3 and lengths {7, 0, 4} a record needs 6 + 14 + 8 = 28 characters: key at
        // 0, first field at 6, third at 20.
        if (record.size() < total) {
            m_result = 105;   // data packet size
            continue;
        }
        const std::string key = record.substr(0, static_cast<size_t>(keyChars));
        if (m_job == "10-02") {
            file.records.erase(key);
            continue;
        }
        file.keyBytes = static_cast<int>(m_header[6]);
        std::vector<std::string>& stored = file.records[key];
        stored.resize(fields);
        size_t pos = static_cast<size_t>(keyChars);
        for (size_t i = 0; i < fields; ++i) {
            const size_t len = 2 * m_header[7 + i];
            // A zero-length field leaves the stored value as it was (empty for a new record) and
            // takes no characters.
            if (len == 0) continue;
            stored[i] = record.substr(pos, len);
            file.lengths[i] = static_cast<int>(m_header[7 + i]);
            pos += len;
        }
    }
}

// ---- replying ----

std::string SharpEmulator::HeaderText(uint32_t h0, uint32_t h2, int keyBytes, const std::vector<int>& lengths) const {
    // h2..h6 in decimal, as the hosts read them.
    std::string t = "/HDR1/" + Fmt("%02X", h0) + "00" + Fmt("%05llu", h2) + "00000" + "01" + "01" +
                    Fmt("%02llu", static_cast<unsigned long long>(keyBytes));
    for (int i = 0; i < m_traits.headerFields; ++i)
        t += Fmt("%02X", i < static_cast<int>(lengths.size()) ? static_cast<unsigned>(lengths[static_cast<size_t>(i)]) : 0u);
    return t;
}

void SharpEmulator::EndWith(int result) {
    m_result = result;
    m_state = State::Idle;
    m_selection.clear();
    Out(Bytes{kEot});
}

void SharpEmulator::StartReply() {
    m_out.clear();
    m_clearAfterReply = false;
    m_endlessActive = false;
    const uint32_t file = m_args.empty() ? 0 : static_cast<uint32_t>(Num(m_args[0], 0, m_args[0].size(), 16));
    if (m_job == "99-00") {
        m_out.push_back({Bytes{kEnq}, false});
        m_out.push_back({Block(0, Fmt("%04llu", static_cast<unsigned long long>(m_result)) + std::string(36, '0')), true});
    } else if (m_job.compare(0, 3, "32-") == 0) {
        ClearSales(m_args.empty() ? std::string() : m_args[0], m_job == "32-31");
        m_result = 0;
        m_state = State::Idle;
        return;
    } else if (m_job == "20-00" && m_args.size() >= 2) {
        ReplyFile(file, m_args[1]);
        if (m_out.empty()) return;
    } else if ((m_job == "20-02" || m_job == "20-12") && !m_args.empty()) {
        ReplySales(file, m_job == "20-12");
        if (m_out.empty()) return;
    } else {
        EndWith(401);   // command error
        return;
    }
    // The closing EOT stays last in m_out; SendNext treats the last item as the end of the
    // transfer.
    m_out.push_back({Bytes{kEot}, false});
    m_state = State::Replying;
    SendNext();
}

void SharpEmulator::ReplyFile(uint32_t fileId, const std::string& key) {
    const bool whole = WholeFile(key);
    // The endless fault sends a header and then empty blocks without end instead of the file.
    if (m_endlessEmpty) {
        m_out.push_back({Bytes{kEnq}, false});
        m_out.push_back({Block(0, HeaderText(fileId, 0, 3, {7, 0, 4})), true});
        m_endlessActive = true;
        m_endlessNumber = 1;
        return;
    }
    if (fileId == kSharpVatFile) {
        std::vector<int> lengths{14};
        m_out.push_back({Bytes{kEnq}, false});
        m_out.push_back({Block(0, HeaderText(fileId, 0, 1, lengths)), true});
        m_out.push_back({Block(1, "00000101" + std::string("01") + m_vat), true});
        return;
    }
    auto it = m_files.find(fileId);
    // A missing or empty file ends with result 0 when the whole file was asked for, 404 when a
    // single key was.
    if (it == m_files.end() || it->second.records.empty()) {
        EndWith(whole ? 0 : 404);
        return;
    }
    const SharpEmuFile& file = it->second;
    std::vector<std::pair<std::string, const std::vector<std::string>*>> chosen;
    if (whole) {
        for (const auto& r : file.records) chosen.emplace_back(r.first, &r.second);
    } else {
        auto rec = file.records.find(key);
        if (rec == file.records.end()) {
            EndWith(404);
            return;
        }
        // With AnswerWithAnotherRecord the next key is sent instead, wrapping from the last to the
        // first; a single-record file is answered normally.
        if (m_anotherRecord && file.records.size() > 1) {
            ++rec;
            if (rec == file.records.end()) rec = file.records.begin();
        }
        chosen.emplace_back(rec->first, &rec->second);
    }
    m_out.push_back({Bytes{kEnq}, false});
    // The kSharpDeptFile header carries 1 in its decimal h2 field; every other file carries 0.
    m_out.push_back({Block(0, HeaderText(fileId, fileId == kSharpDeptFile ? 1 : 0, file.keyBytes, file.lengths)), true});
    int number = 1;
    for (size_t k = 0; k < chosen.size(); ++k) {
        // Each record is the key and every nonzero field, all passed through Fit, so a short
        // stored value is padded with '0'.
        std::string record = Fit(chosen[k].first, 2 * static_cast<size_t>(file.keyBytes));
        for (size_t i = 0; i < file.lengths.size(); ++i) {
            if (file.lengths[i] == 0) continue;
            const std::string& field = i < chosen[k].second->size() ? (*chosen[k].second)[i] : std::string();
            record += Fit(field, 2 * static_cast<size_t>(file.lengths[i]));
        }
        m_out.push_back({Block(number, std::string("000001") + (k + 1 == chosen.size() ? "01" : "00") + record), true});
        number = (number + 1) % 10;
    }
}

void SharpEmulator::ReplySales(uint32_t fileId, bool clear) {
    auto it = m_sales.find(fileId);
    if (it == m_sales.end() || it->second.second.empty()) {
        EndWith(0);
        return;
    }
    const int keyBytes = it->second.first;
    const auto& sales = it->second.second;
    m_out.push_back({Bytes{kEnq}, false});
    // Sales records have two four-byte fields, written as eight decimal digits each for quantity
    // and value.
    m_out.push_back({Block(0, HeaderText(fileId, 0, keyBytes, {4, 4})), true});
    int number = 1;
    for (size_t k = 0; k < sales.size(); ++k) {
        const std::string record = Fit(sales[k].key, 2 * static_cast<size_t>(keyBytes)) +
                                   Fmt("%08llu", sales[k].quantity) + Fmt("%08llu", sales[k].value);
        m_out.push_back({Block(number, std::string("000001") + (k + 1 == sales.size() ? "01" : "00") + record), true});
        number = (number + 1) % 10;
    }
    // The clearing waits for the closing EOT in SendNext, so a reply cut short leaves the sales in
    // place.
    m_clearAfterReply = clear;
    m_replyFile = fileId;
}

void SharpEmulator::ClearSales(const std::string& key, bool all) {
    // A key beginning "0109" clears kSharpPluFile's sales and "0120" kSharpEanFile's; job 32-31
    // clears every file.
    for (auto& s : m_sales) {
        const bool match = all || (key.compare(0, 4, "0109") == 0 && s.first == kSharpPluFile) ||
                           (key.compare(0, 4, "0120") == 0 && s.first == kSharpEanFile);
        if (match) s.second.second.clear();
    }
}

void SharpEmulator::SendNext() {
    if (m_out.empty()) {
        m_state = State::Idle;
        return;
    }
    // While the endless fault is active and only the EOT is left, a fresh empty block is built for
    // each ACK, so the EOT is never sent.
    if (m_endlessActive && m_out.size() == 1) {
        // Only the closing EOT is left, and it never comes.
        m_last = {Block(m_endlessNumber, "00000100"), true};
        m_endlessNumber = (m_endlessNumber + 1) % 10;
        SendItem(true);
        return;
    }
    // m_last keeps the item so a NAK can resend it through SendItem(false).
    m_last = m_out.front();
    m_out.pop_front();
    if (m_out.empty()) {
        // The closing EOT: the transfer is done.
        Out(m_last.bytes);
        m_state = State::Idle;
        m_selection.clear();
        if (m_clearAfterReply) m_sales[m_replyFile].second.clear();
        m_result = 0;
        return;
    }
    SendItem(true);
}

// first is true for a new item and resets the send count; resends after a NAK pass false.
void SharpEmulator::SendItem(bool first) {
    if (first) m_sends = 0;
    ++m_sends;
    if (!m_last.block) {
        Out(m_last.bytes);
        return;
    }
    // Only first sends advance m_replyBlocks, so resends carry the same block index for the spoil
    // and EOT faults.
    if (first) ++m_replyBlocks;
    if (first && m_eotReply > 0 && m_replyBlocks == m_eotReply) {
        m_eotReply = 0;
        m_out.clear();
        EndWith(m_eotReplyResult);
        return;
    }
    // Each send of block nth uses one copy: with copies 2 the first send and the first resend are
    // spoiled and the second resend is clean; with copies 3 or more the host never gets it intact.
    for (Spoil& s : m_spoils) {
        if (s.nth != m_replyBlocks || s.copies <= 0) continue;
        --s.copies;
        Bytes b = m_last.bytes;
        const size_t n = b.size();
        switch (s.fault) {
        // Adds one to the checksum modulo 256, so 8F becomes 90.
        case BlockFault::BadChecksum: {
            const std::string cs = Fmt("%02X", (HexValue(static_cast<char>(b[n - 3])) * 16 +
                                                HexValue(static_cast<char>(b[n - 2])) + 1) % 256);
            b[n - 3] = static_cast<uint8_t>(cs[0]);
            b[n - 2] = static_cast<uint8_t>(cs[1]);
            break;
        }
        // Rebuilt with the next number and a fresh checksum, so only the number is wrong.
        case BlockFault::WrongNumber: {
            const std::string data(b.begin() + 2, b.end() - 3);
            b = Block((b[1] - '0' + 1) % 10, data);
            break;
        }
        // Five bytes from Garbage go ahead of the block, with the protocol's control bytes handed
        // to it.
        case BlockFault::Noise: {
            Bytes noise = Garbage(5, {kStx, kEot, kEnq, kAck, kNak, kCr});
            noise.insert(noise.end(), b.begin(), b.end());
            b = noise;
            break;
        }
        // Half the block with no CR, so the host sees it unfinished.
        case BlockFault::Short: b.resize(n / 2); break;
        }
        Out(b);
        return;
    }
    Out(m_last.bytes);
}

}  // namespace orv::test
