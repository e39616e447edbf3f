/*
 * Transfers goods, departments and sales between host rows and a Sharp register over a serial
 * line. A write sends a one-letter command, one data block per record and an end block whose
 * checksum covers every record sent. Each of these blocks must be taken with ACK; a NAK sends it
 * again, up to three times. A read sends a command letter and then takes records until the
 * register sends its SUB end block. Each good record is answered with ACK and passed to a
 * callback, and a record repeated in a row is answered but skipped. Records are comma-separated
 * text with fixed widths, built from rows before any byte is sent and parsed back into rows. Every
 * operation reports failure by returning 0 with m_nError set.
 */
#include "drivers/sharp/csharp227.h"

#include <cmath>

#include "drivers/common/record_fields.h"

namespace {

// A repeated data block is answered but not passed on; more repeats than
// this in a row end the read.
constexpr int kMaxRepeats = 7;
constexpr uint8_t kQuote = '"';

// Zero-padded to two base-16 digits: a checksum of 7 becomes "07", so every checksum takes exactly
// two characters.
CChrArr Hex2(uint8_t value) { return NumToText(value, 2, '0', 16); }

// Hundredths of an amount (x 100, + 0.1, the fraction cut) up to 8 digits.
bool Hundredths(double value, uint64_t& out) {
    // The 0.1 absorbs binary rounding below a whole cent: 0.29 * 100 is 28.999..., plus 0.1 floors
    // to 29; 12.345 gives 1234.6 and floors to 1234.
    const double whole = std::floor(value * 100.0 + 0.1);
    // The negated comparisons also reject NaN, because every comparison with NaN is false;
    // 999999.99 is the largest amount that still fits eight digits.
    if (!(value >= 0.0) || !(whole <= 99999999.0)) return false;
    out = static_cast<uint64_t>(whole);
    return true;
}

// A host text as it goes into a record: control bytes become blanks (a CR
// would end the block); padded with blanks or cut to the width.
CChrArr TextField(const char* text, size_t cap, int width) {
    CChrArr bytes = SharpRowText(text, cap);
    for (int i = 0; i < bytes.GetLength(); ++i)
        if (bytes[i] < 0x20) bytes[i] = ' ';
    return ChrPadRight(bytes, width, ' ');
}

// More than 19 digits is refused because 19 nines is the longest all-nines number a uint64_t can
// hold, so the running value cannot wrap.
bool ParseDigits(const CChrArr& text, uint64_t& value) {
    value = 0;
    if (text.IsEmpty() || text.GetLength() > 19) return false;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return true;
}

// The fields of a record: split by the widths when the record has them
// and commas at their borders (a comma in a name stays), else at commas.
std::vector<CChrArr> Fields(const CChrArr& record, std::initializer_list<int> widths) {
    std::vector<CChrArr> out;
    // Starts at -1 because n fields have n-1 separating commas: {14, 8, 16, 4, 3} gives 45 + 4 =
    // 49. An empty list stays at -1, which no length equals, so such a record is always split at
    // commas.
    int total = -1;
    for (int w : widths) total += w + 1;
    if (record.GetLength() == total) {
        int pos = 0;
        bool borders = true;
        for (int w : widths) {
            // The last field is not followed by a comma, so its border is not checked (pos + w
            // equals total there).
            if (pos + w < total && record[pos + w] != ',') borders = false;
            pos += w + 1;
        }
        if (borders) {
            pos = 0;
            for (int w : widths) {
                out.push_back(record.Mid(pos, w));
                pos += w + 1;
            }
            return out;
        }
    }
    // A record without a comma comes back as one field; text after the last comma, even empty, is
    // always the last field.
    int start = 0;
    for (;;) {
        const int comma = record.Find(',', start);
        if (comma < 0) {
            out.push_back(record.Mid(start));
            return out;
        }
        out.push_back(record.Mid(start, comma - start));
        start = comma + 1;
    }
}

// NUL bytes count as padding here, as blanks do.
CChrArr TrimRight(const CChrArr& text) {
    int n = text.GetLength();
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == 0)) --n;
    return text.Left(n);
}

}  // namespace

// The baud rate asked for is ignored: this register always works at 9600 baud with 8 data bits and
// the parity letter 'O'.
int CSharp227::Open(int port, int) { return OpenLine(port, 9600, 8, 'O'); }

// There are no options to set; any values are accepted and 1 returned.
int CSharp227::SetOptions(int, int) { return 1; }

int CSharp227::NotSupported() {
    m_nError = kSharpNoAnswer;
    return 0;
}

// ---------------------------------------------------------------- frames

CChrArr CSharp227::CommandFrame(uint8_t letter) {
    // The checksum covers the STX byte as well as the letter, and an ETX closes the frame.
    CChrArr body(1, STX);
    body += letter;
    return body + Hex2(Checksum(body)) + ETX;
}

// A data frame has no STX: the record, the two checksum digits of the record alone, then CR.
CChrArr CSharp227::DataFrame(const CChrArr& record) { return record + Hex2(Checksum(record)) + CR; }

// Write passes the concatenation of every record sent, so this checksum vouches for the transfer
// as a whole.
CChrArr CSharp227::EndFrame(const CChrArr& allRecords) { return Hex2(Checksum(allRecords)) + SUB; }

int CSharp227::SendFrame(const CChrArr& frame) {
    if (!m_pSerial) return Failed(999999);
    if (!AwaitOwedAnswer()) return 0;
    const int drained = m_pSerial->WaitOutputDrained(m_nPort, 5);
    if (drained != 0) {
        m_nError = drained;
        NoteTransport(drained);
        // Output that would not drain is dropped, so that its remains do not reach the register in
        // front of the next frame.
        m_pSerial->FlushOutput(m_nPort);
        return 0;
    }
    // Bytes left over from before would otherwise be read as the ACK or NAK for this frame.
    m_pSerial->FlushInput(m_nPort);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (!SendBytes(frame)) return 0;
        uint8_t b = 0;
        // Any byte other than ACK or NAK, or no byte at all, fails the send at once without a
        // further attempt.
        if (!ReadAnswer({ACK, NAK}, b)) return Failed();
        if (b == ACK) return 1;
    }
    m_nError = kSharpNoAnswer;   // three NAKs
    return 0;
}

CChrArr CSharp227::AnswerFrame(bool& end) {
    end = false;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Three bytes is exactly an end block (two checksum digits and SUB), so the end is
        // recognised before any wait for a CR.
        CChrArr frame = ReadBytes(3);
        if (frame.GetLength() != 3) {
            Failed();
            return CChrArr();
        }
        if (frame[2] == SUB) {
            // The register ends the transfer.
            if (!SendByte(ACK)) return CChrArr();
            end = true;
            return CChrArr();
        }
        // A frame whose third byte is already CR stays three bytes long; it then fails the n > 4
        // test below and is asked for again.
        if (frame[2] != CR) frame += ReadUntilCR(256);
        if (m_nError == -7) return CChrArr();
        const int n = frame.GetLength();
        // At least two text bytes are needed before the two checksum digits and the CR: "AB",
        // "xx", CR gives n = 5 with the digits at n - 3.
        if (n > 4 && frame[n - 1] == CR) {
            const int sum = HexByte(frame, n - 3);
            const CChrArr text = frame.Left(n - 3);
            if (sum >= 0 && sum == Checksum(text)) {
                if (!SendByte(ACK)) return CChrArr();
                m_nError = 0;
                return text;
            }
        }
        // Only the first two bad copies are answered with NAK; the third is dropped unanswered and
        // the line marked spoilt.
        if (attempt < 3) {
            m_pSerial->FlushInput(m_nPort);
            if (!SendByte(NAK)) return CChrArr();
        }
    }
    m_nError = kSharpNoAnswer;
    SpoiltAnswer();
    return CChrArr();
}

// ---------------------------------------------------------------- records

int CSharp227::Key(const SharpPluRow& row, CChrArr& key) {
    // A nonzero number takes precedence over any code: 42 becomes "0" followed by "0000000000042",
    // 14 characters, the key width that ParsePLURecord expects.
    if (row.number != 0) {
        key = CChrArr("0") + ZeroPadded(row.number, 13);
        return 1;
    }
    const CChrArr code = ChrTrim(SharpRowText(row.code, sizeof row.code), ' ');
    bool printable = true;
    for (int i = 0; i < code.GetLength(); ++i)
        if (code[i] < 0x20) printable = false;   // a CR would end the block
    if (code.IsEmpty() || code.GetLength() > 13 || !printable) {
        m_nError = kSharpBadCode;
        return 0;
    }
    // A code is zero-filled on the left: "5901234" becomes "1" followed by "0000005901234".
    key = CChrArr("1") + ChrPadLeft(code, 13, '0');
    return 1;
}

int CSharp227::BuildPLURecord(const SharpPluRow& row, int mode, CChrArr& out) {
    out.RemoveAll();
    CChrArr key;
    if (!Key(row, key)) return 0;
    CChrArr r = key + ",";
    // A delete record zeroes the price and puts the key between dashes into the 16-character name
    // field (1 + 14 + 1 characters), with department "00".
    if (mode == 1) {
        r += "00000000,";
        r += CChrArr("-") + key + "-,";
        r += "\"00\",\"0\"";
        out = r;
        return 1;
    }
    uint64_t price = 0;
    // The department must be 1 to 99, since it is written as two digits between quotes.
    if (!Hundredths(row.price, price) || row.dept < 1 || row.dept > 99) {
        m_nError = kSharpNoAnswer;
        return 0;
    }
    r += ZeroPadded(price, 8) + ",";
    r += TextField(row.name, sizeof row.name, 16) + ",";
    // The quoted department takes 4 characters and the trailing "0" field 3, matching the widths
    // {14, 8, 16, 4, 3} that ParsePLURecord splits by.
    r += CChrArr(1, kQuote) + ZeroPadded(row.dept, 2) + CChrArr(1, kQuote) + ",";
    r += "\"0\"";
    out = r;
    return 1;
}

int CSharp227::BuildDeptRecord(const SharpDeptRow& row, CChrArr& out) {
    out.RemoveAll();
    if (row.number < 1 || row.number > 99) {
        m_nError = kSharpBadDept;
        return 0;
    }
    uint64_t amount = 0;
    if (!Hundredths(row.amount, amount) || row.word5 > 99 || row.word1 > 99) {
        m_nError = kSharpNoAnswer;
        return 0;
    }
    CChrArr r = ZeroPadded(row.number, 2) + ",";
    r += ZeroPadded(amount, 8) + ",";
    r += TextField(row.name, sizeof row.name, 16) + ",";
    // The fourth field is 5 characters, the word3 flag digit and word5 as two digits within
    // quotes; word3 gives "1" only when it equals exactly 1.
    r += CChrArr("\"") + (row.word3 == 1 ? "1" : "0") + ZeroPadded(row.word5, 2) + "\",";
    r += CChrArr("\"") + ZeroPadded(row.word1, 2) + "\"";
    out = r;
    return 1;
}

int CSharp227::ParsePLURecord(const CChrArr& record, SharpPluRow& row) {
    row = SharpPluRow{};
    // Fields 0, 1 and 2 are key, price and name. A key that is not 14 characters long leaves both
    // number and code empty.
    const std::vector<CChrArr> f = Fields(record, {14, 8, 16, 4, 3});
    uint64_t v = 0;
    if (f.size() < 3 || !ParseDigits(f[1], v)) return Failed();
    row.price = static_cast<double>(v) / 100.0;
    if (f[0].GetLength() == 14) {
        if (f[0][0] == '1') {
            CopyBytes(row.code, sizeof row.code, f[0].Mid(1, 13));
        } else {
            // The number must fit the 32-bit row field, so a larger 13-digit value fails the
            // record.
            if (!ParseDigits(f[0].Mid(1, 13), v) || v > 0xFFFFFFFFu) return Failed();
            row.number = static_cast<uint32_t>(v);
        }
    }
    CopyBytes(row.name, sizeof row.name, TrimRight(f[2].Left(16)));
    // The department defaults to 1 and is read only from a 4-character field, taking the two
    // digits between its quotes.
    row.dept = 1;
    if (f.size() > 3 && f[3].GetLength() == 4) {
        if (!ParseDigits(f[3].Mid(1, 2), v)) return Failed();
        row.dept = static_cast<uint32_t>(v);
    }
    return 1;
}

int CSharp227::ParseDeptRecord(const CChrArr& record, SharpDeptRow& row) {
    row = SharpDeptRow{};
    const std::vector<CChrArr> f = Fields(record, {2, 8, 16, 5, 4});
    uint64_t number = 0, amount = 0, v = 0;
    if (f.size() < 3 || !ParseDigits(f[0], number) || number > 0xFFFFFFFFu || !ParseDigits(f[1], amount))
        return Failed();
    row.number = static_cast<uint32_t>(number);
    row.amount = static_cast<double>(amount) / 100.0;
    CopyBytes(row.name, sizeof row.name, TrimRight(f[2].Left(16)));
    // Only a 5-character field is read: its character 1 gives word3 and characters 2 and 3 give
    // word5, as BuildDeptRecord wrote them.
    if (f.size() > 3 && f[3].GetLength() == 5) {
        if (!ParseDigits(f[3].Mid(1, 1), v)) return Failed();
        row.word3 = static_cast<uint32_t>(v);
        if (!ParseDigits(f[3].Mid(2, 2), v)) return Failed();
        row.word5 = static_cast<uint32_t>(v);
    }
    if (f.size() > 4 && f[4].GetLength() == 4) {
        if (!ParseDigits(f[4].Mid(1, 2), v)) return Failed();
        row.word1 = static_cast<uint32_t>(v);
    }
    return 1;
}

int CSharp227::ParseSaleRecord(const CChrArr& record, SharpSaleRow& row) {
    row = SharpSaleRow{};
    // An empty width list always splits at commas: sale records are never read by fixed widths.
    const std::vector<CChrArr> f = Fields(record, {});
    uint64_t value = 0, v = 0;
    if (f.size() < 3 || !ParseDigits(f[1], value)) return Failed();
    if (f[0].GetLength() == 14) {
        if (f[0][0] == '1') {
            CopyBytes(row.code, sizeof row.code, f[0].Mid(1, 13));
        } else {
            if (!ParseDigits(f[0].Mid(1, 13), v) || v > 0xFFFFFFFFu) return Failed();
            row.number = static_cast<uint32_t>(v);
        }
    }
    // The quantity as a decimal number (digits and at most one point).
    int points = 0;
    bool digits = false;
    for (int i = 0; i < f[2].GetLength(); ++i) {
        const uint8_t c = f[2][i];
        // Only digits and points are allowed: "1.500" passes, "." has no digit and fails, and
        // "1.2.3" has two points and fails.
        if (c == '.') ++points;
        else if (c >= '0' && c <= '9') digits = true;
        else return Failed();
    }
    if (!digits || points > 1) return Failed();
    row.value = static_cast<double>(value) / 100.0;
    row.quantity = TextToDouble(f[2]);
    return 1;
}

// ---------------------------------------------------------------- transfers

int CSharp227::Write(uint8_t command, const std::vector<CChrArr>& records) {
    // The first refused block ends the write. The records taken so far are collected for the end
    // block's checksum.
    if (!SendCommand(command)) return Failed();
    CChrArr all;
    for (const CChrArr& r : records) {
        if (!SendDataBlock(r)) return Failed();
        all += r;
    }
    return SendEndBlock(all) ? 1 : Failed();
}

template <class Row, class Build>
int CSharp227::WriteRows(uint8_t command, const Row* rows, int count, Build build) {
    BeginTransfer();
    // A row that cannot be built returns 0 without Failed(); the builder has already set m_nError.
    if (count <= 0 || !rows) return Failed();
    // Every record is built before the command: a refused row sends nothing.
    std::vector<CChrArr> records;
    for (int i = 0; i < count; ++i) {
        CChrArr r;
        if (!build(rows[i], r)) return 0;
        records.push_back(r);
    }
    return Write(command, records);
}

int CSharp227::SendPLUs(const SharpPluRow* rows, int count) {
    return WriteRows('Q', rows, count, [this](const SharpPluRow& row, CChrArr& r) { return BuildPLURecord(row, 0, r); });
}

int CSharp227::DeletePLUs(const SharpPluRow* rows, int count) {
    return WriteRows('Q', rows, count, [this](const SharpPluRow& row, CChrArr& r) { return BuildPLURecord(row, 1, r); });
}

int CSharp227::SendDepartments(const SharpDeptRow* rows, int count) {
    return WriteRows('p', rows, count, [this](const SharpDeptRow& row, CChrArr& r) { return BuildDeptRecord(row, r); });
}

int CSharp227::ClearSales() {
    BeginTransfer();
    return SendCommand('P') ? 1 : Failed();
}

int CSharp227::Read(uint8_t command, const std::function<int(const CChrArr&, const Announce& announce)>& fn) {
    BeginTransfer();
    if (!SendCommand(command)) return Failed();
    CChrArr previous;
    int count = 0, repeats = 0;
    bool end = false;
    CChrArr frame = AnswerFrame(end);
    while (!end) {
        // Every frame counts, repeats included, so the progress figure passed to Notify advances
        // on each block received.
        ++count;
        // An empty frame without the end flag means AnswerFrame failed, and m_nError was set
        // there.
        if (frame.IsEmpty()) return Failed();
        if (!previous.IsEmpty() && frame == previous) {
            if (++repeats > kMaxRepeats) {
                m_nError = kSharpNoAnswer;
                SpoiltAnswer();
                return 0;
            }
        } else {
            repeats = 0;
            previous = frame;
            // count is captured by reference, and Notify receives it modulo 100 as the progress
            // figure.
            const Announce announce = [&](const std::string& text) { Notify(5, text, count % 100, 0); };
            if (!fn(frame, announce)) {
                SpoiltAnswer();   // the register goes on with its records
                return Failed();
            }
        }
        frame = AnswerFrame(end);
    }
    return 1;
}

int CSharp227::ReadAllPLUs(const SharpPluFn& fn) {
    return Read('S', [&](const CChrArr& record, const Announce& announce) {
        SharpPluRow row;
        if (!ParsePLURecord(record, row)) return 0;
        // ReadSales below announces an empty text: a sale row has no name to show.
        announce(row.name);
        if (fn) fn(row);
        return 1;
    });
}

int CSharp227::ReadDepartments(const SharpDeptFn& fn) {
    return Read('q', [&](const CChrArr& record, const Announce& announce) {
        SharpDeptRow row;
        if (!ParseDeptRecord(record, row)) return 0;
        announce(row.name);
        if (fn) fn(row);
        return 1;
    });
}

int CSharp227::ReadSales(const SharpSaleFn& fn) {
    return Read('T', [&](const CChrArr& record, const Announce& announce) {
        SharpSaleRow row;
        if (!ParseSaleRecord(record, row)) return 0;
        announce(std::string());
        if (fn) fn(row);
        return 1;
    });
}
