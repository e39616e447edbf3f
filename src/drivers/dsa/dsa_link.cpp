/*
 * Talks to a register over a serial line in STX frames that carry a two-digit sequence number, a
 * 'V' and a two-digit sum check. It programs and reads departments and PLUs, and streams sales
 * lines. Each job checks its input and builds a fixed-width record, then SendFrame writes the
 * frame and waits for ACK. CheckReply then reads the reply through ReadFrame, skips late answers
 * to earlier requests and acknowledges a good reply. The shared state is m_nSeq, which rises with
 * each frame sent and is replaced by the number in each checked reply, and m_nError, which holds
 * the result code. Open must succeed before any exchange; it draws the first sequence number.
 */
#include "drivers/dsa/dsa_link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "comm/frame_reader.h"
#include "drivers/common/record_fields.h"
#include "util/cp1250.h"

namespace {

// A reply frame's data that is the register's refusal: 7 bytes, "ERR" and
// its code.
bool IsErrorReply(const CChrArr& data) {
    // CheckReply takes the register's code from the last two of the seven bytes.
    return data.GetLength() == 7 && data[0] == 'E' && data[1] == 'R' && data[2] == 'R';
}

// The device code: the k-th byte of this sequence (CP1250) is written as
// 0x42 + k; every other byte stays as it is.
struct DsaCharset {
    // Host byte to device byte; decode below is its inverse for the remapped codes.
    uint8_t encode[256];
    uint8_t decode[256];
    DsaCharset() {
        const char* letters =
            PL("ĄBCĆDEĘFGHIJKLŁMNŃOÓPRSŚTUWXYZŹŻQV[\\]^_`aąbcćdeęfghijklłmnńoóprsśtuwxyzźżqv{|}~");
        // Every byte starts as itself, so a byte not in the list passes through both tables
        // unchanged.
        for (int i = 0; i < 256; ++i) encode[i] = decode[i] = static_cast<uint8_t>(i);
        int k = 0;
        for (const char* p = letters; *p; ++p, ++k) {
            uint8_t c = static_cast<uint8_t>(*p);
            encode[c] = static_cast<uint8_t>(0x42 + k);
            decode[0x42 + k] = c;
        }
        // 0x7F takes the code after the last letter of the list.
        encode[0x7F] = static_cast<uint8_t>(0x42 + k);
        decode[0x42 + k] = 0x7F;
    }
};

// Built once, on first use, as a function-local static.
const DsaCharset& Charset() {
    static const DsaCharset charset;
    return charset;
}

// Sum of the body bytes, mod 100, as two decimal digits: bytes summing to 1234 give "34".
CChrArr Checksum(const CChrArr& body) {
    unsigned sum = 0;
    for (int i = 0; i < body.GetLength(); ++i) sum += body[i];
    return NumToText(sum % 100u, 2, '0', 10);
}

// Output longer than the 63 characters the buffer holds is cut short; fmt must take a long.
std::string Format(const char* fmt, long value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

}  // namespace

// A code with no entry here (6, 27..30, anything above 33) gives nullptr.
const char* ErrorTableA(int code) {
    switch (code) {
    case 1: return PL("Brak taśmy kontrolnej");
    case 2: return PL("Brak taśmy paragonowej");
    case 3: return PL("Podniesienie dźwigni głowicy drukarki");
    case 4: return PL("Odłączenie drukarki");
    case 5: return PL("Przegrzanie głowicy drukarki");
    case 7: return PL("Odłączona pamięć fiskalna");
    case 8: return PL("Błędne dane w pamięci fiskalnej");
    case 9: return PL("Przepełnienie liczników w pamięci fiskalnej");
    case 10: return PL("Ostatni zapis do pamięci fiskalnej");
    case 11: return PL("Zapełnienie pamięci fiskalnej");
    case 12: return PL("Zapis do pamięci fiskalnej niemożliwy");
    case 13: return PL("Naciśnięcie niewłaściwego klawisza");
    case 14: return PL("Wcześniejsza data");
    case 15: return PL("Błędny format daty");
    case 16: return PL("Błędna sekwencja klawiszy");
    case 17: return PL("Dana nie istnieje");
    case 18: return PL("Błędna wartość");
    case 19: return PL("Brak numeru unikatowego");
    case 20: return PL("Wprowadzenia już istniejącej danej");
    case 21: return PL("Niedozwolona operacja");
    case 22: return PL("Teraz niemożliwe");
    case 23: return PL("Niewykonalne");
    case 24: return PL("Zbyt duża kwota");
    case 25: return PL("Kwota powyżej limitu");
    case 26: return PL("Bez programu");
    case 31: return PL("Odłączony PC");
    case 32: return PL("Brak kasjera");
    case 33: return PL("Nie wpisano stóp PTU");
    default: return nullptr;
    }
}

DsaSaleStream SaleLines(const std::string& command, const std::string& request, int pluDigits, uint32_t endMarker,
                        int percentDivisor) {
    DsaSaleStream s;
    s.command = command;
    s.request = request;
    s.pluPos = 3;
    s.pluDigits = pluDigits;
    // With pluDigits 5: the line is 25 bytes, the PLU is at 3..7, the quantity at 8..16 and the
    // value at 17..25 (1-based, as Digits reads them).
    s.lineLength = 20 + pluDigits;
    s.quantityPos = 3 + pluDigits;
    s.valuePos = 12 + pluDigits;
    s.endMarker = endMarker;
    s.percentDivisor = percentDivisor;
    return s;
}

CDsaLink::CDsaLink(const DsaTraits& traits) : m_traits(traits) {
    // m_nWait is the wait ReadFrame uses; m_nRetry bounds the late answers CheckReply skips.
    m_nWait = 1;
    m_nRetry = 5;
}

CDsaLink::~CDsaLink() = default;

void CDsaLink::SeedSequence(uint32_t seed) { SeedSequenceDraw(seed); }

std::string CDsaLink::GetErrorText(int code) { return LookupDeviceErrorText(ErrorTable(), code); }

int CDsaLink::Open(int port, int baud) {
    m_nError = 0;
    m_nPort = port;
    if (!m_pSerial) {
        m_nError = -3;
        return 0;
    }
    // A model with a fixed speed ignores the baud asked for.
    if (m_traits.fixedBaud) baud = m_traits.fixedBaud;
    int r = m_pSerial->Open(port, 1024, 1024, baud, m_traits.dataBits, m_traits.parity, 1);
    if (r != 0) {
        m_nError = r;
        return 0;
    }
    m_pSerial->SetCtsWait(port, 1);
    int err = m_pSerial->GetError(port);
    if (err < 0) {
        // The line was opened but could not be set up: give it back.
        m_pSerial->Close(port, 1);
        m_nError = err;
        return 0;
    }
    // The first frame sent carries this number plus one, mod 100.
    m_nSeq = DrawSequence(100);
    m_pSerial->FlushOutput(port);
    m_pSerial->FlushInput(port);
    if (m_traits.dataLog) OpenDataLog();
    return 1;
}

void CDsaLink::Close() {
    if (m_pSerial) ClosePort();
    m_nError = 0;
    if (m_traits.dataLog) CloseDataLog();
}

// ---------------------------------------------------------------- link

void CDsaLink::LogSent(const CChrArr& bytes) {
    if (m_traits.dataLog && IsDataLogOpen()) WriteDataLog(bytes, 'S');
}

void CDsaLink::LogReceived(const CChrArr& bytes) {
    if (m_traits.dataLog && IsDataLogOpen() && !bytes.IsEmpty()) WriteDataLog(bytes, 'R');
}

int CDsaLink::WriteBytes(const CChrArr& bytes) {
    // The frame is logged before the write, so the log holds it even when the write fails.
    LogSent(bytes);
    return SendAll(bytes, 9999);
}

CChrArr CDsaLink::ReadBytes(int n, int seconds) {
    CChrArr bytes = m_pSerial->Read(m_nPort, n, seconds);
    LogReceived(bytes);
    return bytes;
}

// Returns -7 with m_nError set when the wait was broken off; otherwise 0, leaving m_nError as it
// was.
int CDsaLink::Pause(double seconds) {
    if (!m_pSerial) return 0;
    int r = m_pSerial->Delay(seconds);
    if (r == -7 || m_pSerial->IsAborted()) {
        m_nError = -7;
        return -7;
    }
    return 0;
}

int CDsaLink::MaySend() {
    if (!m_pSerial) {
        m_nError = -3;
        return 0;
    }
    // Once the user has broken the job off, no further request goes to the
    // register (a break in a host callback must not let the next item's
    // command through).
    if (m_pSerial->IsAborted()) {
        m_nError = -7;
        return 0;
    }
    return 1;
}

int CDsaLink::SendFrame(const CChrArr& command, const CChrArr& data, bool anyLength) {
    if (!MaySend()) return 0;
    // The number rises before the body is built, so a resend of the same command carries a new
    // number.
    m_nSeq = (m_nSeq + 1) % 100;
    // Stale bytes left on the line could otherwise be read as this frame's ACK.
    m_pSerial->FlushOutput(m_nPort);
    m_pSerial->FlushInput(m_nPort);

    // For sequence 41, device 3 and command "4001" the body begins "41V034001", then the data.
    CChrArr body = Number(m_nSeq, 2);
    body += 'V';
    if (m_traits.deviceNumber) body += Number(m_nDevice % 100, 2);
    body += command;
    body += data;
    // anyLength lets the close commands, which carry no data, pass the minimum-body check.
    if (!anyLength && body.GetLength() < m_traits.minBody) {
        m_nError = 9999;
        return 0;
    }
    CChrArr frame;
    frame += STX;
    frame += body;
    frame += Checksum(body);
    frame += ETX;
    DumpSent(frame);
    if (!WriteBytes(frame)) return 0;

    // Bytes before the ACK are no answer to this frame (the rest of an
    // answer the register sent again, a stray byte): they are dropped. A NAK
    // is the register refusing the frame.
    constexpr int kMostDropped = 128;
    // At most 129 bytes are read, each within 5 s; a silence ends it with the serial code, or with
    // 9999 when there is none.
    for (int dropped = 0;; ++dropped) {
        CChrArr ack = ReadBytes(1, 5);
        if (ack.GetLength() != 1) {
            int err = m_pSerial->GetError(m_nPort);
            m_nError = err < 0 ? err : 9999;
            return 0;
        }
        if (ack[0] == ACK) return 1;
        if (ack[0] == NAK || dropped >= kMostDropped) {
            m_nError = 9999;
            m_pSerial->MarkUnsettled(m_nPort);   // its reply may follow all the same
            return 0;
        }
    }
}

int CDsaLink::SendAck() {
    CChrArr ack(1, ACK);
    return WriteBytes(ack);
}

CChrArr CDsaLink::ReadFrame(int length) {
    // The frame may hold up to six bytes beyond the expected data, and at least seven data bytes,
    // so an error reply always fits.
    const FrameReaderSpec spec{STX, ETX, static_cast<double>(m_nWait), std::max(length, 7) + 6, 6, 10003, 10001, 10000};
    CChrArr rest = ReadStartEndFrame(
        *this, spec,
        [this](const CChrArr& r) {
            // r runs from the sequence digits to the ETX: sequence, 'V', data, two check digits,
            // ETX. The sum covers all bytes before the check digits.
            const int n = r.GetLength();
            unsigned sum = 0;
            for (int i = 0; i < n - 3; ++i) sum += r[i];
            bool digits = r[n - 3] >= '0' && r[n - 3] <= '9' && r[n - 2] >= '0' && r[n - 2] <= '9';
            // A check that is not two digits becomes 100, which no sum mod 100 matches.
            unsigned cc = digits ? (r[n - 3] - '0') * 10u + (r[n - 2] - '0') : 100u;
            if (cc != sum % 100u) return false;
            // The reply's number replaces m_nSeq, so the next frame goes out as that number plus
            // one.
            m_nSeq = Digits(r, 1, 2) % 100;
            return true;
        },
        [this](const CChrArr& bytes) { LogReceived(bytes); });
    if (rest.IsEmpty()) return rest;
    // The three leading bytes (sequence and 'V') and the three trailing bytes (check and ETX) are
    // dropped, leaving the command and its data.
    return rest.Mid(3, rest.GetLength() - 6);
}

CChrArr CDsaLink::CheckReply(const CChrArr& command, int n, const CChrArr& key) {
    const int cl = command.GetLength();
    CChrArr data = ReadFrame(n + cl);
    // A good frame of another command, or of this one for another record,
    // is the register's late answer to an earlier request (the host gave
    // up waiting for it): dropped unacknowledged, and the answer to this
    // request read after it, within the retry count.
    for (int late = 0; late < m_nRetry && IsLateAnswer(data, command, n, key); ++late) {
        data = ReadFrame(n + cl);
    }
    // The refusal is acknowledged so the register does not send it again. Its digits, say 12,
    // become code 1012. The 2 s pause comes after the notice.
    if (IsErrorReply(data)) {
        SendAck();
        int code = static_cast<int>(Digits(data, 6, 2)) + 1000;
        m_nError = code;
        Notify(1, GetErrorText(code), 0, code);
        Pause(2.0);
        return CChrArr();
    }
    // Only a reply of exactly the expected length that starts with this command is taken; the data
    // after the command is returned.
    if (data.GetLength() == n + cl && data.Left(cl).bytes() == command.bytes()) {
        SendAck();
        m_nError = 0;
        return data.Mid(cl);
    }
    // Not acknowledged: the register may send it again.
    if (m_pSerial) m_pSerial->MarkUnsettled(m_nPort);
    if (m_nError == 0) m_nError = 9999;
    return CChrArr();
}

// An empty or short frame is not late, so the loop in CheckReply stops on a read failure. An empty
// key leaves only a command mismatch counting as late.
bool CDsaLink::IsLateAnswer(const CChrArr& data, const CChrArr& command, int n, const CChrArr& key) {
    const int cl = command.GetLength();
    if (data.GetLength() < cl) return false;
    if (IsErrorReply(data)) return false;
    if (data.Left(cl).bytes() != command.bytes()) return true;
    return data.GetLength() == n + cl && key.GetLength() > 0 && data.Mid(cl, key.GetLength()).bytes() != key.bytes();
}

int CDsaLink::Exchange(const std::string& command, const CChrArr& data, bool anyLength) {
    CChrArr cmd(command);
    if (!SendFrame(cmd, data, anyLength)) return 0;
    // Every programming command is answered by its command and two more bytes.
    CChrArr r = CheckReply(cmd, 2);
    if (r.GetLength() == 2) return 1;
    if (m_nError == 0) m_nError = 9999;
    return 0;
}

// ---------------------------------------------------------------- helpers

CChrArr CDsaLink::Encode(const CChrArr& text) {
    CChrArr out = text;
    // Bytes not in the device list keep their value.
    for (int i = 0; i < out.GetLength(); ++i) out[i] = Charset().encode[out[i]];
    return out;
}

CChrArr CDsaLink::Decode(const CChrArr& text) {
    CChrArr out = text;
    for (int i = 0; i < out.GetLength(); ++i) out[i] = Charset().decode[out[i]];
    return out;
}

uint32_t CDsaLink::Digits(const CChrArr& data, int pos, int len) {
    uint32_t v = 0;
    // pos is 1-based. Non-digits are skipped, not ended on, so " 1 2" gives 12; bytes past the end
    // of data are not read, and an empty field gives 0.
    for (int i = pos - 1; i < pos - 1 + len && i < data.GetLength(); ++i) {
        uint8_t c = data[i];
        if (c < '0' || c > '9') continue;   // leading spaces and the like
        v = v * 10u + (c - '0');
    }
    return v;
}

CChrArr CDsaLink::Number(uint64_t value, int digits) { return ZeroPadded(value, digits); }

std::string CDsaLink::FieldText(const CChrArr& bytes) {
    std::string s = bytes.ToString();
    // Trailing blanks and NULs go first, then everything from the first NUL: "AB\0C  " becomes
    // "AB".
    size_t end = s.find_last_not_of(std::string(" \0", 2));
    s.erase(end == std::string::npos ? 0 : end + 1);
    size_t zero = s.find('\0');
    if (zero != std::string::npos) s.erase(zero);
    return s;
}

namespace {
CChrArr TextField(const char* text, size_t cap, int width) { return ChrPadRight(HostText(text, cap), width, ' '); }
}  // namespace

// ---------------------------------------------------------------- builders

int CDsaLink::CheckPrice(double price, uint64_t& hundredths) {
    // The price, in hundredths, must come to at most 999999999; otherwise the code is 109.
    if (ToWhole(price, 100.0, 999999999.0, hundredths)) return 1;
    m_nError = 109;
    return 0;
}

int CDsaLink::CheckPluNumber(uint32_t number) {
    // 1..capacity, and it must fit the number field of the records.
    uint64_t fieldMax = 1;
    // With numberDigits 5, fieldMax is 100000, so 99999 is the highest number however large the
    // capacity.
    for (int i = 0; i < PluLayout().numberDigits; ++i) fieldMax *= 10;
    if (number < 1 || number > Capacity() || number > fieldMax - 1) {
        m_nError = 105;
        return 0;
    }
    return 1;
}

int CDsaLink::BuildDeptRecord(const DsaDeptRecord& rec, CChrArr& out) {
    out.RemoveAll();
    if (rec.number < 1 || rec.number > DeptCount()) {
        m_nError = 110;
        return 0;
    }
    // Amounts are checked as amount x 100 <= 999999999.
    if (!(rec.amount >= 0.0) || !(rec.amount * 100.0 <= 999999999.0) || !(rec.limit >= 0.0) ||
        !(rec.limit * 100.0 <= 999999999.0)) {
        m_nError = 109;
        return 0;
    }
    if (rec.taxGroup < 1 || rec.taxGroup > 7) {
        m_nError = 103;
        return 0;
    }
    uint64_t amount = 0, limit = 0;
    // The results are not checked again: the tests above have already ruled out values ToWhole
    // would refuse.
    ToWhole(rec.amount, 100.0, 999999999.0, amount);
    ToWhole(rec.limit, 100.0, 999999999.0, limit);
    // Number 2, name 16, amount 9, flag 1, tax group 2, limit 9: 39 bytes.
    CChrArr r = Number(rec.number, 2);
    r += Encode(TextField(rec.name, sizeof rec.name, 16));
    r += Number(amount, 9);
    r += static_cast<uint8_t>(rec.flag == 1 ? '1' : '0');
    r += Number(rec.taxGroup, 2);
    r += Number(limit, 9);
    if (r.GetLength() != 39) {
        m_nError = 9999;
        return 0;
    }
    out = r;
    return 1;
}

int CDsaLink::BuildPluRecord(const DsaPluRecord& rec, CChrArr& out) {
    out.RemoveAll();
    const DsaPluLayout layout = PluLayout();
    if (!CheckPluNumber(rec.number)) return 0;
    uint64_t price = 0;
    if (!CheckPrice(rec.price, price)) return 0;
    if (rec.dept < 1 || rec.dept > DeptCount()) {
        m_nError = 110;
        return 0;
    }
    uint64_t quantity = 0;
    // The quantity goes in thousandths, at most 9999999, and only for layouts that carry it.
    if (layout.flagAndQuantity && !ToWhole(rec.quantity, 1000.0, 9999999.0, quantity)) {
        m_nError = 9999;
        return 0;
    }
    CChrArr r = Number(rec.number, layout.numberDigits);
    // The name is capped at 16 bytes here, not at the field's size.
    r += Encode(TextField(rec.name, 16, 16));
    r += Number(price, 9);
    r += Number(rec.dept, 2);
    if (layout.flagAndQuantity) {
        r += static_cast<uint8_t>(rec.flag == 1 ? '1' : '0');
        r += Number(quantity, 7);
    }
    if (layout.barcode) {
        // Surrounding blanks are trimmed, then the code is padded to 13.
        CChrArr code = ChrTrim(HostText(rec.barcode, sizeof rec.barcode), ' ');
        r += ChrPadRight(code, 13, ' ');
    }
    if (r.GetLength() != layout.Length()) {
        m_nError = 9999;
        return 0;
    }
    out = r;
    return 1;
}

int CDsaLink::BuildDeleteRecord(uint32_t number, CChrArr& out) {
    out.RemoveAll();
    const DsaPluLayout layout = PluLayout();
    if (!CheckPluNumber(number)) return 0;
    // A blank name with zero price, department, flag, quantity and barcode, the same length as a
    // PLU record. DeletePlu sends it with "4002", the command that programs a PLU.
    CChrArr r = Number(number, layout.numberDigits);
    r += ChrSpaces(16);
    r += "000000000";
    r += "00";
    if (layout.flagAndQuantity) r += "00000000";
    if (layout.barcode) r += "0000000000000";
    out = r;
    return 1;
}

int CDsaLink::BuildPriceChange(DsaPluRecord& rec, CChrArr& out) {
    out.RemoveAll();
    const DsaPluLayout layout = PluLayout();
    if (!CheckPluNumber(rec.number)) return 0;
    uint64_t price = 0;
    if (!CheckPrice(rec.price, price)) return 0;
    out = Number(rec.number, layout.numberDigits) + Number(price, 9);
    // The price is written back rounded to hundredths, so the caller sees the value sent.
    rec.price = static_cast<double>(price) / 100.0;
    return 1;
}

// ---------------------------------------------------------------- records

int CDsaLink::ProgramDept(const DsaDeptRecord& rec) {
    m_nError = 0;
    CChrArr data;
    if (!BuildDeptRecord(rec, data)) return 0;
    return Exchange("4001", data);
}

int CDsaLink::ProgramPlu(const DsaPluRecord& rec, bool asNew) {
    m_nError = 0;
    CChrArr data;
    if (!BuildPluRecord(rec, data)) return 0;
    // asNew picks "4059" over "4002"; the record is the same.
    return Exchange(asNew ? "4059" : "4002", data);
}

int CDsaLink::ChangePrice(DsaPluRecord& rec) {
    m_nError = 0;
    CChrArr data;
    if (!BuildPriceChange(rec, data)) return 0;
    return Exchange("4060", data);
}

int CDsaLink::DeletePlu(uint32_t number) {
    m_nError = 0;
    CChrArr data;
    if (!BuildDeleteRecord(number, data)) return 0;
    return Exchange("4002", data);
}

int CDsaLink::CloseDepts() {
    m_nError = 0;
    std::string cmd = CloseDeptCommand();
    // A model with no close command sends nothing and succeeds.
    if (cmd.empty()) return 1;
    return Exchange(cmd, CChrArr(), true);
}

int CDsaLink::CloseGoods() {
    m_nError = 0;
    std::string cmd = CloseGoodsCommand();
    if (cmd.empty()) return 1;
    return Exchange(cmd, CChrArr(), true);
}

// ---------------------------------------------------------------- reads

int CDsaLink::QueryDept(uint32_t number, DsaDeptRecord& rec) {
    m_nError = 0;
    if (number < 1 || number > DeptCount()) {
        m_nError = 110;
        return 0;
    }
    const DsaDeptLayout layout = DeptLayout();
    CChrArr cmd("4201");
    if (!SendFrame(cmd, Number(number, 2))) return 0;
    // The key is the department number, so a late reply about another department is skipped, not
    // taken.
    CChrArr data = CheckReply(cmd, layout.replyLength, Number(number, 2));
    if (data.GetLength() != layout.replyLength || Digits(data, 1, 2) != number) {
        if (m_nError == 0) m_nError = 9999;
        return 0;
    }
    // Name at 3..18, amount at 19..27 in hundredths; the flag and tax positions come from the
    // layout.
    std::string name = FieldText(Decode(ChrMid(data, 3, 16)));
    std::memset(rec.name, 0, sizeof rec.name);
    std::memcpy(rec.name, name.data(), std::min(name.size(), sizeof rec.name - 1));
    rec.amount = Digits(data, 19, 9) / 100.0;
    rec.flag = data[layout.flagPos - 1] == '1' ? 1 : 0;
    rec.taxGroup = Digits(data, layout.taxPos, 2);
    return 1;
}

int CDsaLink::ReadDeptRecord(DsaDeptRecord& rec) {
    DsaDeptRecord r;
    r.number = rec.number;
    if (!QueryDept(rec.number, r)) return 0;
    // The reply carries no limit, so it is set to this value. rec changes only when the query
    // succeeds.
    r.limit = 9999999.99;
    rec = r;
    return 1;
}

int CDsaLink::QueryPlu(uint32_t number, DsaPluRecord& rec) {
    m_nError = 0;
    const DsaPluLayout layout = PluLayout();
    if (!CheckPluNumber(number)) return 0;
    const int len = layout.Length();
    CChrArr cmd("4202");
    if (!SendFrame(cmd, Number(number, layout.numberDigits))) return 0;
    CChrArr data = CheckReply(cmd, len, Number(number, layout.numberDigits));
    if (data.GetLength() != len || Digits(data, 1, layout.numberDigits) != number) {
        if (m_nError == 0) m_nError = 9999;
        return 0;
    }
    const int d = layout.numberDigits;
    // With d = 5: name at 6..21, price at 22..30, department at 31..32, flag at 33, quantity at
    // 34..40, barcode at 41..53.
    std::string name = FieldText(Decode(ChrMid(data, d + 1, 16)));
    std::memset(rec.name, 0, sizeof rec.name);
    std::memcpy(rec.name, name.data(), std::min<size_t>(name.size(), 16));
    rec.price = Digits(data, d + 17, 9) / 100.0;
    rec.dept = Digits(data, d + 26, 2);
    int pos = d + 28;
    if (layout.flagAndQuantity) {
        rec.flag = data[pos - 1] == '1' ? 1 : 0;
        rec.quantity = Digits(data, pos + 1, 7) / 1000.0;
        pos += 8;
    }
    std::memset(rec.barcode, 0, sizeof rec.barcode);
    if (layout.barcode) {
        std::string code = FieldText(ChrTrim(ChrMid(data, pos, 13), ' '));
        std::memcpy(rec.barcode, code.data(), std::min<size_t>(code.size(), 13));
    }
    return 1;
}

int CDsaLink::ReadPLURecord(DsaPluRecord& rec) {
    // The query fills a copy, so the caller's record is left as it was on failure.
    DsaPluRecord r = rec;
    if (!QueryPlu(rec.number, r)) return 0;
    rec = r;
    return 1;
}

int CDsaLink::ReadSales(const DsaSaleLineFn& fn) { return RunSaleStream(SaleStream(false), fn); }

int CDsaLink::ClearSales(const DsaSaleLineFn& fn) { return RunSaleStream(SaleStream(true), fn); }

int CDsaLink::RunSaleStream(const DsaSaleStream& stream, const DsaSaleLineFn& fn) {
    m_nError = 0;
    CChrArr cmd(stream.command);
    if (!SendFrame(cmd, CChrArr(stream.request))) return 0;
    Notify(5, Format("PLU - %li", 1), stream.firstPercent, 0);
    // The first line is read right after the request; each pass reads the next one at its end.
    CChrArr data = CheckReply(cmd, stream.lineLength);
    uint32_t k = 1;
    const uint32_t capacity = Capacity();
    for (;;) {
        if (data.GetLength() != stream.lineLength) {
            if (m_nError == 0) m_nError = 9999;
            return 0;
        }
        // ReadFrame has just set m_nSeq from this line; the next line must carry a different
        // number.
        const uint32_t noted = m_nSeq;
        const uint32_t plu = Digits(data, stream.pluPos, stream.pluDigits);
        if (plu == stream.endMarker) {
            Notify(5, "100 %", 100, 0);
            if (stream.confirm.empty()) return 1;
            // A stream with a confirm command reads one more two-byte reply for it before ending.
            CChrArr reply = CheckReply(CChrArr(stream.confirm), 2);
            if (reply.GetLength() == 2) return 1;
            if (m_nError == 0) m_nError = 9999;
            return 0;
        }
        if (plu == 0 || plu > capacity) {
            m_nError = 105;
            return 0;
        }
        // The record passed to fn carries only the PLU number.
        DsaPluRecord rec;
        rec.number = plu;
        DsaSaleLine line;
        line.plu = plu;
        // The quantity is read in thousandths and the value in hundredths.
        line.quantity = Digits(data, stream.quantityPos, 9) / 1000.0;
        line.value = Digits(data, stream.valuePos, 9) / 100.0;
        if (fn) fn(rec, line);

        ++k;
        if (k > capacity + 1) {   // more lines than the register has PLUs
            m_nError = 9999;
            return 0;
        }
        // With k = 80 and divisor 5: 80 % 75 = 5, so 5 * 100 / 5 = 100.
        const double scaled = std::trunc(static_cast<double>(k % 75) * 100.0);
        const int divisor = stream.percentDivisor > 0 ? stream.percentDivisor : 1;
        int percent = stream.unsignedPercent
                          ? static_cast<int>(static_cast<uint32_t>(scaled) / static_cast<uint32_t>(divisor))
                          : static_cast<int>(scaled) / divisor;
        Notify(5, Format("PLU - %li", static_cast<long>(k)), percent, 0);
        data = CheckReply(cmd, stream.lineLength);
        // A break ends the stream at once with -7.
        if (m_nError == -7) return 0;
        // A frame that was read but carries the last line's number is no
        // new line; a frame that could not be read keeps its own code.
        if (!data.IsEmpty() && m_nSeq == noted) {
            m_nError = 9999;
            return 0;
        }
    }
}
