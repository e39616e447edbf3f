/*
 * Shared line and field code for the CAS LP scale drivers. The static helpers turn record numbers
 * and texts into fixed-width bytes (big- or little-endian integers, 28-byte names, six-digit item
 * codes) and back. Send, ReadCount and ReadLine all go through m_held; once a break has come,
 * reads no longer wait, and a short answer fails with -7 and leaves the line unsettled.
 * FinishExchange sends what the scale still waits for without reading an answer and remembers it,
 * and TakeUnconfirmed hands that over once and then forgets it.
 */
#include "drivers/cas/cas_lp_link.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "drivers/common/error_table_b.h"
#include "drivers/common/scale_records.h"

namespace {

constexpr int kIoSeconds = 5;
constexpr int kNameWidth = 28;
constexpr uint8_t kCr = 0x0D;

}  // namespace

CCasLpLink::CCasLpLink() {
    m_nWait = 1;
    m_nRetry = 5;
}

std::string CCasLpLink::GetErrorText(int code) { return ErrorTextB(code); }

CChrArr CCasLpLink::MapPolishLetters(const CChrArr& text) { return Cp1250ToAscii(text); }

CChrArr CCasLpLink::NameField(const std::string& name) {
    return ChrPadRight(MapPolishLetters(CChrArr(name)), kNameWidth, ' ');
}

uint32_t CCasLpLink::ItemCodeNumber(const std::string& code) {
    // Example: "12a3" is padded to "0012a3", and the loop stops at 'a', giving 12.
    const CChrArr padded = ChrPadLeft(CChrArr(code), 6, '0');
    uint32_t n = 0;
    for (int i = 0; i < padded.GetLength(); ++i) {
        const uint8_t c = padded[i];
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n;
}

std::string CCasLpLink::ItemCodeText(uint32_t number) { return NumToText(number, 6, '0', 10).ToString(); }

int CCasLpLink::CheckFields(const CasLpPluRecord& r, int departmentBits, CasLpFields& out) {
    if (!ScaleHundredths(r.price, out.hundredths)) return CASLP_ERR_PRICE_RANGE;
    // The added 0.1 keeps a product just short of a whole number from being truncated one too low;
    // 1.5 gives 1500.1, which is truncated to 1500. A negative amount becomes -1 and fails the
    // range check.
    const double amount = r.amount >= 0.0 ? std::trunc(r.amount * 1000.0 + 0.1) : -1.0;   // NaN fails too
    if (!(amount >= 0.0 && amount <= 65535.0)) return CASLP_ERR_PRICE_RANGE;
    out.thousandths = static_cast<uint32_t>(amount);
    if (r.sellDate > 0xFFFFu || r.code > 0xFFFFu) return CASLP_ERR_BAD_ANSWER;
    // With 16 bits the highest department is 65535; with 24 bits it is 16777215.
    if (r.department > (uint32_t{1} << departmentBits) - 1) return CASLP_ERR_BAD_ANSWER;
    out.itemCode = ItemCodeNumber(r.itemCode);
    return 0;
}

CChrArr CCasLpLink::BigEndian(uint32_t value, int bytes) {
    CChrArr out;
    // The most significant byte goes first, so BigEndian(0x1234, 2) gives the bytes 12 34, and
    // LittleEndian gives 34 12.
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<uint8_t>(value >> (8 * i));
    return out;
}

CChrArr CCasLpLink::LittleEndian(uint32_t value, int bytes) {
    CChrArr out;
    for (int i = 0; i < bytes; ++i) out += static_cast<uint8_t>(value >> (8 * i));
    return out;
}

uint32_t CCasLpLink::ReadBigEndian(const CChrArr& bytes, int at, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | bytes[at + i];
    return v;
}

uint32_t CCasLpLink::ReadLittleEndian(const CChrArr& bytes, int at, int count) {
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 8) | bytes[at + i];
    return v;
}

std::string CCasLpLink::ReadName(const CChrArr& bytes, int at) {
    const std::string field(reinterpret_cast<const char*>(bytes.data()) + at, kNameWidth);
    // The name stops at the first zero byte; a field with no zero byte keeps all 28 bytes, padding
    // included.
    return field.substr(0, strnlen(field.c_str(), field.size()));
}

int CCasLpLink::LineFailed() {
    const int code = m_pSerial ? m_pSerial->GetError(m_nPort) : 0;
    // Returns 0 so that a caller can return its result directly as a failure.
    m_nError = code != 0 ? code : CASLP_ERR_BAD_ANSWER;
    return 0;
}

int CCasLpLink::WaitBroken(CChrArr& out) {
    if (!out.IsEmpty()) DumpReceived(out);
    out.RemoveAll();
    m_pSerial->MarkUnsettled(m_nPort);
    m_nError = -7;
    return 0;
}

int CCasLpLink::WrongAnswer() {
    m_pSerial->MarkUnsettled(m_nPort);
    m_nError = CASLP_ERR_BAD_ANSWER;
    return 0;
}

void CCasLpLink::FinishExchange(const CChrArr& owed) {
    // Send sets m_nError when it fails, so the job's own error is saved here and restored
    // afterwards.
    const int error = m_nError;
    m_pSerial->ClearUnsettled(m_nPort);   // the scale waits: no quiet line first
    Send(owed);
    m_pSerial->MarkUnsettled(m_nPort);
    m_nError = error;
    // This is remembered even when Send failed, so the next wake-up can tell whether the scale
    // still waits for it.
    m_unconfirmed = owed;
}

CChrArr CCasLpLink::TakeUnconfirmed() {
    CChrArr owed;
    // The swap leaves m_unconfirmed empty, so a second call returns nothing.
    std::swap(owed, m_unconfirmed);
    return owed;
}

int CCasLpLink::NotBroken() {
    if (!m_pSerial->IsAborted()) return 1;
    m_nError = -7;
    return 0;
}

int CCasLpLink::AnswerSeconds() const { return m_held.Came() ? 0 : kIoSeconds; }

int CCasLpLink::RestOfCommand(const std::function<int()>& rest) {
    bool came = false;
    const int r = m_held.Run(m_pSerial, rest, came);
    if (!came) return r;
    m_nError = -7;
    return 0;
}

int CCasLpLink::Send(const CChrArr& bytes) {
    DumpSent(bytes);
    // With no serial object, the bytes go out through SendAll without the hold or the drain wait.
    if (!m_pSerial) return SendAll(bytes);
    int written = 0;
    int code = m_held.Write(m_pSerial, m_nPort, bytes, kIoSeconds, written);
    if (code == 0 && written != bytes.GetLength()) code = CASLP_ERR_BAD_ANSWER;   // fewer bytes written than asked
    if (code == 0) code = m_held.WaitDrained(m_pSerial, m_nPort, kIoSeconds);
    if (code == 0) return 1;
    m_nError = code;
    return 0;
}

int CCasLpLink::ReadCount(int n, CChrArr& out) {
    TakeBreak();
    out = m_pSerial->Read(m_nPort, n, AnswerSeconds());
    // A break during the timed read clears the break and takes whatever else is already buffered,
    // without waiting.
    if (m_held.Holding() && out.GetLength() < n && m_pSerial->GetError(m_nPort) == -7) {
        TakeBreak();   // a break in the wait: what has come of the answer is taken all the same
        out += m_pSerial->Read(m_nPort, n - out.GetLength(), 0);
    }
    // Once a break has come, a short answer is not waited for; it fails with -7 instead of the
    // line's error.
    if (m_held.Came() && out.GetLength() != n) return WaitBroken(out);
    if (!out.IsEmpty()) DumpReceived(out);
    if (out.GetLength() != n) return LineFailed();
    return 1;
}

int CCasLpLink::ReadLine(int max, CChrArr& out) {
    TakeBreak();
    out = m_pSerial->ReadUntil(m_nPort, kCr, max, AnswerSeconds());
    if (m_held.Holding() && out.IsEmpty() && m_pSerial->GetError(m_nPort) == -7) {
        TakeBreak();
        out = m_pSerial->ReadUntil(m_nPort, kCr, max, 0);
    }
    // A line counts as whole only if it ends in CR; a line cut at `max` or by the time-out fails.
    const bool whole = !out.IsEmpty() && out[out.GetLength() - 1] == kCr;
    if (m_held.Came() && !whole) return WaitBroken(out);
    if (!out.IsEmpty()) DumpReadUntil(out);
    if (!whole) return LineFailed();
    return 1;
}
