/*
 * Talks to a cash register over a serial line in tab-separated text lines that end in LF. A
 * request reads "COMMAND\tREQ[\tparams]" and its answer reads "COMMAND\tRSP[\tfields]". Each
 * operation is wrapped in a CONNECT/DISCONNECT pair by ConnectionBody. Inside that pair, SETHEAD
 * names the columns and each SETREC or GETREC then carries one record, with the answer's first
 * field a status that RequestStatus maps to an error code. m_nError keeps the first error of an
 * operation because FailIfClear never overwrites one already set. Range checks reject bad host
 * records before any byte goes out, and reads reject any field that is not a well-formed number.
 */
#include "drivers/elcom50/celcom50.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/common/record_fields.h"
#include "util/cp1250.h"

namespace {

constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
// Used as the read timeout for every reply, as the limit for the output queue to drain, and as the
// constructor's quiet limit.
constexpr int kIoSeconds = 5;
// Size of both serial queues passed to the port at Open.
constexpr int kQueueSize = 2048;
// Longest reply line accepted for an ordinary request; a longer one fails in ReadReply.
constexpr int kReplyMax = 2048;
// Lines that answer no request of ours, dropped before an answer is given up.
constexpr int kLateLines = 4;
// CONNECT and DISCONNECT answers are read with this smaller limit, since their content is never
// examined.
constexpr int kConnectReplyMax = 255;

struct StatusText {
    uint32_t code32;
    const char* text;
};

// Device status codes: the small code is the position (1-based), the 32-bit
// code is what newer firmware answers for the same condition.
const StatusText kStatusTexts[] = {
    {0x0006000Bu, PL("Błędna wartość parametru")},
    {0x80020005u, PL("Brakujący parametr")},
    {0x80050009u, PL("Operacja niemożliwa w tym stanie – wymagany tryb serwisowy")},
    {0x8005000Au, PL("Nie można wykonać raportu, raport już wykonany")},
    {0x8005000Bu, PL("Nie można wykonać raportu okresowego, brak raportu dziennego")},
    {0x8005000Cu, PL("Nie można wykonać raportu okresowego, raport już wykonany")},
    {0x80050010u, PL("Nieobsługiwana operacja")},
    {0x80060007u, PL("Nieznany rekord")},
    {0x80060009u, PL("Nieobsługiwana tabela")},
    {0x8006000Au, PL("Nieznany atrybut rekordu")},
    {0x8006000Cu, PL("Wartość nie może być wprowadzona (atrybut tylko do odczytu lub niespełnione wymagania do zmiany)")},
    {0x8006000Fu, PL("Zmiana waluty nie może być wykonana, parametry zmiany nie zostały ustawione (nie ustawiono znacznika lub kursu)")},
    {0x80060011u, PL("Wartość nie może być wprowadzona, wymagany raport  i miesięczny")},
    {0x80060012u, PL("Wartość nie może być wprowadzona, wymagany raport dzienny")},
    {0x80060013u, PL("Wartość nie może być wprowadzona, wymagany raport  okresowy")},
    {0x80060014u, PL("Operacja nie może być wykonana (wymagania nie są spełnione)")},
    {0x80060018u, PL("Wartość nie może być wprowadzona, duplikat kodu kreskowego")},
    {0x80060019u, PL("Nieobsługiwana lub błędna wartość rekordu")},
    {0x8006001Bu, PL("Brak nagłóweka")},
    {0x80060021u, PL("Wartość nie może być wprowadzona, duplikat nazwy PLU")},
    {0x80060024u, PL("Wartość nie może być wprowadzona, wymagany raport finansowy")},
    {0x80060130u, PL("Wartość nie może być wprowadzona, istnieją aktywne usługi")},
    {0x80070007u, PL("Nieobsługiwana operacja")},
    {0x80070009u, PL("Kasa zajęta")},
    {0x8007000Au, PL("Połączenie odrzucone")},
    {0x810100C9u, PL("Otwarta pokrywa")},
    {0x810100CAu, PL("Brak papieru - kopia")},
    {0x810100CBu, PL("Brak papieru –oryginał")},
    {0x810100E2u, PL("Kopia elektroniczna zapełniona w 80%")},
    {0x810100E3u, PL("Kopia elektroniczna zapełniona w 95%")},
    {0x810100E4u, PL("Kopia elektroniczna zapełniona (możliwość wykonania raportu)")},
    {0x810100E5u, PL("Kopia elektroniczna zapełniona")},
    {0x810100ECu, PL("Wartość nie może być wprowadzona, kasa w trybie fiskalnym")},
    {0x810100F2u, PL("Nie można wykonać raportu dziennego, raport już wykonany")},
    {0x810A0009u, PL("Pamięć podręczna pełna")},
    {0x810A0013u, PL("Pamięć podręczna zawiera 2 nieprzesłane raporty dobowe")},
};
// The table's length, which is also the highest small code that GetErrorText and MapErrorCode
// treat as a position.
constexpr int kStatusCount = static_cast<int>(sizeof(kStatusTexts) / sizeof(kStatusTexts[0]));

// Columns set before a PLU write; the values built by WritePlu and BuildPluRecord follow this
// order exactly.
const char* const kPluWriteHead =
    "PLU\tPLU_PRICE\tPLU_NAME\tPLU_TAXRATE\tPLU_BARCODE\tPLU_DPT\tPLU_UNIT\tPLU_LINK\tPLU_OTHERPRICE";
// The read head adds the two sale counters; ReadPluFields expects the reply's fields in this order
// after the status.
const char* const kPluReadHead =
    "PLU\tPLU_PRICE\tPLU_NAME\tPLU_TAXRATE\tPLU_BARCODE\tPLU_DPT\tPLU_UNIT\tPLU_LINK\tPLU_OTHERPRICE"
    "\tPLU_QUANTITY\tPLU_AMOUNT";
const char* const kDeptHead = "DPT\tDPT_NAME";
const char* const kUnitHead = "MEASUREUNIT\tMEASUREUNIT_NAME";
const char* const kTaxHead = "TAXGROUP\tTAXGROUP_RATE\tTAXGROUP_TYPE";

CChrArr Num(uint32_t v) { return NumToText(v, 0, ' ', 10); }

// A host text as a field: TAB, CR and LF become blanks so that it cannot
// shift the fields after it or end the line.
CChrArr FieldText(const char* text) {
    CChrArr r(text);
    for (int i = 0; i < r.GetLength(); ++i) {
        const uint8_t b = r[i];
        if (b == kTab || b == kCr || b == kLf) r.SetAt(i, ' ');
    }
    return r;
}

// True only for an exact byte match of the whole field; no trimming, so " 1" differs from "1".
bool Equals(const CChrArr& a, const char* text) {
    const size_t n = std::strlen(text);
    return static_cast<size_t>(a.GetLength()) == n && std::memcmp(a.data(), text, n) == 0;
}

// Decimal text, optionally signed, optionally with a fraction.
bool IsNumber(const CChrArr& field) {
    const std::string s = field.ToString();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    return digits > 0 && i == s.size();
}

uint32_t ToUnsigned(const CChrArr& field) { return static_cast<uint32_t>(StrToNum(field, 10, 0)); }

// The share of rows done in whole percent, reduced modulo 100; for example, row 990 of 1980 gives
// 99000 / 1980 = 50.
int Percent(int n, int total) { return static_cast<int>(std::trunc(n * 100.0) / total) % 100; }

std::string Format(const char* pattern, int n) {
    // A result longer than the buffer is cut short by snprintf.
    char buf[128];
    std::snprintf(buf, sizeof buf, pattern, n);
    return buf;
}

}  // namespace

CElcom50::CElcom50() {
    // Sets the base class's waiting and quiet-time fields; the quiet limit matches the 5-second
    // I/O limit.
    m_nWait = 20;
    m_dQuietSeconds = 0.5;
    m_dQuietLimitSeconds = kIoSeconds;
}

CElcom50::~CElcom50() = default;

int CElcom50::Open(int port, int baud) {
    m_nError = 0;
    m_nPort = port;
    if (!m_pSerial) {
        m_nError = -3;
        return 0;
    }
    // Always 8 data bits, no parity and 1 stop bit; only the baud rate comes from the caller.
    const int r = m_pSerial->Open(port, kQueueSize, kQueueSize, baud, 8, 'N', 1);
    if (r != 0) {
        // A positive failure code from the port becomes -1, so callers only ever see negative
        // transport errors.
        m_nError = r < 0 ? r : -1;
        return 0;
    }
    const int fo = m_pSerial->FlushOutput(port);
    const int fi = m_pSerial->FlushInput(port);
    if (fo < 0 || fi < 0) {
        // The line is open but unusable: close it again for the next job.
        const int err = fo < 0 ? fo : fi;
        m_pSerial->Close(port, 1);
        m_nError = err;
        return 0;
    }
    return 1;
}

void CElcom50::SetDeviceType(int setting, int model) {
    m_nSetting = setting;
    // Any model other than 25 is taken as model 24, which sets both the record capacity and the
    // name width.
    m_nModel = model == 25 ? 25 : 24;
    // Caches the capacity for the current model; GetMaxRecord recomputes it from m_nModel on every
    // call.
    m_nMaxRecord = GetMaxRecord();
}

// PLU numbers 1..14980 on model 25 and 1..1980 otherwise; every PLU range check and the full PLU
// walk use this value.
int CElcom50::GetMaxRecord() const { return m_nModel == 25 ? 14980 : 1980; }

int CElcom50::GetNameWidth() const { return m_nModel == 25 ? kEl50NameWidthModel25 : kEl50NameWidthModel24; }

int CElcom50::FailIfClear(int code) {
    // The first error wins: a later failure in the same operation returns 0 without hiding the
    // original cause.
    if (m_nError == 0) m_nError = code;
    return 0;
}

// ---------------------------------------------------------------- link

int CElcom50::SendLine(const CChrArr& line) { return SendBytes(line); }

int CElcom50::SendRequest(const CChrArr& command, const CChrArr& params) {
    // Each request starts with no error, so a leftover code from an earlier exchange never leaks
    // into this one.
    m_nError = 0;
    if (!m_pSerial) return FailIfClear(-3);
    // A reply that is already there completes an exchange without any wait
    // that would notice a break: the break is looked at before each request.
    if (m_pSerial->IsAborted()) {
        m_nError = -7;
        return 0;
    }
    // Drains pending output and discards unread input, so a stale line already waiting is not
    // taken as this request's answer.
    if (!ClearLine()) return 0;
    CChrArr line(command);
    line += kTab;
    line += "REQ";
    if (!params.IsEmpty()) {
        line += kTab;
        line += params;
    }
    line += kLf;
    return SendLine(line);
}

CChrArr CElcom50::ReadReply(int maxLength) {
    if (!m_pSerial) {
        FailIfClear(-3);
        return CChrArr();
    }
    // Reads up to and including the first LF, for at most maxLength bytes within 5 seconds.
    CChrArr reply = m_pSerial->ReadUntil(m_nPort, kLf, maxLength, kIoSeconds);
    DumpReadUntil(reply);
    // A line longer than the limit is handed over whole with an overflow
    // error, and may well end with its LF: the error decides, not the byte.
    const int err = m_pSerial->GetError(m_nPort);
    if (err != 0 || reply.IsEmpty() || reply.GetLength() > maxLength || reply[reply.GetLength() - 1] != kLf) {
        // A reply that is empty, too long or missing its LF, with no transport error, is reported
        // as -5.
        m_nError = err < 0 ? err : -5;
        return CChrArr();
    }
    return reply;
}

CChrArr CElcom50::ReadBytes(int n) {
    if (!m_pSerial) {
        FailIfClear(-3);
        return CChrArr();
    }
    CChrArr bytes = m_pSerial->Read(m_nPort, n, kIoSeconds);
    // A short read still returns the bytes that came, with the error set, so the caller can decide
    // what to do with them.
    if (bytes.GetLength() < n) {
        const int err = m_pSerial->GetError(m_nPort);
        m_nError = err < 0 ? err : -5;
    }
    return bytes;
}

int CElcom50::CheckReply(const CChrArr& command, CChrArr& data) {
    data = CChrArr();
    CChrArr head(command);
    head += kTab;
    head += "RSP";
    const int headLength = head.GetLength();
    auto answersThis = [&](const CChrArr& line) {
        // The line must be longer than "COMMAND\tRSP", so that the byte after the head can be
        // checked for an LF or a TAB.
        return line.GetLength() >= headLength + 1 && line.Left(headLength).bytes() == head.bytes();
    };
    CChrArr reply = ReadReply(kReplyMax);
    // A line that is not this command's answer (a late or repeated answer
    // to an earlier request, the rest of one) is dropped, and the answer
    // read after it.
    int dropped = 0;
    // At most four foreign lines are skipped; if the fifth line read still belongs to another
    // request, the branch below fails it as a bad reply.
    for (; !reply.IsEmpty() && !answersThis(reply) && dropped < kLateLines; ++dropped) reply = ReadReply(kReplyMax);
    if (reply.IsEmpty()) {
        m_pSerial->MarkUnsettled(m_nPort);
        // A line came, but none that answers: a bad answer (a break stays).
        if (dropped > 0 && m_nError != -7) m_nError = EL50_ERR_BAD_REPLY;
        // When nothing came at all (dropped is 0), the read error such as -5 from ReadReply is the
        // one kept.
        return FailIfClear(EL50_ERR_BAD_REPLY);
    }
    if (!answersThis(reply)) {
        m_nError = EL50_ERR_BAD_REPLY;
        m_pSerial->MarkUnsettled(m_nPort);
        return 0;
    }
    const uint8_t next = reply[headLength];
    if (next == kLf) return 1;
    if (next == kTab) {
        data = reply.Mid(headLength + 1, reply.GetLength() - headLength - 2);
        return 1;
    }
    m_nError = EL50_ERR_BAD_REPLY;
    return 0;
}

int CElcom50::ConnectExchange(const char* command) {
    m_nError = 0;
    if (!m_pSerial) return FailIfClear(-3);
    if (!ClearLine()) return 0;
    CChrArr line(command);
    line += kTab;
    line += "REQ";
    line += kLf;
    // The answer is read but not judged: a register that was not connected
    // answers DISCONNECT with an error, and CONNECT may report a connection
    // that already stands.
    if (SendLine(line)) ReadReply(kConnectReplyMax);
    // A break must not be lost in the unexamined answer.
    if (m_nError == -7) return 0;
    // Success means only that no break happened; a send or read failure here is not reported.
    return 1;
}

int CElcom50::Connect() {
    // No new connection after a break (closing one still goes out).
    if (m_pSerial && m_pSerial->IsAborted()) {
        m_nError = -7;
        return 0;
    }
    return ConnectExchange("CONNECT");
}

int CElcom50::Disconnect() {
    // Clears the error before closing; ConnectionBody saves the body's error first so that this
    // does not erase it.
    m_nError = 0;
    return ConnectExchange("DISCONNECT");
}

CChrArr CElcom50::SplitField(CChrArr& rest, uint8_t separator) {
    // With no separator the whole remainder is the field and rest becomes empty. For example,
    // "a\tb" gives "a" and leaves "b".
    const int at = rest.Find(separator);
    if (at < 0) {
        CChrArr all = rest;
        rest = CChrArr();
        return all;
    }
    CChrArr field = rest.Left(at);
    rest = rest.Mid(at + 1);
    return field;
}

CChrArr CElcom50::NextField(CChrArr& rest) { return SplitField(rest, kTab); }

bool CElcom50::ParseStatus(const CChrArr& field, uint32_t& status) {
    // IsNumber guarantees at least one digit, so the scans below cannot run past the end of the
    // text.
    if (!IsNumber(field)) return false;
    const std::string s = field.ToString();
    size_t i = 0;
    while (s[i] == ' ') ++i;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    // Taken as a 64-bit integer (wrapping, so absurdly long texts cannot
    // overflow); the fraction is cut off; the low 32 bits are the code.
    uint64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10u + static_cast<uint64_t>(s[i++] - '0');
    // A negative status wraps around, so "-1" becomes 0xFFFFFFFF and then maps to -1 in
    // RequestStatus.
    if (negative) v = 0u - v;
    status = static_cast<uint32_t>(v & 0xFFFFFFFFu);
    return true;
}

int CElcom50::MapErrorCode(uint32_t code) {
    for (int i = 0; i < kStatusCount; ++i) {
        // A known 32-bit code becomes its 1-based table position; for example, 0x80060007 is the
        // eighth entry and gives 8.
        if (kStatusTexts[i].code32 == code) return i + 1;
    }
    // An unknown code passes through unchanged, reinterpreted as a signed int.
    return static_cast<int>(code);
}

std::string CElcom50::GetErrorText(int code) {
    // Small codes are read as table positions first, so a raw device code from 1 to the table
    // length would show that row's text.
    if (code >= 1 && code <= kStatusCount) return kStatusTexts[code - 1].text;
    const uint32_t code32 = static_cast<uint32_t>(code);
    for (int i = 0; i < kStatusCount; ++i) {
        if (kStatusTexts[i].code32 == code32) return kStatusTexts[i].text;
    }
    // The driver's own range and reply errors come after both table lookups; anything else goes to
    // the base class.
    switch (code) {
    case EL50_ERR_PLU_NUMBER: return PL("Numer PLU poza zakresem");
    case EL50_ERR_PRICE: return PL("Cena towaru poza zakresem");
    case EL50_ERR_DEPT_NUMBER: return PL("Numer działu poza zakresem");
    case EL50_ERR_UNIT_NUMBER: return PL("Numer jednostki miary poza zakresem");
    case EL50_ERR_BAD_REPLY: return PL("Błędne dane lub niepełna odpowiedź kasy");
    default: break;
    }
    return CTelepathyECR::GetErrorText(code);
}

// ------------------------------------------------------------ exchanges

int CElcom50::ClearLine() {
    const int drained = m_pSerial->WaitOutputDrained(m_nPort, kIoSeconds);
    if (drained != 0) {
        m_nError = drained < 0 ? drained : -5;
        // A stuck output queue is discarded so that the next exchange starts empty, while the
        // drain error stays set.
        m_pSerial->FlushOutput(m_nPort);
        return 0;
    }
    m_pSerial->FlushInput(m_nPort);
    return 1;
}

int CElcom50::Request(const char* command, const CChrArr& params, CChrArr& data) {
    const CChrArr cmd(command);
    // A failed send already carries its transport error; the bad-reply code is only used when none
    // is set.
    if (!SendRequest(cmd, params)) return FailIfClear(EL50_ERR_BAD_REPLY);
    return CheckReply(cmd, data);
}

int CElcom50::RequestStatus(const char* command, const CChrArr& params, CChrArr& data) {
    if (!Request(command, params, data)) return 0;
    const CChrArr field = NextField(data);
    uint32_t status = 0;
    if (!ParseStatus(field, status)) {
        m_nError = EL50_ERR_BAD_REPLY;
        return 0;
    }
    // Zero is success. Any other status ends the operation with the mapped code; the remaining
    // fields stay in data for the caller.
    if (status != 0) {
        // A register's code never stands for a transport failure or a user
        // break (-1 .. -10): such a status is a bad answer.
        const int code = MapErrorCode(status);
        // For example, a device status of "-3" would map to -3, which would look like "no line";
        // it is reported as a bad reply instead.
        m_nError = code <= -1 && code >= -10 ? EL50_ERR_BAD_REPLY : code;
        return 0;
    }
    return 1;
}

int CElcom50::SetHead(const CChrArr& columns) {
    CChrArr data;
    return RequestStatus("SETHEAD", columns, data);
}

int CElcom50::WriteRecord(const CChrArr& head, const CChrArr& values) {
    // Every write sends its column head first, so each SETREC is read against the columns it was
    // built for.
    if (!SetHead(head)) return 0;
    CChrArr data;
    return RequestStatus("SETREC", values, data);
}

// One connection around `body`. The first error of the operation survives
// the closing exchange.
int CElcom50::ConnectionBody(const std::function<int()>& body) {
    // A failed CONNECT (including after a break) runs no part of the body.
    if (!Connect()) return FailIfClear(EL50_ERR_BAD_REPLY);
    const int r = body();
    // Saved before Disconnect, which resets m_nError; without this, every failure would be
    // reported as a bad reply.
    const int error = m_nError;
    Disconnect();
    if (r == 1) {
        // On success any error from the closing exchange is discarded.
        m_nError = 0;
        return 1;
    }
    // A body that failed without setting an error is still reported, as a bad reply.
    m_nError = error != 0 ? error : EL50_ERR_BAD_REPLY;
    return 0;
}

// ------------------------------------------------------------- records

CChrArr CElcom50::FormatPrice(double price) {
    // -0.0 compares equal to 0.0, so the assignment turns it into +0.0 before formatting.
    if (price == 0.0) price = 0.0;   // no "-0.00"
    // Two decimals with no width, then trimmed of blanks; for example, 12.5 becomes "12.50".
    return ChrTrim(DoubleToText(price, Decimals{2}, Width{0}), ' ');
}

int CElcom50::CheckPlu(Elcom50Plu& record) {
    m_nError = 0;
    // The PLU number, tax group, price and link are rejected with their own codes, before anything
    // is sent.
    if (record.number < 1 || record.number > static_cast<uint32_t>(GetMaxRecord())) {
        m_nError = EL50_ERR_PLU_NUMBER;
        return 0;
    }
    if (record.taxGroup < 1 || record.taxGroup > kEl50TaxGroups) {
        m_nError = EL50_ERR_TAX_GROUP;
        return 0;
    }
    if (!std::isfinite(record.price) || record.price < 0.0 || record.price > kEl50MaxPrice) {
        m_nError = EL50_ERR_PRICE;
        return 0;
    }
    if (record.link > kEl50MaxLink) {
        m_nError = EL50_ERR_BAD_REPLY;
        return 0;
    }
    // An out-of-range unit is corrected to unit 1 rather than rejected.
    if (record.unit < 1 || record.unit > kEl50Units) record.unit = 1;
    return 1;
}

CChrArr CElcom50::BuildPluRecord(Elcom50Plu& record) const {
    // Repeats the unit correction so that a record built without CheckPlu still carries a valid
    // unit.
    if (record.unit < 1 || record.unit > kEl50Units) record.unit = 1;
    CChrArr line = FormatPrice(record.price);
    line += kTab;
    line += ChrPadRight(FieldText(record.name), GetNameWidth(), ' ');
    line += kTab;
    // Only the last decimal digit of the tax group is written; CheckPlu limits the group to
    // 1..kEl50TaxGroups.
    line += static_cast<uint8_t>('0' + (record.taxGroup % 10));
    line += kTab;
    // The barcode is trimmed of blanks and left-padded with '0' to the fixed barcode width.
    line += ChrPadLeft(ChrTrim(FieldText(record.barcode), ' '), kEl50BarcodeWidth, '0');
    line += kTab;
    line += Num(record.department);
    line += kTab;
    line += Num(record.unit);
    line += kTab;
    // A link of 0 is written as four zeros.
    line += record.link == 0 ? CChrArr("0000") : Num(record.link);
    line += kTab;
    // Only the value 1 writes "1"; every other value writes "0".
    line += record.otherPrice == 1 ? "1" : "0";
    line += kTab;
    return line;
}

int CElcom50::ReadPluFields(CChrArr& data, Elcom50Plu& plu, Elcom50Sale& sale) const {
    CChrArr f[10];
    // A missing column yields an empty field, which fails the checks below, so a short reply is
    // rejected.
    for (CChrArr& field : f) field = NextField(data);
    // Every column must be there; the barcode alone may be empty.
    const int numeric[] = {0, 2, 4, 5, 6, 8, 9};
    for (int i : numeric) {
        if (!IsNumber(f[i])) return 0;
    }
    // Name and other-price are the text columns checked only for presence; the barcode at f[3] may
    // be empty.
    if (f[1].IsEmpty() || f[7].IsEmpty()) return 0;
    plu.price = TextToDouble(f[0]);
    sale.quantity = TextToDouble(f[8]);
    sale.amount = TextToDouble(f[9]);
    // Hundreds of digits still read as a number, an infinite one: no host
    // gets that as a price or a figure.
    if (!std::isfinite(plu.price) || !std::isfinite(sale.quantity) || !std::isfinite(sale.amount)) return 0;
    CopyTextField(plu.name, f[1], static_cast<size_t>(GetNameWidth()));
    plu.taxGroup = ToUnsigned(f[2]);
    CopyTextField(plu.barcode, f[3], kEl50BarcodeWidth);
    plu.department = ToUnsigned(f[4]);
    plu.unit = ToUnsigned(f[5]);
    plu.link = ToUnsigned(f[6]);
    // Read back as 1 or 2, whereas a write sends "1" or "0".
    plu.otherPrice = Equals(f[7], "1") ? 1 : 2;
    // The sale carries no PLU number; WalkPlu hands the number on in plu instead.
    sale.number = 0;
    std::memcpy(sale.name, plu.name, sizeof sale.name);
    std::memcpy(sale.barcode, plu.barcode, sizeof sale.barcode);
    return 1;
}

// ---------------------------------------------------------- operations

int CElcom50::ClearSale() {
    return ConnectionBody([this] {
        CChrArr data;
        // Asks the register for the PLU report with the "NO" option in a single status-checked
        // exchange.
        return RequestStatus("MAKEREPORT", CChrArr("PLU_Z\tNO"), data);
    });
}

int CElcom50::WritePlu(Elcom50Plu& record) {
    if (!CheckPlu(record)) return 0;
    CChrArr values("PLU\t");
    values += Num(record.number);
    values += kTab;
    values += BuildPluRecord(record);
    // The lambda uses values by reference; it runs before WritePlu returns, so the buffer is still
    // alive.
    return ConnectionBody([&] { return WriteRecord(CChrArr(kPluWriteHead), values); });
}

int CElcom50::DeletePlu(const Elcom50Plu& record) {
    m_nError = 0;
    if (record.number < 1 || record.number > static_cast<uint32_t>(GetMaxRecord())) {
        m_nError = EL50_ERR_PLU_NUMBER;
        return 0;
    }
    CChrArr values("PLU\t");
    values += Num(record.number);
    // A PLU is deleted by writing tax rate 0 to it; ReadAllPlu likewise skips records whose tax
    // group is 0.
    values += "\t0";
    return ConnectionBody([&] { return WriteRecord(CChrArr("PLU\tPLU_TAXRATE"), values); });
}

int CElcom50::WriteDepartments(const Elcom50Dept& record) {
    m_nError = 0;
    if (record.number < 1 || record.number > kEl50Departments) {
        m_nError = EL50_ERR_DEPT_NUMBER;
        return 0;
    }
    CChrArr values("DPT\t");
    values += Num(record.number);
    values += kTab;
    values += ChrPadRight(FieldText(record.name), GetNameWidth(), ' ');
    return ConnectionBody([&] { return WriteRecord(CChrArr(kDeptHead), values); });
}

int CElcom50::WriteUnits(const Elcom50Unit& record) {
    m_nError = 0;
    if (record.number < 1 || record.number > kEl50Units) {
        m_nError = EL50_ERR_UNIT_NUMBER;
        return 0;
    }
    CChrArr values("MEASUREUNIT\t");
    values += Num(record.number);
    values += kTab;
    // Unit names are padded to kEl50UnitNameSent, while a read copies at most kEl50UnitNameWidth
    // characters.
    values += ChrPadRight(FieldText(record.name), kEl50UnitNameSent, ' ');
    return ConnectionBody([&] { return WriteRecord(CChrArr(kUnitHead), values); });
}

int CElcom50::WalkPlu(const std::function<void(const Elcom50Plu&, const Elcom50Sale&)>& each) {
    return ConnectionBody([&] {
        // One SETHEAD serves every GETREC in the walk.
        if (!SetHead(CChrArr(kPluReadHead))) return 0;
        const int max = GetMaxRecord();
        // Asks for every number from 1 to the capacity and stops at the first failed request or
        // unreadable record.
        for (int n = 1; n <= max; ++n) {
            CChrArr params("PLU\t");
            params += Num(static_cast<uint32_t>(n));
            CChrArr data;
            if (!RequestStatus("GETREC", params, data)) return 0;
            Elcom50Plu plu;
            Elcom50Sale sale;
            if (!ReadPluFields(data, plu, sale)) {
                plu.number = 0;
                m_nError = EL50_ERR_BAD_REPLY;
                return 0;
            }
            // Progress is reported before the callback, with the 1-based row number in the text.
            Notify(ECR_EVENT_ITEM, Format("Pobieranie danych PLU - %i", n), Percent(n, max), 0);
            plu.number = static_cast<uint32_t>(n);
            each(plu, sale);
        }
        return 1;
    });
}

int CElcom50::ReadAllPlu(const PluSink& sink) {
    return WalkPlu([&](const Elcom50Plu& plu, const Elcom50Sale&) {
        // A slot with an empty name, tax group 0 or department 0 is not handed on; a null sink
        // receives nothing.
        if (plu.name[0] != 0 && plu.taxGroup != 0 && plu.department != 0 && sink) sink(plu);
    });
}

int CElcom50::ReadSale(const SaleSink& sink) {
    return WalkPlu([&](const Elcom50Plu& plu, const Elcom50Sale& sale) {
        if (sink) sink(plu, sale);
    });
}

int CElcom50::ReadPlu(Elcom50Plu& record) {
    m_nError = 0;
    if (record.number < 1 || record.number > static_cast<uint32_t>(GetMaxRecord())) {
        m_nError = EL50_ERR_PLU_NUMBER;
        return 0;
    }
    return ConnectionBody([&] {
        if (!SetHead(CChrArr(kPluReadHead))) return 0;
        CChrArr params("PLU\t");
        params += Num(record.number);
        CChrArr data;
        if (!RequestStatus("GETREC", params, data)) return 0;
        Elcom50Plu plu;
        Elcom50Sale sale;
        if (!ReadPluFields(data, plu, sale)) {
            // A reply that came with status 0 but cannot be parsed gets its own error code here,
            // unlike in WalkPlu.
            m_nError = EL50_ERR_PLU_UNREADABLE;
            return 0;
        }
        plu.number = record.number;
        // The caller's record changes only on success; a failure leaves it as it was passed in.
        record = plu;
        return 1;
    });
}

int CElcom50::ReadNameRows(const char* head, const char* table, int count, const std::string& progressText,
                           const std::function<void(int row, const CChrArr& name)>& store) {
    return ConnectionBody([&] {
        if (!SetHead(CChrArr(head))) return 0;
        for (int n = 1; n <= count; ++n) {
            CChrArr params(table);
            params += '\t';
            params += Num(static_cast<uint32_t>(n));
            CChrArr data;
            if (!RequestStatus("GETREC", params, data)) return 0;
            CChrArr name = NextField(data);
            // An empty name is stored as "---", so a caller cannot tell an unnamed row from one
            // named "---".
            if (name.IsEmpty()) name = "---";
            Notify(ECR_EVENT_ITEM, Format(progressText.c_str(), n), Percent(n, count), 0);
            store(n, name);
        }
        return 1;
    });
}

int CElcom50::ReadDepartments(Elcom50Dept table[kEl50Departments]) {
    for (int i = 0; i < kEl50Departments; ++i) {
        // Rows are numbered before the read, so rows left after a failure keep their number and an
        // empty name.
        table[i] = Elcom50Dept();
        table[i].number = static_cast<uint32_t>(i + 1);
    }
    return ReadNameRows(kDeptHead, "DPT", kEl50Departments, PL("Pobieranie danych o działach tow. - %i"),
                        [&](int n, const CChrArr& name) {
                            CopyTextField(table[n - 1].name, name, static_cast<size_t>(GetNameWidth()));
                        });
}

int CElcom50::ReadUnits(Elcom50Unit table[kEl50Units]) {
    for (int i = 0; i < kEl50Units; ++i) {
        table[i] = Elcom50Unit();
        table[i].number = static_cast<uint32_t>(i + 1);
    }
    return ReadNameRows(kUnitHead, "MEASUREUNIT", kEl50Units, "Pobieranie danych jed.miary - %i",
                        [&](int n, const CChrArr& name) { CopyTextField(table[n - 1].name, name, kEl50UnitNameWidth); });
}

int CElcom50::ReadTaxGroups(double rates[8]) {
    // -3.0 marks a group that is unused or not read; groups past kEl50TaxGroups keep it.
    for (int i = 0; i < 8; ++i) rates[i] = -3.0;
    return ConnectionBody([&] {
        if (!SetHead(CChrArr(kTaxHead))) return 0;
        for (int g = 1; g <= kEl50TaxGroups; ++g) {
            CChrArr params("TAXGROUP\t");
            params += static_cast<uint8_t>('0' + g);
            CChrArr data;
            if (!RequestStatus("GETREC", params, data)) return 0;
            const CChrArr rate = NextField(data);
            const CChrArr type = NextField(data);
            // The rate counts only for a group of type 1; an exempt or unused
            // group may leave it empty.
            const bool typed = IsNumber(type);
            const uint32_t kind = typed ? ToUnsigned(type) : 0;
            const double value = kind == 1 && IsNumber(rate) ? TextToDouble(rate) : 0.0;
            // A missing type is always a bad reply; a missing or infinite rate is one only for
            // type 1.
            if (!typed || (kind == 1 && (!IsNumber(rate) || !std::isfinite(value)))) {
                m_nError = EL50_ERR_BAD_REPLY;
                return 0;
            }
            // Type 1 gives the rate, type 2 gives -1.0, and any other type gives -3.0.
            rates[g - 1] = kind == 1 ? value : kind == 2 ? -1.0 : -3.0;
        }
        return 1;
    });
}

// Opens no connection of its own; ReadDeviceInfo calls it inside one.
int CElcom50::GetDevInfo(CChrArr& data) { return RequestStatus("GETDEVINFO", CChrArr(), data); }

int CElcom50::GetDevState(int& state) {
    state = 0;
    CChrArr data;
    // Uses Request rather than RequestStatus: the first field is the state itself, so a nonzero
    // value is returned, not treated as an error.
    if (!Request("GETDEVSTATE", CChrArr(), data)) return 0;
    uint32_t status = 0;
    if (!ParseStatus(NextField(data), status)) {
        m_nError = EL50_ERR_BAD_REPLY;
        return 0;
    }
    state = static_cast<int>(status);
    return 1;
}

int CElcom50::ReadDeviceInfo(std::string& text) {
    text.clear();
    return ConnectionBody([&] {
        CChrArr data;
        if (!GetDevInfo(data)) return 0;
        static const char* const kLabels[] = {
            "Typ kasy : ", "Symbol kraju : ", "Wersja software'u : ", PL("Wersja protokołu : "), "Tryb pracy : ",
        };
        // At most five labelled lines, each ended by CR LF; the first empty field ends the text
        // early.
        for (const char* label : kLabels) {
            const CChrArr value = NextField(data);
            if (value.IsEmpty()) break;
            text += label;
            text += value.ToString();
            text += "\r\n";
        }
        return 1;
    });
}
