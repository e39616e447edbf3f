/*
 * Builds and parses the fixed-width text records that the register and host exchange, plus the
 * request bodies that carry keys and records. Builders check the numeric and code fields first and
 * return the first error code. They then append fields in wire order and confirm the total length.
 * Parsers demand an exact length, reset the target struct, and read numbers through one
 * NumberFields reader whose single flag rejects the whole record on any non-digit field. Prices
 * travel as ten digits of hundredths and names as CP852 text, through FromDeviceText and
 * ToDeviceText.
 */
#include "drivers/novitus/tango_records.h"

#include <cmath>

namespace tango {

namespace {

// Ceiling of the ten-digit price field in hundredths, so the largest price accepted is
// 99999999.99.
constexpr double kMaxHundredths = 9999999999.0;   // 10 digits

// Whole hundredths of an amount (x 100 + 0.1, fraction cut) when they fit
// 10 digits; never converts an out-of-range double.
bool Hundredths(double amount, uint64_t& out) {
    if (std::isnan(amount) || amount < 0.0) return false;
    // The 0.1 lifts a product that lands just below a whole hundredth: 1233.9999999 becomes
    // 1234.0999999 and truncates to 1234, written as "0000001234".
    const double scaled = std::trunc(amount * 100.0 + 0.1);
    // Written as a negated <= so that +infinity fails too; NaN was already turned away above.
    if (!(scaled <= kMaxHundredths)) return false;
    out = static_cast<uint64_t>(scaled);
    return true;
}

// Value of a 1-based field of decimal digits; false when any byte is not one.
bool FieldNumber(const CChrArr& body, int pos, int width, uint64_t& value) {
    // pos is 1-based, so pos 24 with width 5 covers indices 23 to 27; a width of 0 reads nothing
    // and yields 0.
    if (pos < 1 || pos - 1 + width > body.GetLength()) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
        const uint8_t c = body[pos - 1 + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Reads the numeric fields of one record the register sent. A field that is
// not all digits (blank-padded, signed) spoils the whole record: it must not
// reach the host as a 0.
class NumberFields {
public:
    explicit NumberFields(const CChrArr& body) : m_body(body) {}
    uint32_t Number(int pos, int width) {
        uint64_t v = 0;
        // After a failed field the value returned holds whatever digits came before the bad byte;
        // only Ok() tells the caller whether the record can be used.
        if (!FieldNumber(m_body, pos, width, v)) m_ok = false;
        return static_cast<uint32_t>(v);
    }
    double Scaled(int pos, int width, double divisor) {
        uint64_t v = 0;
        if (!FieldNumber(m_body, pos, width, v)) m_ok = false;
        return static_cast<double>(v) / divisor;
    }
    // A field of hexadecimal digits (either case).
    uint32_t Hex(int pos, int width) {
        uint32_t v = 0;
        // The range test runs first, so ChrMid is never asked for bytes past the end.
        if (pos < 1 || pos - 1 + width > m_body.GetLength() || !HexValue(ChrMid(m_body, pos, width), v)) m_ok = false;
        return v;
    }
    bool Ok() const { return m_ok; }

private:
    // Held by reference: the reader must not outlive the body it was built on.
    const CChrArr& m_body;
    // Starts true and only ever goes false, so one bad field anywhere spoils the record.
    bool m_ok = true;
};

bool SmallField(uint32_t value, int width, CChrArr& out) {
    // Width 1 allows 0..9, any other width 0..99; a value beyond that appends nothing.
    const uint64_t limit = width == 1 ? 9 : 99;
    if (value > limit) return false;
    out += ZeroPadded(value, width);
    return true;
}

}  // namespace

std::string CodeText(const CChrArr& field) { return ChrTrim(field, ' ').ToString(); }

bool CodeField(const std::string& code, CChrArr& field) {
    const CChrArr trimmed = ChrTrim(CChrArr(code), ' ');
    if (trimmed.GetLength() > kKeyWidth) return false;
    field = ChrPadLeft(trimmed, kKeyWidth, ' ');
    return true;
}

uint16_t Checksum(const CChrArr& bytes) {
    uint32_t sum = 0;
    // Each byte is shifted by its index mod 9, so shifts run 0..8 and every term fits in 16 bits;
    // bytes 0 and 9 share a shift.
    for (int i = 0; i < bytes.GetLength(); ++i) sum ^= static_cast<uint32_t>(bytes[i]) << (i % 9);
    return static_cast<uint16_t>(sum & 0xFFFF);
}

CChrArr SimpleRequest(char code, char sub, const CChrArr& key1, const CChrArr& key2) {
    CChrArr body;
    body += static_cast<uint8_t>(code);
    body += static_cast<uint8_t>(sub);
    // With keys of at most 18 bytes the body is 38 bytes: two code bytes and two 18-byte keys.
    body += ChrPadLeft(key1, kKeyWidth, '0');
    body += ChrPadLeft(key2, kKeyWidth, '0');
    return body;
}

CChrArr TableRequest(char code, const char* table, char sub, const CChrArr& key1, const CChrArr& key2) {
    CChrArr body;
    body += static_cast<uint8_t>(code);
    body += "#";
    // A one-character table such as "5" goes out as "05".
    body += ChrPadLeft(CChrArr(table), 2, '0');
    body += static_cast<uint8_t>(sub);
    body += ChrPadLeft(key1, kKeyWidth, '0');
    body += ChrPadLeft(key2, kKeyWidth, '0');
    return body;
}

CChrArr PrefixedRecord(char code, const CChrArr& text) {
    CChrArr body;
    body += static_cast<uint8_t>(code);
    body += "#";
    body += text;
    return body;
}

uint8_t TaxLetter(uint32_t group) {
    static const char kLetters[] = "ABCDEFZ";
    // Group 7 indexes the last letter, 'Z'; 0 or anything above 7 gives a blank instead of reading
    // past the table.
    return group >= 1 && group <= 7 ? static_cast<uint8_t>(kLetters[group - 1]) : static_cast<uint8_t>(' ');
}

uint32_t DecodeTaxLetter(const CChrArr& field) {
    if (field.GetLength() != 1) return 0;
    switch (field[0]) {
    case 'A': return 1;
    case 'B': return 2;
    case 'C': return 3;
    case 'D': return 4;
    case 'E': return 5;
    case 'F': return 6;
    case 'Z': return 7;
    default: return 0;
    }
}

int GoodsKey(const std::string& code, uint32_t number, CChrArr& key) {
    // A non-blank code always wins over the number; the number is used only when the code trims to
    // nothing.
    if (!ChrTrim(CChrArr(code), ' ').IsEmpty()) return CodeField(code, key) ? 0 : kErrCode;
    if (number < 1 || number > 99998) return kErrCode;
    // Number 42 becomes "00042" preceded by 13 blanks, filling the 18-byte key.
    key = ChrPadLeft(ZeroPadded(number, 5), kKeyWidth, ' ');
    return 0;
}

int PriceField(double price, CChrArr& field) {
    uint64_t hundredths = 0;
    if (!Hundredths(price, hundredths)) return kErrPrice;
    field = ZeroPadded(hundredths, 10);
    return 0;
}

int GoodsFlags(uint32_t precision, uint32_t package, uint32_t tandem, uint16_t& word) {
    // All three are checked before any bit is set, so word is left untouched on kErrFlags.
    if (precision > 3 || package > 2 || tandem > 1) return kErrFlags;
    word = 0;
    if (precision == 1) word |= 0x10;
    if (precision == 2) word |= 0x08;
    // Precision 3 sets both precision bits; with package 2 and tandem 1 the word is 0x18|0x01|0x02
    // = 0x1B.
    if (precision == 3) word |= 0x18;
    if (package == 1) word |= 0x04;
    if (package == 2) word |= 0x01;
    if (tandem == 1) word |= 0x02;
    return 0;
}

void DecodeGoodsFlags(uint16_t word, uint32_t& precision, uint32_t& package, uint32_t& tandem) {
    const uint16_t p = word & 0x18;
    precision = p == 0x18 ? 3 : p == 0x10 ? 1 : p == 0x08 ? 2 : 0;
    package = (word & 0x04) ? 1 : (word & 0x01) ? 2 : 0;
    tandem = (word & 0x02) ? 1 : 0;
}

// ---------------------------------------------------------------- goods

int BuildGoodsRecord(const Goods& g, CChrArr& out) {
    // Cleared first so no earlier record's bytes remain; the SmallField checks run mid-build, so
    // kErrFlags can leave a partly built record in out.
    out.RemoveAll();
    CChrArr code, code2, price;
    uint16_t flags = 0;
    if (int e = GoodsKey(g.code, g.number, code)) return e;
    if (!CodeField(g.code2, code2)) return kErrCode;
    if (g.taxGroup < 1 || g.taxGroup > 7) return kErrTaxGroup;
    if (int e = PriceField(g.price, price)) return e;
    if (int e = GoodsFlags(g.precision, g.package, g.tandem, flags)) return e;
    if (g.dept > 99) return kErrDepartment;
    if (g.unit > 99) return kErrUnit;   // 0: the item has no unit

    out += code;
    // Record bytes 19..23; ParseGoodsReply reads the item number from this slot (reply bytes
    // 24..28).
    out += "00000";
    out += ToDeviceText(g.name, 40);
    out += price;
    out += TaxLetter(g.taxGroup);
    if (!SmallField(g.digit, 1, out)) return kErrFlags;
    // The flag word as four hexadecimal digits, so 0x1B fills four characters with leading zeros.
    out += NumToText(flags, 4, '0', 16);
    out += ZeroPadded(g.dept, 2);
    if (!SmallField(g.number2, 2, out)) return kErrFlags;
    out += code2;
    out += ZeroPadded(g.unit, 2);
    out += ChrSpaces(20);
    out += "000";
    // Widths add to 18+5+40+10+1+1+4+2+2+18+2+20+3 = 126; a field of unexpected width gives
    // kErrBadRecord rather than a shifted record.
    return out.GetLength() == kGoodsRecordLength ? 0 : kErrBadRecord;
}

int BuildShortGoodsRecord(const Goods& g, CChrArr& out) {
    out.RemoveAll();
    CChrArr code, code2, price;
    // The short record has no number key, so a blank code is refused outright.
    if (ChrTrim(CChrArr(g.code), ' ').IsEmpty() || !CodeField(g.code, code)) return kErrCode;
    if (!CodeField(g.code2, code2)) return kErrCode;
    if (g.taxGroup < 1 || g.taxGroup > 7) return kErrTaxGroup;
    if (int e = PriceField(g.price, price)) return e;
    if (g.precision > 3 || g.package > 2 || g.tandem > 1) return kErrFlags;
    if (g.dept > 99) return kErrDepartment;

    out += code;
    out += ToDeviceText(g.name, 18);
    out += price;
    out += TaxLetter(g.taxGroup);
    if (!SmallField(g.digit, 1, out)) return kErrFlags;
    auto bit = [](bool on) { return static_cast<uint8_t>(on ? '1' : '0'); };
    // The flags go out as five '0'/'1' bytes rather than a hex word: precision 3 gives "11", then
    // package 1, tandem and package 2.
    out += bit(g.precision == 1 || g.precision == 3);
    out += bit(g.precision == 2 || g.precision == 3);
    out += bit(g.package == 1);
    out += bit(g.tandem == 1);
    out += bit(g.package == 2);
    out += ZeroPadded(g.dept, 2);
    if (!SmallField(g.number2, 2, out)) return kErrFlags;
    out += code2;
    // 18+18+10+1+1+5+2+2+18 = 75.
    return out.GetLength() == kShortGoodsRecordLength ? 0 : kErrBadRecord;
}

bool ParseGoodsReply(const CChrArr& r, Goods& g) {
    if (r.GetLength() != kGoodsReplyLength) return false;
    g = Goods{};
    NumberFields n(r);
    // Offsets are the goods record's own plus the 5-byte header: the record's price at byte 64 is
    // read at 69.
    g.code = CodeText(ChrMid(r, 6, 18));
    g.number = n.Number(24, 5);
    g.name = FromDeviceText(ChrMid(r, 29, 40));
    g.price = n.Scaled(69, 10, 100.0);
    g.taxGroup = DecodeTaxLetter(ChrMid(r, 79, 1));
    g.digit = n.Number(80, 1);
    // Four hex digits cannot exceed 0xFFFF, so the cast to 16 bits loses nothing.
    const uint16_t flags = static_cast<uint16_t>(n.Hex(81, 4));
    DecodeGoodsFlags(flags, g.precision, g.package, g.tandem);
    g.dept = n.Number(85, 2);
    g.number2 = n.Number(87, 2);
    g.code2 = CodeText(ChrMid(r, 89, 18));
    g.unit = n.Number(107, 2);
    // Only the NumberFields reads decide the result; a bad tax letter just decodes as 0.
    return n.Ok();
}

// ---------------------------------------------------------------- departments

int BuildDeptRecord(const Dept& d, CChrArr& out) {
    out.RemoveAll();
    CChrArr price;
    if (d.number < 1 || d.number > 99) return kErrDepartment;
    if (d.taxGroup < 1 || d.taxGroup > 7) return kErrTaxGroup;
    if (int e = PriceField(d.price, price)) return e;
    if (d.kind > 3 || d.kind2 > 2) return kErrFlags;

    // "H1", then 2+18+10+1+4+2 bytes, makes 39.
    out += "H1";
    out += ZeroPadded(d.number, 2);
    out += ToDeviceText(d.name, 18);
    out += price;
    out += TaxLetter(d.taxGroup);
    auto bit = [](bool on) { return static_cast<uint8_t>(on ? '1' : '0'); };
    out += bit(d.kind == 1 || d.kind == 3);
    out += bit(d.kind == 2 || d.kind == 3);
    out += bit(d.kind2 == 1);
    out += bit(d.kind2 == 2);
    if (!SmallField(d.number2, 2, out)) return kErrFlags;
    return out.GetLength() == kDeptRecordLength ? 0 : kErrBadRecord;
}

bool ParseDeptRecord(const CChrArr& b, Dept& d) {
    if (b.GetLength() != kDeptRecordLength) return false;
    d = Dept{};
    NumberFields n(b);
    d.number = n.Number(3, 2);
    d.name = FromDeviceText(ChrMid(b, 5, 18));
    d.price = n.Scaled(23, 10, 100.0);
    d.taxGroup = DecodeTaxLetter(ChrMid(b, 33, 1));
    // Indices are 0-based here, so b[33]..b[36] are positions 34..37, the four flag bytes after
    // the tax letter; any byte other than '1' reads as off.
    const bool k1 = b[33] == '1', k2 = b[34] == '1';
    d.kind = k1 && k2 ? 3 : k1 ? 1 : k2 ? 2 : 0;
    // If both kind2 bytes are '1', kind2 decodes as 1.
    d.kind2 = b[35] == '1' ? 1 : b[36] == '1' ? 2 : 0;
    d.number2 = n.Number(38, 2);
    return n.Ok();
}

// ---------------------------------------------------------------- units

int BuildUnitRecord(const Unit& u, CChrArr& out) {
    out.RemoveAll();
    if (u.number < 1 || u.number > 99) return kErrUnit;
    out += ZeroPadded(u.number, 2);
    out += ToDeviceText(u.name, 14);
    return out.GetLength() == kUnitRecordLength ? 0 : kErrBadRecord;
}

bool ParseUnitRecord(const CChrArr& b, Unit& u) {
    if (b.GetLength() != kUnitRecordLength) return false;
    u = Unit{};
    NumberFields n(b);
    u.number = n.Number(1, 2);
    u.name = FromDeviceText(ChrMid(b, 3, 14));
    return n.Ok();
}

// ---------------------------------------------------------------- sales

bool ParseReportLine(const CChrArr& b, SaleLine& line) {
    // Both lengths are read alike up to byte 92, and the extra bytes of the 117-byte form are not
    // read; byte 1 is skipped.
    if (b.GetLength() != kPluReportLength && b.GetLength() != kSecondReportLength) return false;
    line = SaleLine{};
    NumberFields n(b);
    line.code = CodeText(ChrMid(b, 2, 18));
    line.plu = n.Number(20, 5);
    line.name = FromDeviceText(ChrMid(b, 25, 40));
    // Quantity is in thousandths: "00000000001500" gives 1.5.
    line.quantity = n.Scaled(65, 14, 1000.0);
    line.value = n.Scaled(79, 14, 100.0);
    return n.Ok();
}

bool ParsePosition(const CChrArr& b, SaleLine& line) {
    if (b.GetLength() != kPositionLength && b.GetLength() != kPositionLongLength) return false;
    line = SaleLine{};
    // Checked before any field is read, so position "000000" refuses the line even though it is
    // all digits.
    if (!PositionNumberInRange(b)) return false;
    NumberFields n(b);
    line.position = n.Number(1, 6);
    line.plu = n.Number(7, 5);
    line.code = CodeText(ChrMid(b, 12, 18));
    line.name = FromDeviceText(ChrMid(b, 30, 20));
    line.quantity = n.Scaled(50, 11, 1000.0);
    line.value = n.Scaled(61, 10, 100.0);
    // The long form adds 32 text bytes from 71; bytes after 102 are not read.
    if (b.GetLength() == kPositionLongLength) line.text = FromDeviceText(ChrMid(b, 71, 32));
    return n.Ok();
}

bool PositionNumberInRange(const CChrArr& b) {
    uint64_t position = 0;
    return FieldNumber(b, 1, 6, position) && position >= 1;
}

// ---------------------------------------------------------------- status

bool ParseTaxTable(const CChrArr& b, double rates[8]) {
    if (b.GetLength() != kTaxTableLength) return false;
    // Seven 4-byte entries from byte 2 fill rates[0..6]; rates[7] is not written.
    for (int i = 0; i < 7; ++i) {
        const CChrArr entry = ChrMid(b, 2 + 4 * i, 4);
        // "FFFF": a rate never programmed; 9999: the exempt rate.
        if (entry.ToString() == "FFFF") {
            rates[i] = -3.0;
            continue;
        }
        const double v = std::trunc(TextToDouble(entry));
        // Other values are hundredths of a percent: "2300" gives 23.0, while -1.0 marks the exempt
        // rate and -3.0 an unprogrammed one.
        if (v == 0.0) rates[i] = 0.0;
        else if (v == 9999.0) rates[i] = -1.0;
        else rates[i] = v / 100.0;
    }
    return true;
}

bool ParseMoreStatus(const CChrArr& b, std::string pieces[3]) {
    // Byte 1 is skipped; the pieces cover bytes 2..5, 6..9 and 10..14.
    if (b.GetLength() != kMoreStatusLength) return false;
    pieces[0] = ChrMid(b, 2, 4).ToString();
    pieces[1] = ChrMid(b, 6, 4).ToString();
    pieces[2] = ChrMid(b, 10, 5).ToString();
    return true;
}

// ---------------------------------------------------------------- texts

std::string FromDeviceText(const CChrArr& field) {
    // 0xFF bytes become blanks before conversion, so a field filled with 0xFF comes back empty
    // once trailing blanks are cut; leading blanks stay.
    CChrArr text = Cp852ToCp1250(ChrReplace(field, 0xFF, ' '));
    int n = text.GetLength();
    while (n > 0 && text[n - 1] == ' ') --n;
    return text.Left(n).ToString();
}

CChrArr ToDeviceText(const std::string& text, int width) {
    // The code page conversion runs before the padding to width.
    return ChrPadRight(Cp1250ToCp852(CChrArr(text)), width, ' ');
}

}  // namespace tango
