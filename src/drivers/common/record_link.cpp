/*
 * Sends and receives STX-framed records over a half-duplex serial line for the register classes
 * built on this one. Open sets up the port from the traits. Frame wraps a text with STX, an end
 * byte and an XOR check byte; SendRecord sends it until ACK, and PollRecord and ReadBody receive
 * records and answer each with ACK or NAK. m_registersTurn is set by AnswerENQ, cleared by an EOT
 * sent or read, and CommandSequence closes a turn left open before it sends. Subclasses supply
 * ReadDeviceError, Recover and NewLink; errors in m_nError are negative port codes, -7 for a
 * break, 999 for an unexpected answer and 998 for the register's EOT in PollRecord.
 */
#include "drivers/common/record_link.h"

#include "drivers/common/record_fields.h"

CRecordLink::CRecordLink(const RecordLinkTraits& traits) : m_traits(traits) {}

int CRecordLink::Open(int port, int baud) {
    m_nError = 0;
    // A new port clears the pending turn, since that register is on another line; reopening the
    // same port keeps the flag.
    if (port != m_nPort) m_registersTurn = false;   // that register is not on this line
    m_nPort = port;
    if (!m_pSerial) {
        m_nError = -3;
        return 0;
    }
    // The queues are 1024 bytes each, with the traits' data bits and parity; any nonzero result is
    // taken as the error.
    int r = m_pSerial->Open(port, 1024, 1024, baud, m_traits.dataBits, m_traits.parity, 1);
    if (r != 0) {
        m_nError = r;
        return 0;
    }
    int err = 0;
    // The CTS wait is set when either trait asks for it; the other handshake settings follow only
    // if that call left no error.
    if (m_traits.handshake || m_traits.ctsWait) {
        m_pSerial->SetCtsWait(port, 1);
        err = m_pSerial->GetError(port);
        if (err == 0 && m_traits.handshake) {
            m_pSerial->SetLineOption3(port, 1);
            m_pSerial->SetDtrMode(port, 2);
            m_pSerial->SetRtsMode(port, 1);
            m_pSerial->SetXonXoff(port, 0);
        }
    }
    if (err == 0) {
        m_pSerial->FlushOutput(port);
        err = m_pSerial->GetError(port);
    }
    // FlushInput's own return is the error here, while FlushOutput's is read back with GetError;
    // only a negative code closes the port again.
    if (err == 0) err = m_pSerial->FlushInput(port);
    if (err < 0) {
        // The line was opened but is not usable: give it back.
        m_pSerial->Close(port, 1);
        m_nError = err;
        return 0;
    }
    return 1;
}

void CRecordLink::Close() {
    if (m_pSerial) ClosePort();
    m_nError = 0;
}

bool CRecordLink::Aborted() {
    if (m_pSerial && m_pSerial->IsAborted()) {
        m_nError = -7;
        return true;
    }
    return false;
}

uint8_t CRecordLink::Checksum(const CChrArr& bytes) {
    uint8_t x = 0;
    // Example: bytes 0x41 and 0x03 give 0x42; no bytes give 0.
    for (int i = 0; i < bytes.GetLength(); ++i) x ^= bytes[i];
    return x;
}

CChrArr CRecordLink::Frame(const CChrArr& letter, const CChrArr& text, uint8_t end) {
    // Example: no letter, text "Zp", end ETX gives 02 5A 70 03 29; the check covers letter, text
    // and end byte but not STX.
    CChrArr body = letter + text;
    body += end;
    CChrArr frame(1, STX);
    frame += body;
    frame += Checksum(body);
    return frame;
}

// ---------------------------------------------------------------- bytes

int CRecordLink::WriteBytes(const CChrArr& bytes) {
    DumpSent(bytes);
    return SendAll(bytes, 10);
}

int CRecordLink::SendByte(uint8_t b) { return WriteBytes(CChrArr(1, b)); }

int CRecordLink::SendEOT() {
    if (!SendByte(EOT)) return 0;
    // The flag is cleared only when the EOT actually went out.
    m_registersTurn = false;
    return 1;
}

CChrArr CRecordLink::ReadBytes(int n) {
    if (!m_pSerial) {
        m_nError = -3;
        return CChrArr();
    }
    // The read waits the traits' readSeconds; on a short read the port's negative error is kept,
    // or -5, and the caller gets an empty array.
    CChrArr bytes = m_pSerial->Read(m_nPort, n, m_traits.readSeconds);
    DumpReceived(bytes);
    if (bytes.GetLength() != n) {
        int err = m_pSerial->GetError(m_nPort);
        m_nError = err < 0 ? err : -5;
        return CChrArr();
    }
    return bytes;
}

int CRecordLink::ReadByte() {
    CChrArr b = ReadBytes(1);
    if (b.IsEmpty()) return -1;
    if (b[0] == EOT) m_registersTurn = false;   // the register ends its turn
    return b[0];
}

int CRecordLink::AnswerENQ() {
    // The PC has ended its turn: the register's is owed from now on, and a
    // job that ends before it was opened and closed leaves it to the next
    // job to end (the register may still open it late).
    m_registersTurn = true;
    // The flag stays set even when this fails, so a later EndRegistersTurn sends the EOT the
    // register may still be owed.
    const int b = ReadByte();
    if (b < 0) return 0;
    if (b != ENQ) {
        // Any other byte means the register is mid-exchange; the line is marked so the next
        // request waits for it to go quiet.
        m_nError = 999;
        MarkLineUnsettled();
        return 0;
    }
    if (!SendByte(ACK)) return 0;
    m_registersTurn = true;
    return 1;
}

void CRecordLink::EndRegistersTurn() {
    if (!m_registersTurn || !m_pSerial) return;
    // The caller's error is saved so the EOT and its outcome do not replace the error that made
    // the PC give up.
    const int err = m_nError;
    SendEOT();
    // The register's answer to this EOT is not read here; the unsettled mark makes the next
    // request wait it out.
    MarkLineUnsettled();
    m_registersTurn = false;   // once: a register that is gone is not asked again
    m_nError = err;
}

void CRecordLink::MarkLineUnsettled() {
    if (m_pSerial) m_pSerial->MarkUnsettled(m_nPort);
}

// A time-out also gives 0, with the read's error left in m_nError.
int CRecordLink::ReadEOT() { return ReadByte() == EOT ? 1 : 0; }

int CRecordLink::ExpectEOT() {
    const int b = ReadByte();
    if (b < 0) return 0;
    if (b != EOT) {
        m_nError = 999;
        MarkLineUnsettled();
        return 0;
    }
    return 1;
}

int CRecordLink::DrainAndFlush() {
    // Output still queued after the wait is discarded and the wait's code becomes the error; on
    // success input is emptied so stale bytes are not taken as the answer.
    int d = m_pSerial ? m_pSerial->WaitOutputDrained(m_nPort, 5) : -3;
    if (d != 0) {
        m_nError = d;
        if (m_pSerial) m_pSerial->FlushOutput(m_nPort);
        return 0;
    }
    m_pSerial->FlushInput(m_nPort);
    return 1;
}

// ---------------------------------------------------------------- records

int CRecordLink::HandleDle() {
    const int b = ReadByte();
    if (b < 0) return 0;
    // 0x2C accepts the record; 0x40 is an error report that follows the PC's EOT and the
    // register's ENQ; any other byte is 999.
    if (b == 0x2C) {
        // Accepted, once the PC has done what the register asks for.
        if (!NewLink()) return 0;
        m_nError = 0;
        return 1;
    }
    if (b == 0x40) {
        int code = 0;
        if (SendEOT() && AnswerENQ()) ReadDeviceError(code);
        // A failed step keeps its own error; only a clean run with no code read falls back to 999.
        if (m_nError == 0) m_nError = 999;
        return 0;
    }
    m_nError = 999;
    return 0;
}

int CRecordLink::SendRecord(const CChrArr& letter, const CChrArr& text, uint8_t end) {
    if (!m_pSerial) {
        m_nError = -3;
        return 0;
    }
    // Both queues are emptied before the first transmission so no old answer is read as this
    // frame's.
    m_pSerial->FlushOutput(m_nPort);
    m_pSerial->FlushInput(m_nPort);
    const CChrArr frame = Frame(letter, text, end);
    // sent counts transmissions and grows only after a write, so a NAK and a Recover result of 1
    // each use up one of the seven.
    for (int sent = 0; sent < kTransmissions;) {
        if (Aborted()) return 0;
        if (!WriteBytes(frame)) return 0;
        ++sent;
        const int b = ReadByte();
        // A break reported while waiting ends the send at once, without EOT.
        if (m_nError == -7) return 0;
        if (b == ACK) {
            m_nError = 0;
            return 1;
        }
        if (b == NAK) continue;
        // STX in place of ACK is an error record only for classes without a letter; with a letter
        // it falls through to Recover.
        if (b == STX && !m_traits.letter) {
            int code = 0;
            m_nError = 0;
            ReadDeviceError(code);
            if (m_nError == 0) m_nError = 999;
            return 0;
        }
        if (b == DLE && m_traits.letter) return HandleDle();
        // Silence, or a byte that answers nothing (0x00 included).
        const int r = Recover(frame);
        if (r == 2) {
            m_nError = 0;
            return 1;
        }
        if (r == 0) {
            if (m_nError == 0) m_nError = 999;
            return 0;
        }
    }
    // The register keeps refusing: the PC ends its turn.
    if (Aborted()) return 0;
    // Success still ends with 999 once the register echoes EOT; without its EOT the line is marked
    // unsettled for the next request.
    if (SendEOT() && ReadEOT())
        m_nError = 999;
    else
        MarkLineUnsettled();   // the register did not confirm the end
    if (m_nError == 0) m_nError = 999;
    return 0;
}

CChrArr CRecordLink::ReadBody(int n) {
    if (m_traits.letter) {
        // letter, n characters, ETX, check
        CChrArr bytes = ReadBytes(n + 3);
        if (bytes.IsEmpty()) return bytes;
        if (bytes[n + 2] != Checksum(bytes.Left(n + 2))) return CChrArr();
        return bytes.Mid(1, n);
    }
    // A record that begins with "S" is the register's 7-character error record.
    CChrArr first = ReadBytes(1);
    if (first.IsEmpty()) return first;
    const int length = first[0] == 'S' ? 7 : n;
    // The text's remaining characters, the end byte and the check; an "S" record reads 8 more
    // bytes and returns 7 characters, which a caller asking for another length rejects.
    CChrArr rest = ReadBytes(length + 1);
    if (rest.IsEmpty()) return rest;
    CChrArr all = first + rest;
    if (all[length + 1] != Checksum(all.Left(length + 1))) return CChrArr();
    return all.Left(length);
}

CChrArr CRecordLink::PollRecord(int n) {
    for (int attempt = 1; attempt <= kPolls; ++attempt) {
        if (Aborted()) return CChrArr();
        const int b = ReadByte();
        if (b < 0) {
            if (m_nError == -7) return CChrArr();
            // Silence on the first two attempts is waited out again; from the third the PC ends
            // its turn with EOT.
            if (attempt <= 2) continue;
            const int err = m_nError;
            SendEOT();
            m_nError = err;   // the time-out stays
            return CChrArr();
        }
        if (b == STX) {
            CChrArr text = ReadBody(n);
            // The record is acknowledged only when the full length came with a matching check; a
            // short or bad body falls through to NAK.
            if (text.GetLength() == n && SendByte(ACK)) {
                m_nError = 0;
                return text;
            }
            if (m_nError == -7) return CChrArr();
        } else if (b == EOT) {
            SendEOT();
            // 998 marks the register's normal end of its list; the PC answers its EOT with EOT.
            m_nError = 998;
            return CChrArr();
        }
        // A record the PC cannot take, or a stray byte: refused.
        m_pSerial->FlushInput(m_nPort);
        if (!SendByte(NAK)) return CChrArr();
    }
    // Seven reads without a record the PC could take: the register answers,
    // but not with a record (an earlier silence is not the reason), and may
    // send it again.
    m_nError = 999;
    MarkLineUnsettled();
    return CChrArr();
}

CChrArr CRecordLink::PollNextRecord(int n, CChrArr& previous) {
    for (int repeats = 0;; ++repeats) {
        CChrArr text = PollRecord(n);
        // A failure is handed back as it is and leaves `previous` unchanged.
        if (text.GetLength() != n) return text;
        if (previous.GetLength() != n || !(text == previous)) {
            previous = text;
            return text;
        }
        // repeats reaches 7 on the eighth identical copy in a row, each of them acknowledged by
        // PollRecord, so that copy ends the read with 999.
        if (repeats >= kPolls) {
            // The register sends nothing but the same record.
            m_nError = 999;
            EndRegistersTurn();
            return CChrArr();
        }
    }
}

int CRecordLink::ReadStatusFrame(int& code) {
    CChrArr rec = PollRecord(13);
    if (rec.GetLength() != 13) return 0;
    const uint8_t a = rec[5], b = rec[6];
    // Example: characters '0' and '4' at indices 5 and 6 give 4; "00" or a non-digit gives 999.
    code = a >= '0' && a <= '9' && b >= '0' && b <= '9' ? (a - '0') * 10 + (b - '0') : 0;
    if (code == 0) code = 999;
    // The result tells whether the closing EOT exchange went through; the error is still the
    // register's code unless a break happened.
    const int ended = ReadEOT() && SendEOT();
    if (m_nError != -7) m_nError = code;   // a break stays
    return ended;
}

int CRecordLink::CommandSequence(const CChrArr& letter, const CChrArr& text) {
    // An open turn is closed first, then queued output is drained and input emptied; the && chain
    // stops at the first failing step with its error set.
    EndRegistersTurn();
    return DrainAndFlush() && SendRecord(letter, text, ETX) && SendEOT();
}

// ---------------------------------------------------------------- fields

int CRecordLink::FormatVatFlag(int32_t vat, uint32_t flag, CChrArr& out) {
    // out is emptied first so a failure leaves it empty.
    out.RemoveAll();
    if (vat == -1) {
        out = "00";
    } else if (vat >= 1 && vat <= 8) {
        out = ZeroPadded(static_cast<uint64_t>(vat), 2);
    } else {
        m_nError = 103;
        return 0;
    }
    out += flag == 1 ? "01" : "00";
    return 1;
}

int CRecordLink::FormatDeptField(uint32_t dept, CChrArr& out) {
    // Example: 7 gives "07"; 100 to 254 do not fit the two characters.
    if (dept == 255) {
        out = "FF";
    } else if (dept <= 99) {
        out = ZeroPadded(dept, 2);
    } else {
        m_nError = 999;
        return 0;
    }
    return 1;
}

int CRecordLink::ParseDeptField(const CChrArr& field, uint32_t& dept) {
    int64_t v = 0;
    if (field == "FF") {
        dept = 255;
    } else if (field.GetLength() == 2 && DecimalField(field, v)) {
        dept = static_cast<uint32_t>(v);
    } else {
        m_nError = 999;
        return 0;
    }
    return 1;
}

int CRecordLink::FormatPrice(double price, CChrArr& out) {
    uint64_t hundredths = 0;
    // Example: 12.5 becomes 1250 hundredths, written "00001250".
    if (!ToWhole(price, 100.0, 99999999.0, hundredths)) {
        m_nError = 109;
        return 0;
    }
    out = ZeroPadded(hundredths, 8);
    return 1;
}

bool CRecordLink::DecimalField(const CChrArr& field, int64_t& v) {
    v = 0;
    bool digit = false;
    for (int i = 0; i < field.GetLength(); ++i) {
        const uint8_t c = field[i];
        // Blanks count only before the first digit: "  12" gives 12, "1 2" and an all-blank or
        // empty field give false.
        if (c == ' ' && !digit) continue;
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        digit = true;
    }
    return digit;
}
