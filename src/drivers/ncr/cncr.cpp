/*
 * Drives a cash register over a serial port through framed exchanges. Each frame carries a length
 * byte, a sequence byte, a job byte, the data, STX, a check character and ETX; it is resent after
 * NAKs until ACKed, or received with NAKs asking for repeats. Reply texts from those frames are
 * split into a status, an optional block and counter, and data, and goods and department records
 * are built and parsed as ':'-separated texts. A job starts with PrepareTransfer (DLE, status
 * frame, status words, then WaitJobEnd), after which ProgramDept, ProgramPlu and ReadList send
 * their commands and walk the register's status replies. All methods share m_nError: most clear it
 * on entry, Fail keeps only the first code, -7 marks a break, and the serial object must be set
 * before any exchange.
 */
#include "drivers/ncr/cncr.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/common/english_errors.h"
#include "drivers/common/record_fields.h"
#include "util/cp1250.h"

namespace {

// A frame goes out at most five times; the fifth NAK in a row ends SendFrame as a bad reply.
constexpr int kWriteTries = 5;
// Attempts per ReceiveFrame; a spoilt frame on any attempt but the last is answered with NAK.
constexpr int kReceiveTries = 3;
constexpr int kByteSeconds = 10;       // one-byte and two-byte reads
constexpr int kFrameSeconds = 1;       // the rest of a frame, up to ETX
constexpr int kStatusPolls = 20;
constexpr double kStatusPollSeconds = 0.5;
constexpr double kFlushPause = 0.2;
// The length byte is the data length plus this base, so three data bytes go out as 0x32. A
// received length byte at or below it is refused, so a good frame carries at least one data byte.
constexpr uint8_t kLengthBase = 0x2F;
// The job byte is the job number plus this base, so job 0 goes out as 0x20; ReceiveFrame subtracts
// it to match the reply against the job asked for.
constexpr uint8_t kJobBase = 0x20;

// True only when at least one character follows `from` and every one of them is a decimal digit.
bool IsDigits(const CChrArr& s, int from = 0) {
    if (s.GetLength() <= from) return false;
    for (int i = from; i < s.GetLength(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// An empty text passes; the only caller hands it a fixed four-character slice.
bool IsHex(const CChrArr& s) {
    for (int i = 0; i < s.GetLength(); ++i)
        if (HexDigit(s[i]) < 0) return false;
    return true;
}

// Exact match: same length and same bytes, with no terminator needed in s.
bool Is(const CChrArr& s, const char* text) {
    const size_t n = std::strlen(text);
    return static_cast<size_t>(s.GetLength()) == n && std::memcmp(s.data(), text, n) == 0;
}

// The fields of a ':'-separated text (an empty text is one empty field).
std::vector<CChrArr> Fields(const CChrArr& text) {
    // For "a::b" the result is "a", "" and "b"; a trailing ':' yields a last empty field.
    std::vector<CChrArr> out;
    int start = 0;
    for (;;) {
        const int at = text.Find(':', start);
        if (at < 0) {
            out.push_back(text.Mid(start));
            return out;
        }
        out.push_back(text.Mid(start, at - start));
        start = at + 1;
    }
}

// A host text as a field of the register's records: control bytes and the
// field separator go out as blanks.
CChrArr FieldText(const char* text, size_t cap) { return ChrReplace(HostText(text, cap), ':', ' '); }

// Only trailing blanks go; leading blanks and other whitespace stay.
CChrArr TrimRight(const CChrArr& s) {
    int n = s.GetLength();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.Left(n);
}

// A signed decimal number: an optional '-', digits, and (when allowed) one
// '.' or ',' among them.
bool ParseNumber(const CChrArr& s, bool fraction, double& out) {
    std::string t = s.ToString();
    // The '-' is taken only at the front. "-12,5" with a fraction allowed becomes "-12.5" and
    // gives -12.5; "1.2.3", "-" and "." are refused, the last two for having no digit.
    size_t i = t.empty() || t[0] != '-' ? 0 : 1;
    int digits = 0, points = 0;
    for (size_t k = i; k < t.size(); ++k) {
        if (t[k] >= '0' && t[k] <= '9') {
            ++digits;
        } else if (fraction && (t[k] == '.' || t[k] == ',') && points == 0) {
            ++points;
            t[k] = '.';
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    out = TextToDouble(CChrArr(t));
    // A result that is not finite is refused.
    return std::isfinite(out);
}

}  // namespace

CNcr::CNcr() = default;
CNcr::~CNcr() = default;

// The driver's English texts come first; codes it has none for go to the base class.
std::string CNcr::GetErrorText(int code) {
    const char* text = EnglishErrorText(code);
    return text ? std::string(text) : CTelepathyECR::GetErrorText(code);
}

// Keeps the first code of a failed job, so a later failure leaves it as it is; since the frame
// methods set their own code first, Fail(NCR_ERR_BAD_REPLY) after them keeps the transport code.
// Returns 0 so callers can return it directly.
int CNcr::Fail(int code) {
    if (m_nError == 0) m_nError = code;
    return 0;
}

// A break overrides any code already set, unlike Fail.
bool CNcr::Broken() {
    if (m_pSerial && m_pSerial->IsAborted()) {
        m_nError = -7;
        return true;
    }
    return false;
}

// Needs m_pSerial set. A break during the delay, whether reported by Delay or seen afterwards,
// becomes -7 and is returned.
int CNcr::Pause(double seconds) {
    if (m_pSerial->Delay(seconds) == -7 || m_pSerial->IsAborted()) {
        m_nError = -7;
        return -7;
    }
    return 0;
}

// ---------------------------------------------------------- frame layer

uint8_t CNcr::CalcCheckChar(const CChrArr& bytes) {
    // XOR of every byte, cut to seven bits and lifted by 40, so the character lies in 40..167:
    // bytes that XOR to 0x85 give 0x05 + 40 = 45. Both BuildFrame and ReceiveFrame feed it EOT
    // through STX.
    uint8_t x = 0;
    for (int i = 0; i < bytes.GetLength(); ++i) x ^= bytes[i];
    return static_cast<uint8_t>((x & 0x7F) + 40);
}

// n data bytes make an n + 7 byte frame, which ReceiveFrame reads as two head bytes and n + 5
// more.
CChrArr CNcr::BuildFrame(int job, uint8_t sequence, const CChrArr& data) {
    CChrArr frame;
    frame += EOT;
    frame += static_cast<uint8_t>(data.GetLength() + kLengthBase);
    frame += sequence;
    frame += static_cast<uint8_t>(job + kJobBase);
    frame += data;
    frame += STX;
    frame += CalcCheckChar(frame);
    frame += ETX;
    return frame;
}

// Returns whatever arrived, possibly short. A short read sets m_nError to the port's negative
// code, or -5 when the port reports none.
CChrArr CNcr::ReadBytes(int n, int seconds) {
    CChrArr bytes = m_pSerial->Read(m_nPort, n, seconds);
    if (bytes.GetLength() < n) {
        const int err = m_pSerial->GetError(m_nPort);
        m_nError = err < 0 ? err : -5;
    }
    return bytes;
}

int CNcr::WriteByte(uint8_t byte) {
    CChrArr one;
    one += byte;
    return SendBytes(one);
}

// Returns 1 for ACK, 2 for NAK and 0 otherwise. A timeout leaves ReadBytes' code; any other byte
// is a bad reply.
int CNcr::ReadAck() {
    const CChrArr answer = ReadBytes(1, kByteSeconds);
    if (answer.IsEmpty()) return 0;
    if (IsAck(answer[0])) return 1;
    if (IsNak(answer[0])) return 2;
    m_nError = NCR_ERR_BAD_REPLY;
    // The register's own answer (its ACK, its reply) may follow the byte
    // that was taken for it: the next request waits for a quiet line.
    m_pSerial->MarkUnsettled(m_nPort);
    return 0;
}

// Clears m_nError, then writes the whole frame again after each NAK. Anything but ACK or NAK ends
// at once with the code the read left.
int CNcr::SendFrame(int job, uint8_t sequence, const CChrArr& data) {
    m_nError = 0;
    if (!m_pSerial) return Fail(-3);
    if (data.GetLength() > kNcrMaxData) return Fail(NCR_ERR_BAD_REPLY);
    const CChrArr frame = BuildFrame(job, sequence, data);
    for (int write = 0; write < kWriteTries; ++write) {
        // A break is looked at before every frame, so a register that
        // answers at once cannot carry a broken-off job on.
        if (Broken()) return 0;
        if (!SendBytes(frame)) return 0;
        const int r = ReadAck();
        if (r == 1) return 1;
        if (r != 2) return 0;
    }
    m_nError = NCR_ERR_BAD_REPLY;
    return 0;
}

// Makes EOT the next byte in the input. An EOT at position 1 is left alone, and one further on has
// the bytes before it dropped. Without an EOT, bytes through the first ETX (the tail of a stale
// frame) are dropped. After one pause of m_nDelay and a second look with nothing found, all input
// is flushed and the line given 0.2 s.
void CNcr::Resynchronise() {
    if (m_pSerial->GetInputCount(m_nPort) <= 0) return;
    for (int look = 0; look < 2; ++look) {
        const int eot = m_pSerial->FindInInput(m_nPort, EOT);
        if (eot == 1) return;
        if (eot > 1) {
            m_pSerial->Read(m_nPort, eot - 1, 0);
            return;
        }
        const int etx = m_pSerial->FindInInput(m_nPort, ETX);
        if (etx > 0) {
            m_pSerial->Read(m_nPort, etx, 0);
            return;
        }
        if (look == 0 && Pause(m_nDelay) != 0) return;
    }
    m_pSerial->FlushInput(m_nPort);
    Pause(kFlushPause);
}

// Reads one frame but does not ACK it; SendAck and the callers do that. Each attempt
// resynchronises and reads the two head bytes with a 10 s wait, then n + 5 more bytes up to ETX
// within 1 s. It then checks ETX, STX and the check character in that order.
CChrArr CNcr::ReceiveFrame(int job) {
    m_nError = 0;
    if (!m_pSerial) {
        Fail(-3);
        return CChrArr();
    }
    if (Broken()) return CChrArr();
    for (int attempt = 1; attempt <= kReceiveTries; ++attempt) {
        const bool last = attempt == kReceiveTries;
        Resynchronise();
        if (m_nError == -7) return CChrArr();
        m_nError = 0;
        const CChrArr head = ReadBytes(2, kByteSeconds);
        if (head.GetLength() < 2) {
            // Silence before the head costs an attempt but sends no NAK, since no frame was seen.
            if (m_nError == -5 && !last) continue;
            return CChrArr();
        }
        int code = 0;
        CChrArr rest;
        int n = 0;
        if (head[0] != EOT) {
            code = NCR_ERR_NOT_EOT;
        } else if (head[1] <= kLengthBase) {
            code = NCR_ERR_LENGTH;
        } else {
            n = head[1] - kLengthBase;
            rest = m_pSerial->ReadUntil(m_nPort, ETX, n + 5, kFrameSeconds);
            DumpReadUntil(rest);
            const int err = m_pSerial->GetError(m_nPort);
            if (rest.GetLength() < n + 5) {
                // Some bytes make a short frame. None at all take the port's code, except -8,
                // which like no code counts as silence (-5).
                code = !rest.IsEmpty() ? NCR_ERR_SHORT_FRAME : err < 0 && err != -8 ? err : -5;
            } else if (rest[n + 4] != ETX) {
                code = NCR_ERR_NO_ETX;
            } else if (rest[n + 2] != STX) {
                code = NCR_ERR_NO_STX;
            } else if (rest[n + 3] != CalcCheckChar(head + rest.Left(n + 3))) {
                code = NCR_ERR_CHECK;
            }
        }
        if (code == -7) {
            m_nError = -7;
            return CChrArr();
        }
        if (code != 0) {
            m_nError = code;
            if (last) {
                // Given up on a spoilt reply that the register may send
                // again: the next request waits for a quiet line.
                m_pSerial->MarkUnsettled(m_nPort);
                return CChrArr();
            }
            // Bytes still on their way are dropped before the NAK, so the repeat starts clean at
            // EOT.
            m_pSerial->FlushInput(m_nPort);
            if (!WriteByte(NAK)) {
                // The frame's own code is kept over the write's, unless the write failed on a
                // break.
                if (m_nError != -7) m_nError = code;
                return CChrArr();
            }
            continue;
        }
        // rest[0] is the sequence, rest[1] the job byte, and the data starts at rest[2].
        if (rest[1] - kJobBase != job) {
            m_nError = NCR_ERR_OTHER_JOB;
            m_pSerial->MarkUnsettled(m_nPort);
            return CChrArr();
        }
        m_lastSequence = rest[0];
        return rest.Mid(2, n);
    }
    return CChrArr();
}

// A good frame always has at least one data byte, so an empty result always means failure, and no
// ACK goes out for it.
CChrArr CNcr::SendAck(int job) {
    CChrArr data = ReceiveFrame(job);
    if (data.IsEmpty()) return data;
    if (!WriteByte(ACK)) return CChrArr();
    return data;
}

// ---------------------------------------------------------- reply texts

bool CNcr::ParseReply(const CChrArr& reply, NcrReply& out) {
    // Two shapes are taken. A reply of 3 to 12 characters is a status alone, either the whole text
    // or followed by ':' ("B80" or "B80:x"). One of 16 or more is laid out as the comment below
    // says, e.g. "C08:0A1F:01:data:0:1"; lengths 13 to 15 are refused.
    out = NcrReply();
    const int n = reply.GetLength();
    if (n >= 3 && n <= 12) {
        const int colon = reply.Find(':');
        if ((colon < 0 ? n : colon) != 3) return false;
        out.status = reply.Left(3);
        return true;
    }
    if (n < 16) return false;
    // status ':' block(4 hex) ':' counter(2) ':' data ':' flag ':' flag
    if (reply[3] != ':' || reply[8] != ':' || reply[11] != ':' || reply[n - 4] != ':' || reply[n - 2] != ':')
        return false;
    const CChrArr block = reply.Mid(4, 4);
    const CChrArr counter = reply.Mid(9, 2);
    if (!IsHex(block) || !IsDigits(counter) || !IsDigits(reply.Mid(n - 3, 1)) || !IsDigits(reply.Mid(n - 1, 1)))
        return false;
    out.status = reply.Left(3);
    out.block = block;
    out.counter = counter;
    // The data runs from index 12 to the ':' four from the end: a 20-character reply carries 4
    // data bytes, a 16-character one none. The data may itself hold ':'.
    out.data = reply.Mid(12, n - 16);
    out.hasBlock = true;
    return true;
}

bool CNcr::ParseStatusReply(const CChrArr& reply, NcrStatus& out) {
    out = NcrStatus();
    // Exactly 50 characters split into seven fields, the first A01 and the fifth ten characters
    // long. f[1] to f[3] become words[0..2]; f[5] and f[6] are not looked at.
    if (reply.GetLength() != 50) return false;
    const std::vector<CChrArr> f = Fields(reply);
    if (f.size() != 7 || !Is(f[0], "A01") || f[4].GetLength() != 10) return false;
    for (int i = 0; i < 3; ++i) {
        // Decimal words; nine digits at most keep them within 32 bits.
        if (!IsDigits(f[1 + i]) || f[1 + i].GetLength() > 9) return false;
        out.words[i] = static_cast<uint32_t>(StrToNum(f[1 + i], 10, 0));
    }
    return true;
}

namespace {
// The lowest set bit among bits 0..top, or -1.
int LowestBit(uint32_t word, int top) {
    // LowestBit(0x28, 6) gives 3.
    for (int bit = 0; bit <= top; ++bit)
        if (word & (1u << bit)) return bit;
    return -1;
}
}  // namespace

int CNcr::CheckStatusWords(const NcrStatus& status) {
    const uint32_t first = status.words[0], second = status.words[1], third = status.words[2];
    if (third != 128 && third != 192) {
        const int bit = LowestBit(third, 6);
        m_nError = bit < 0 ? NCR_ERR_BAD_REPLY : 14 + bit;
        return 0;
    }
    if (second != 128) {
        const int bit = LowestBit(second, 5);
        m_nError = bit < 0 ? NCR_ERR_BAD_REPLY : 6 + bit;
        if (!(first & 0x40) || !(second & 0x08)) return 0;
        return 1;
    }
    if (!(first & 0x40)) {
        m_nError = NCR_ERR_BAD_REPLY;
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------- record texts

int CNcr::BuildPluText(const NcrPlu& plu, CChrArr& out) {
    // Checks come before any text is built, so on failure out stays empty and m_nError names the
    // first field refused.
    out.RemoveAll();
    m_nError = 0;
    const CChrArr code = ChrTrim(FieldText(plu.code, sizeof plu.code), ' ');
    // A longer code cut down would name another item.
    if (code.IsEmpty() || code.GetLength() > kNcrCodeMax) {
        m_nError = NCR_ERR_EMPTY_CODE;
        return 0;
    }
    uint64_t hundredths = 0;
    // The price goes out in whole hundredths, so 12.50 becomes 1250, the form ParsePluData divides
    // by 100 again. A price ToWhole refuses is a price error.
    if (!ToWhole(plu.price, 100.0, 999999999.0, hundredths)) {
        m_nError = NCR_ERR_PRICE;
        return 0;
    }
    if (plu.department < 1 || plu.department > kNcrMaxDept) {
        m_nError = NCR_ERR_DEPT;
        return 0;
    }
    // Record: code, price, department, name, then seven fixed fields.
    out = code.Left(kNcrCodeWidth);
    out += ':';
    out += NumToText(static_cast<uint32_t>(hundredths), 0, ' ', 10);
    out += ':';
    out += NumToText(plu.department, 0, ' ', 10);
    out += ':';
    // FieldText has turned ':' into blanks, so the name cannot split the record; it goes out in
    // code page 852, padded with blanks.
    out += ChrPadRight(Cp1250ToCp852(FieldText(plu.name, sizeof plu.name)), kNcrNameWidth, ' ');
    out += ":0:0:0:9:0:0:0";
    return 1;
}

int CNcr::BuildDeptText(const NcrDept& dept, CChrArr& out) {
    out.RemoveAll();
    m_nError = 0;
    if (dept.number < 1 || dept.number > kNcrMaxDept) {
        m_nError = NCR_ERR_DEPT;
        return 0;
    }
    uint64_t hundredths = 0;
    if (!ToWhole(dept.price, 100.0, 999999999.0, hundredths)) {
        m_nError = NCR_ERR_PRICE;
        return 0;
    }
    // number, name, an empty field, 0, 0, "0" and the price digits, an
    // empty field, 1 and six zeros: the register has always taken it so.
    out = NumToText(dept.number, 0, ' ', 10);
    out += ':';
    out += ChrPadRight(Cp1250ToCp852(FieldText(dept.name, sizeof dept.name)), kNcrDeptNameWidth, ' ');
    out += ':';
    out += ":0:0:0";
    out += NumToText(static_cast<uint32_t>(hundredths), 0, ' ', 10);
    out += ':';
    out += ":1";
    out += ":0:0:0:0:0:0";
    return 1;
}

// Reading uses a shorter record than BuildPluText writes. Its six fields are the code, the price
// in hundredths of up to nine digits, a department of up to two digits, the name, and two fields
// that need only be non-empty. "123:1250:3:MILK  :0:0" gives price 12.5, department 3 and name
// "MILK".
bool CNcr::ParsePluData(const CChrArr& data, NcrPlu& out) {
    out = NcrPlu();
    const std::vector<CChrArr> f = Fields(data);
    if (f.size() != 6) return false;
    const CChrArr& code = f[0];
    const CChrArr& price = f[1];
    const CChrArr& dept = f[2];
    const CChrArr& name = f[3];
    if (code.IsEmpty() || code.GetLength() > kNcrCodeWidth) return false;
    if (!IsDigits(price) || price.GetLength() > 9) return false;
    if (!IsDigits(dept) || dept.GetLength() > 2) return false;
    if (name.IsEmpty() || name.GetLength() > kNcrNameWidth) return false;
    if (f[4].IsEmpty() || f[5].IsEmpty()) return false;
    CopyTextField(out.code, ChrTrim(code, ' '));
    CopyTextField(out.name, TrimRight(Cp852ToCp1250(name)));
    out.price = static_cast<double>(StrToNum(price, 10, 0)) / 100.0;
    out.department = static_cast<uint32_t>(StrToNum(dept, 10, 0));
    // The record carries no VAT group; 1 is set for every item read.
    out.vatGroup = 1;
    return true;
}

// Four fields: the code, a quantity with an optional '.' or ',' fraction, a value in whole
// hundredths, and a one-character field that is only length-checked. "42:1,5:-350:X" gives
// quantity 1.5 and value -3.5.
bool CNcr::ParseSaleData(const CChrArr& data, NcrSale& out) {
    out = NcrSale();
    const std::vector<CChrArr> f = Fields(data);
    if (f.size() != 4) return false;
    if (f[0].IsEmpty() || f[0].GetLength() > kNcrCodeWidth) return false;
    if (f[3].GetLength() != 1) return false;
    double quantity = 0.0, value = 0.0;
    if (!ParseNumber(f[1], true, quantity) || !ParseNumber(f[2], false, value)) return false;
    CopyTextField(out.code, ChrTrim(f[0], ' '));
    out.quantity = quantity;
    out.value = value / 100.0;
    return true;
}

// ---------------------------------------------------------------- jobs

int CNcr::PrepareTransfer(int job, int stop) {
    // Opens a job. DLE is sent on a flushed input, and the register has up to 20 polls of 0.5 s to
    // start answering. Its status frame is read without an ACK and its words are checked, then
    // "0;#P;#H;" goes out and WaitJobEnd follows with the same stop.
    m_nError = 0;
    if (!m_pSerial) return Fail(-3);
    if (Broken()) return 0;
    m_pSerial->FlushInput(m_nPort);
    if (!WriteByte(DLE)) return 0;
    bool waiting = false;
    for (int poll = 0; poll < kStatusPolls; ++poll) {
        if (m_pSerial->GetInputCount(m_nPort) > 0) {
            waiting = true;
            break;
        }
        if (Pause(kStatusPollSeconds) != 0) break;
        // Each unanswered poll leaves -5, so running out of polls reports silence, while a break
        // during Pause keeps -7.
        m_nError = -5;
    }
    if (!waiting) {
        // The register may still answer the DLE: the next request waits
        // for the line to go quiet first.
        m_pSerial->MarkUnsettled(m_nPort);
        return 0;
    }
    // An answer that came late clears the -5 set by the polls.
    m_nError = 0;
    const CChrArr reply = ReceiveFrame(job);
    NcrStatus status;
    if (reply.IsEmpty() || !ParseStatusReply(reply, status)) {
        // A transport code (silence, a break) says more than a refusal.
        if (m_nError >= 0) m_nError = NCR_ERR_BAD_REPLY;
        return 0;
    }
    if (!CheckStatusWords(status)) return 0;
    if (!Send(CChrArr("0;#P;#H;"))) return Fail(NCR_ERR_BAD_REPLY);
    return WaitJobEnd(job, stop);
}

// Reads and ACKs replies until A01 returns 1, passing over C01. B90 is answered with "XXXX:XX;#H;"
// and DLE, and ends the wait at once when stop is 1. Only the first three characters are looked
// at. kMaxEmptyPolls empty replies in a row, an unknown status or kMaxPasses passes end the wait
// as a failure.
int CNcr::WaitJobEnd(int job, int stop) {
    int empty = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const CChrArr reply = SendAck(job);
        if (m_nError == -7) return 0;
        if (reply.IsEmpty()) {
            // A register that stays silent does not hold an item for hours.
            if (++empty >= kMaxEmptyPolls) return Fail(NCR_ERR_BAD_REPLY);
            continue;
        }
        empty = 0;
        const CChrArr status = reply.Left(3);
        if (Is(status, "A01")) return 1;
        if (Is(status, "C01")) continue;
        if (Is(status, "B90")) {
            if (!Send(CChrArr("XXXX:XX;#H;"))) return Fail(NCR_ERR_BAD_REPLY);
            if (!WriteByte(DLE)) return 0;
            if (stop == 1) return 1;
            continue;
        }
        m_nError = NCR_ERR_BAD_REPLY;
        return 0;
    }
    m_nError = NCR_ERR_BAD_REPLY;
    return 0;
}

// With ack the frame is acknowledged before parsing. Without it the caller must send the ACK
// itself, as ProgramPlu does after B81.
int CNcr::Expect(bool ack, NcrReply& reply) {
    const CChrArr data = ack ? SendAck(0) : ReceiveFrame(0);
    if (data.IsEmpty()) return Fail(NCR_ERR_BAD_REPLY);
    if (!ParseReply(data, reply)) {
        m_nError = NCR_ERR_BAD_REPLY;
        return 0;
    }
    return 1;
}

// The record is built before any exchange, so a bad field costs no traffic. Order: transfer
// prepared, command, B80, record, B80, then "*".
int CNcr::ProgramDept(const NcrDept& dept) {
    m_nError = 0;
    CChrArr text;
    if (!BuildDeptText(dept, text)) return 0;
    if (PrepareTransfer(0, 0) != 1) return Fail(NCR_ERR_BAD_REPLY);
    NcrReply reply;
    if (!Send(CChrArr("0;*2;*F;*3"))) return Fail(NCR_ERR_BAD_REPLY);
    if (!Expect(true, reply)) return 0;
    if (!Is(reply.status, "B80")) return Fail(NCR_ERR_BAD_REPLY);
    if (!Send(text)) return Fail(NCR_ERR_BAD_REPLY);
    if (!Expect(true, reply)) return 0;
    if (!Is(reply.status, "B80")) return Fail(NCR_ERR_BAD_REPLY);
    if (!Send(CChrArr("*"))) return Fail(NCR_ERR_BAD_REPLY);
    return 1;
}

int CNcr::ProgramPlu(const NcrPlu& plu) {
    m_nError = 0;
    CChrArr text;
    if (!BuildPluText(plu, text)) return 0;
    // Unlike ProgramDept, a failed PrepareTransfer is passed over unless it was a break, and the
    // command goes out anyway.
    PrepareTransfer(0, 0);
    if (m_nError == -7) return 0;
    if (!Send(CChrArr("0;*2;+4;*G;+1;*3"))) return Fail(NCR_ERR_BAD_REPLY);
    NcrReply reply;
    for (int continues = 0;;) {
        if (!Expect(false, reply)) return 0;
        // B23 replies are answered with "0;" up to kMaxContinues times before B81 is accepted.
        if (Is(reply.status, "B23")) {
            if (++continues > kMaxContinues) return Fail(NCR_ERR_BAD_REPLY);
            if (!Send(CChrArr("0;"))) return Fail(NCR_ERR_BAD_REPLY);
            continue;
        }
        if (!Is(reply.status, "B81")) return Fail(NCR_ERR_BAD_REPLY);
        // Expect(false) left this frame unacknowledged.
        if (!WriteByte(ACK)) return 0;
        if (!Send(text)) return Fail(NCR_ERR_BAD_REPLY);
        if (!Expect(true, reply)) return 0;
        if (!Is(reply.status, "B81")) return Fail(NCR_ERR_BAD_REPLY);
        if (!Send(CChrArr("*"))) return Fail(NCR_ERR_BAD_REPLY);
        return 1;
    }
}

// Prepares a transfer, sends command and hands each new C08 block (C04 for sales) to each. tries
// starts at kListTries, drops on each unusable reply and is refilled by every accepted block. A
// block whose data begins with '*' ends the list with success. More than kMaxBlocks blocks, a
// block that each refuses, or an empty frame end it as a failure.
int CNcr::ReadList(const CChrArr& command, bool sales, const BlockFn& each) {
    m_nError = 0;
    PrepareTransfer(0, 0);
    if (m_nError == -7) return 0;
    if (!Send(command)) return Fail(NCR_ERR_BAD_REPLY);
    const char* const listStatus = sales ? "C04" : "C08";
    int tries = kListTries;
    int blocks = 0;
    int continues = 0;
    bool haveLast = false;
    CChrArr lastBlock, lastCounter;
    while (tries > 0) {
        // Goods blocks are acknowledged as they come; sale blocks only once
        // they are known to be sale blocks.
        const CChrArr data = sales ? ReceiveFrame(0) : SendAck(0);
        if (data.IsEmpty()) return Fail(NCR_ERR_BAD_REPLY);
        NcrReply reply;
        if (!ParseReply(data, reply)) {
            --tries;
            continue;
        }
        if (Is(reply.status, listStatus)) {
            continues = 0;
            if (sales && !WriteByte(ACK)) return 0;
            // A block with empty data, as in the 16-character shape, costs a try but is not handed
            // on.
            if (reply.data.IsEmpty()) {
                --tries;
                continue;
            }
            if (reply.data[0] == '*') {
                m_nError = 0;
                return 1;
            }
            if (haveLast && reply.block == lastBlock && reply.counter == lastCounter) {
                --tries;   // the same block again: handed on once
                continue;
            }
            haveLast = true;
            lastBlock = reply.block;
            lastCounter = reply.counter;
            if (++blocks > kMaxBlocks) {
                m_nError = NCR_ERR_BAD_REPLY;
                return 0;
            }
            if (!each(reply.data)) {
                m_nError = NCR_ERR_BAD_REPLY;
                return 0;
            }
            tries = kListTries;
            continue;
        }
        if (Is(reply.status, "B23")) {
            if (++continues > kMaxContinues) {
                m_nError = NCR_ERR_BAD_REPLY;
                return 0;
            }
            if (!sales) {
                // For goods only a break stops here; the answer to "0" costs a try either way.
                Send(CChrArr("0"));
                if (m_nError == -7) return 0;
                --tries;
                continue;
            }
            // A sales B23 answered with "0;" costs no try; a failed send falls through to a
            // restart.
            if (Send(CChrArr("0;"))) continue;
            if (m_nError == -7) return 0;
        } else {
            continues = 0;
        }
        // Anything else: the transfer is started again.
        if (PrepareTransfer(0, 1) != 1) return Fail(NCR_ERR_BAD_REPLY);
        --tries;
    }
    m_nError = NCR_ERR_BAD_REPLY;
    return 0;
}

int CNcr::ReadAllPlu(const PluSink& sink) {
    // A block ParsePluData refuses ends the list as a bad reply. With no sink the blocks are still
    // parsed and counted.
    return ReadList(CChrArr("0;*2;+4;&M1:999999999999;*3"), false, [&](const CChrArr& data) {
        NcrPlu plu;
        if (!ParsePluData(data, plu)) return 0;
        if (sink) sink(plu);
        return 1;
    });
}

int CNcr::ReadSales(const SaleSink& sink) {
    // Sale blocks are parsed by ParseSaleData and acknowledged only after their status has
    // matched.
    return ReadList(CChrArr("0;*2;+2;*B1:10;#H;*3;"), true, [&](const CChrArr& data) {
        NcrSale sale;
        if (!ParseSaleData(data, sale)) return 0;
        if (sink) sink(sale);
        return 1;
    });
}

// No exchange takes place: one fixed department, number 1, is handed to the sink, and the call
// succeeds.
int CNcr::ReadAllDept(const DeptSink& sink) {
    m_nError = 0;
    NcrDept dept;
    dept.number = 1;
    CopyTextField(dept.name, CChrArr("ABCDEFGHIJKL"));
    dept.vatGroup = 1;
    dept.price = 1.0;
    dept.flag = 0;
    dept.second = 99;
    if (sink) sink(dept);
    return 1;
}

// Fills rates without asking the register: 22, 7 and 0 for the first three, -3 for the other five.
int CNcr::ReadVat(double rates[8]) {
    m_nError = 0;
    const double fixed[8] = {22.0, 7.0, 0.0, -3.0, -3.0, -3.0, -3.0, -3.0};
    for (int i = 0; i < 8; ++i) rates[i] = fixed[i];
    return 1;
}

// Reports code 25 without any exchange; DeletePlu and ReadPlu below do the same.
int CNcr::ClearSales() {
    m_nError = 25;
    return 0;
}

int CNcr::DeletePlu(const NcrPlu& /*plu*/) {
    m_nError = 25;
    return 0;
}

int CNcr::ReadPlu(NcrPlu& /*plu*/) {
    m_nError = 25;
    return 0;
}
