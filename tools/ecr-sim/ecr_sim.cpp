// ecr-sim: a simulated cash register on a pseudo-terminal, for trying a host
// (or ecrctl) without hardware.
//
//   ecr-sim [--device NAME] [--type N | --model M] [--port N]
//           [--register NN] [--goods FILE.csv] [--sales FILE.csv] [--delay MS]
//                                                                 (ecr-sim --help)
//
// Every serial device runs at the pace of a real line: each byte takes its
// time at the baud, data bits, parity and stop bits the host set on the port
// (followed when the host changes them); --fast answers at memory speed.
// The first line on standard output is the variable to give the library,
// e.g. "ECR_COM1=/dev/pts/4"; the simulator then runs until SIGINT or
// SIGTERM. A Next register (--device next) listens on 127.0.0.1:5001
// instead (--serial: a pseudo-terminal); the first line is then the number
// to give as the port with connection kind 11, e.g. "PORT=2130706433".
// Goods files hold one item per line, as ecrctl reads them:
//   number;code;name;VAT group;department;price[;unit]
// (a comma separates in a line without ';'; a first line whose first field
// is not a number is a header; names are UTF-8 or code page 1250; the code
// is the barcode, up to 13 digits). Sales files (--sales) hold one goods
// sold a line, number;code;name;quantity;value, for every register whose
// type reads sales. A line the device cannot take refuses the file (exit
// status 2). Every device answers a device record zeroed but for its type,
// port and baud: the numbers a device answers to (--register) are 0 unless
// given.
//
// Devices are listed in Devices() below: each entry names the device, says
// what it is and builds its emulator from the options.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/adax/adax_emulator.h"
#include "sim/cr280/cr280_emulator.h"
#include "sim/dsp800/dsp800_emulator.h"
#include "sim/dibal/dibal_emulator.h"
#include "sim/cas_lp/cas_lp_emulator.h"
#include "sim/elcom50/elcom50_emulator.h"
#include "sim/medesa/medesa_emulator.h"
#include "sim/dsa/dsa_emulator.h"
#include "sim/elemis/elemis_emulator.h"
#include "sim/ncr/ncr_emulator.h"
#include "util/chrarr.h"
#include "sim/elzab/elzab_emulator.h"
#include "sim/posnet/perfekt_emulator.h"
#include "sim/posnet/posnet_ecr_emulator.h"
#include "util/chrarr.h"
#include "sim/sharp/sharp227_emulator.h"
#include "sim/sharp/sharp_emulator.h"
#include "sim/tango/tango_emulator.h"

namespace {

// Settings from the command line, filled by ParseArgs and read by every Make function, loader and
// main; the defaults hold when an option is not given.
struct Options {
    std::string device = "elzab";
    int port = 1;
    // Left at 0, main replaces it with the chosen device's defaultType; a device with no default
    // then fails the type check.
    int type = 0;              // 0: the device's own default
    // Only MakeElzab (any value above 0) and MakeElcom50 (24 or 25) read it; any other value
    // leaves the model to be taken from the type.
    int model = -1;            // from the type unless given
    // Each device reads this differently: Elzab reports it, Sharp takes it as the machine number,
    // and Dibal and Medesa take it as an address, each with its own upper bound checked in its
    // Make function.
    int registerNumber = 0;
    // Elzab, Elcom 50, Perfekt, Posnet ECR and Sharp pass this to their own answer delay; main
    // gives it to every other device as lateness.
    int delayMs = 0;
    std::string goods;
    std::string sales;         // --sales: what the register has sold
    bool serial = false;       // a Next register on a pseudo-terminal instead of TCP
    bool fast = false;         // memory speed instead of the line's pace
};

// Declared early because ToInt and the Make functions call it before its definition further down.
// It never returns: it prints and exits.
[[noreturn]] void Usage(const char* why);

// Reads a whole decimal argument. An empty text or any character after the digits ends the run
// through Usage, so "12x" and "" are refused. Base 10 is forced, so "010" is ten.
int ToInt(const char* text, const char* what) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // end points at the first character strtol did not use; any such character means trailing
    // text.
    if (!text[0] || *end) Usage((std::string("not a number for ") + what).c_str());
    return static_cast<int>(v);
}

// UTF-8 Polish letters to code page 1250; text that is not UTF-8 is taken
// as code page 1250 already.
std::string ToCp1250(const std::string& s) {
    // Two-byte UTF-8 code points of the Polish letters, each mapped to its single code page 1250
    // byte.
    static const std::map<unsigned, unsigned char> letters = {
        {0x0104, 0xA5}, {0x0106, 0xC6}, {0x0118, 0xCA}, {0x0141, 0xA3}, {0x0143, 0xD1}, {0x00D3, 0xD3},
        {0x015A, 0x8C}, {0x0179, 0x8F}, {0x017B, 0xAF}, {0x0105, 0xB9}, {0x0107, 0xE6}, {0x0119, 0xEA},
        {0x0142, 0xB3}, {0x0144, 0xF1}, {0x00F3, 0xF3}, {0x015B, 0x9C}, {0x017A, 0x9F}, {0x017C, 0xBF}};
    std::string out;
    // Walks the bytes once. ASCII is copied, a valid two-byte UTF-8 sequence is mapped through the
    // table, and any other byte is copied unchanged.
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A lead byte 110xxxxx followed by a continuation byte 10xxxxxx; the code point is the
        // lead's low five bits joined with the continuation's low six. A two-byte letter outside
        // the table becomes '?'.
        if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            auto it = letters.find(cp);
            out += it != letters.end() ? static_cast<char>(it->second) : '?';
            i += 2;
            continue;
        }
        // Bytes of three- or four-byte UTF-8 sequences also arrive here and are copied one at a
        // time, like a lone code page 1250 byte.
        out += static_cast<char>(c);   // already a single-byte code page
        ++i;
    }
    return out;
}

// Fields are separated by ';', or by ',' in a line without ';'.
std::vector<std::string> SplitFields(const std::string& line) {
    // The separator is chosen once for the whole line: a single ';' anywhere makes ';' the
    // separator, so commas in a line such as "1;2,50" stay inside the fields.
    const char sep = line.find(';') != std::string::npos ? ';' : ',';
    std::vector<std::string> f;
    std::string cur;
    for (char ch : line) {
        // Each separator ends a field, so "a;;b" gives three fields with an empty middle one.
        // Carriage returns are dropped, which lets files with CRLF line ends read cleanly.
        if (ch == sep) {
            f.push_back(cur);
            cur.clear();
        } else if (ch != '\r') {
            cur += ch;
        }
    }
    // The last field is pushed after the loop, so the result is never empty: even an empty line
    // gives one empty field, which ForEachGoodsLine relies on when it reads f[0].
    f.push_back(cur);
    // Only spaces are trimmed, not tabs. A pair of quotes is taken off only when it encloses the
    // whole trimmed field.
    for (auto& s : f) {
        while (!s.empty() && s.front() == ' ') s.erase(s.begin());
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    }
    return f;
}

// An empty text counts as not a number, so an empty first field is refused like one with letters
// in it.
bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Price text with a dot or a comma, independent of the locale.
bool ParsePrice(const std::string& s, double& v) {
    // The whole and fractional parts are gathered as integers, and each decimal digit multiplies
    // scale by ten. For example "4,20" gives whole 4, frac 20 and scale 100, so the value is 4.20.
    long long whole = 0, frac = 0, scale = 1;
    bool dot = false, any = false;
    for (char c : s) {
        // A comma counts as a separator only before any dot. A second separator of either kind
        // falls through to the final else and fails, so "1.2.3" and "1.2,3" are refused.
        if (c == '.' || (c == ',' && !dot)) {
            if (dot) return false;
            dot = true;
        } else if (c >= '0' && c <= '9') {
            any = true;
            if (dot) {
                // Decimals after the sixth are read but ignored, so "0.1234567" gives 0.123456.
                if (scale < 1000000) {
                    frac = frac * 10 + (c - '0');
                    scale *= 10;
                }
            } else {
                // The check runs before the next digit is added, which keeps whole well inside a
                // long long.
                if (whole > 100000000000LL) return false;   // far beyond any price
                whole = whole * 10 + (c - '0');
            }
        } else {
            // A sign, a space or any letter refuses the price, so negative prices are never
            // accepted.
            return false;
        }
    }
    // v is set even when no digit came, for example from ".". The result is still false in that
    // case, so callers must check it before using v.
    v = static_cast<double>(whole) + static_cast<double>(frac) / static_cast<double>(scale);
    return any;
}

// What a goods or sales file holds a line.
constexpr const char* kGoodsLayout = "number;code;name;VAT group;department;price[;unit]";
// Printed in refusal messages for sales files, which ReadSalesFile passes to ForEachGoodsLine
// together with a minimum of 5 fields.
constexpr const char* kSalesLayout = "number;code;name;quantity;value";

// Calls fn(fields) for every line of a goods or sales file but empty lines
// and a first line whose first field is not a number (a header); fn takes
// the line, or says which of its fields it cannot take. A line with fewer
// fields than `minFields`, whose first field is not a number of at most
// maxDigits digits, or that fn cannot take refuses the whole file: the
// file's name, the line's number and why, and exit status 2 (a simulator
// that dropped the line would hold other goods than the host expects).
// Returns the count of lines taken.
int ForEachGoodsLine(const std::string& path, size_t maxDigits,
                     const std::function<std::string(const std::vector<std::string>&)>& fn, size_t minFields = 6,
                     const char* layout = kGoodsLayout) {
    // Every refusal and every read failure ends the process from here, so a caller never receives
    // a partly loaded file.
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "ecr-sim: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    // Prints the file's name, the line number counted from 1 including blank lines, the reason and
    // the expected layout, then exits with status 2.
    auto refuse = [&](int lineNo, const std::string& why) {
        std::fprintf(stderr, "ecr-sim: %s:%d: %s; a line holds %s\n", path.c_str(), lineNo, why.c_str(), layout);
        std::exit(2);
    };
    std::string line;
    int n = 0, lineNo = 0;
    bool first = true;
    while (std::getline(in, line)) {
        ++lineNo;
        // A line made only of blanks, tabs or CR is skipped but still counted, so later line
        // numbers keep matching the file.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto f = SplitFields(line);
        // Only the first non-blank line can be a header, and only when its first field is not all
        // digits. A later line like that is refused, not skipped.
        const bool header = first && !AllDigits(f[0]);
        first = false;
        if (header) continue;
        // The digit-count limit keeps every later stoul or stol call on f[0] within range, since
        // at most 9 digits are allowed by any caller.
        if (!AllDigits(f[0]) || f[0].size() > maxDigits)
            refuse(lineNo, "the first field is not a number of at most " + std::to_string(maxDigits) + " digits");
        // This count check comes after the number check, so a line that fails both reports its
        // first field.
        if (f.size() < minFields)
            refuse(lineNo, std::to_string(f.size()) + " field" + (f.size() == 1 ? "" : "s") + ", fewer than " +
                               std::to_string(minFields));
        // fn returns an empty string once it has stored the line, or otherwise the list of fields
        // it could not take.
        const std::string wrong = fn(f);
        if (!wrong.empty()) refuse(lineNo, "cannot take the line (" + wrong + ")");
        ++n;
    }
    return n;
}

// --------------------------------------------------------------- sales ----

// --sales FILE: what the register has sold, one goods a line:
//   number;code;name;quantity;value
// (quantity with up to three decimals, value the money taken; a first line
// whose first field is not a number is a header). Each family keeps the
// figures where its own sales read finds them, and its clearing command
// clears them.
struct SoldGoods {
    // Goods number, checked by ReadSalesFile to be 1..top.
    uint32_t number = 0;
    std::string code;           // digits, may be empty
    std::string name;           // code page 1250
    // Thousandths of a unit: the file's quantity "1.5" becomes 1500.
    int64_t thousandths = 0;    // quantity sold
    // Hundredths of the money: "3.49" becomes 349.
    int64_t hundredths = 0;     // value sold
};

// `top`: the highest goods number the register keeps.
std::vector<SoldGoods> ReadSalesFile(const std::string& path, uint32_t top) {
    // Rows are kept in file order; a number that appears twice gives two entries, and each
    // family's loader below handles them in that order.
    std::vector<SoldGoods> out;
    ForEachGoodsLine(path, 9, [&](const std::vector<std::string>& f) -> std::string {
        double quantity = 0, value = 0;
        // The code may be empty, or else it must be up to 13 digits.
        const bool codeOk = f[1].empty() || (AllDigits(f[1]) && f[1].size() <= 13);
        // f[0] has already been checked to be at most 9 digits, so stoul cannot throw here.
        const unsigned long number = std::stoul(f[0]);
        if (number < 1 || number > top || !codeOk || !ParsePrice(f[3], quantity) || !ParsePrice(f[4], value) ||
            quantity > 999999.0 || value > 9999999.99) {
            return "number, code, quantity or value";
        }
        SoldGoods s;
        s.number = static_cast<uint32_t>(number);
        s.code = f[1];
        s.name = ToCp1250(f[2]);
        // The + 0.5 rounds to the nearest step before truncation: 0.0015 gives 2 thousandths, not
        // 1.
        s.thousandths = static_cast<int64_t>(quantity * 1000.0 + 0.5);
        s.hundredths = static_cast<int64_t>(value * 100.0 + 0.5);
        out.push_back(s);
        return std::string();
    }, 5, kSalesLayout);
    return out;
}

// The code as 13 digits, or the number when there is none.
std::string Code13(const SoldGoods& s) {
    // Left-pads with zeros to 13 digits. Code "123" gives "0000000000123", and no code with number
    // 7 gives "0000000000007". A text already 13 long gets no padding.
    const std::string code = s.code.empty() ? std::to_string(s.number) : s.code;
    return std::string(13 - std::min<size_t>(13, code.size()), '0') + code;
}

// Formats a scaled integer with a fixed number of decimals: 1500 with 3 gives "1.500", and 349
// with 2 gives "3.49". Any decimals other than 3 use a scale of 100.
std::string Decimal(int64_t units, int decimals) {
    char text[48];
    const int64_t scale = decimals == 3 ? 1000 : 100;
    std::snprintf(text, sizeof text, "%lld.%0*lld", static_cast<long long>(units / scale), decimals,
                  static_cast<long long>(units % scale));
    return text;
}

// Gives the simulated register the sales of `path`; the count taken.
int LoadSales(const std::string& device, int type, const std::string& path, orv::test::EmulatorBase* emu,
              orv::test::TangoDevice* tango) {
    using namespace orv::test;
    // The Elzab register's own goods capacity is the only limit taken from a device; every other
    // device accepts sales numbers up to 99998.
    auto* elzabRegister = dynamic_cast<ElzabEmulator*>(emu);
    // The file is read and checked before the device is known to serve sales, so a bad line
    // refuses the file even on a device that then keeps nothing.
    const std::vector<SoldGoods> sold = ReadSalesFile(path, elzabRegister ? elzabRegister->PluCapacity() : 99998);
    // tango is given for the Tango emulator and for the Next register over TCP, which has no
    // EmulatorBase (emu is null), so this branch is tested first.
    if (tango) {
        std::vector<TangoDevice::Sale> sales;
        uint32_t position = 0;
        for (const SoldGoods& s : sold) {
            // With no code, the goods are keyed by the number as five digits: number 7 gives
            // "00007" (100007 without its leading 1).
            const std::string code = s.code.empty() ? std::to_string(100000 + s.number).substr(1) : s.code;
            // The name is converted to CP852 and cut to 40 characters; positions count from 1 in
            // file order.
            sales.push_back({code, s.number, Cp1250ToCp852(CChrArr(s.name)).ToString().substr(0, 40),
                             static_cast<uint64_t>(s.thousandths), static_cast<uint64_t>(s.hundredths), ++position, ""});
        }
        tango->SetSales(sales);
        // The same list is given as both the sales and the positions.
        tango->SetPositions(sales);
    } else if (auto* elzab = dynamic_cast<ElzabEmulator*>(emu)) {
        for (const SoldGoods& s : sold) {
            // Goods that are not on the register yet are added first, with group 1, department 1
            // and a unit price of 10 * hundredths / thousandths. For example 349 hundredths over
            // 1000 thousandths gives 3.49; a zero quantity gives price 0 instead of dividing by
            // zero.
            if (!elzab->GetPlu(s.number))
                elzab->AddPlu(s.number, s.name, 1, 1, s.thousandths ? 10.0 * s.hundredths / s.thousandths : 0.0,
                              s.code.empty() ? 0 : std::stoull(s.code));
            // The counter is keyed by the goods number cast to 16 bits.
            elzab->SetCounter(static_cast<uint16_t>(s.number),
                              {static_cast<int32_t>(s.thousandths), 3, static_cast<int32_t>(s.hundredths)});
        }
    } else if (auto* dsa = dynamic_cast<DsaEmulator*>(emu)) {
        std::vector<DsaEmuSale> sales;
        for (const SoldGoods& s : sold)
            sales.push_back({s.number, static_cast<uint64_t>(s.thousandths), static_cast<uint64_t>(s.hundredths)});
        dsa->SetSales(sales);
    } else if (auto* elcom = dynamic_cast<Elcom50Emulator*>(emu)) {
        // The Elcom 50 takes its figures as decimal text: 1500 and 349 become "1.500" and "3.49".
        for (const SoldGoods& s : sold) elcom->SetSale(s.number, Decimal(s.thousandths, 3), Decimal(s.hundredths, 2));
    } else if (auto* perfekt = dynamic_cast<PerfektEmulator*>(emu)) {
        for (const SoldGoods& s : sold) perfekt->SetSale(s.number, s.thousandths, s.hundredths);
    } else if (auto* ecr = dynamic_cast<PosnetEcrEmulator*>(emu)) {
        for (const SoldGoods& s : sold) {
            // An existing record keeps its other fields; a new one starts empty and takes the
            // sale's name, cut to 24 characters.
            PosnetEcrEmuRecord r = ecr->GetRecord(s.number).value_or(PosnetEcrEmuRecord{});
            if (r.name.empty()) r.name = s.name.substr(0, 24);
            // Only a sale with a code overwrites the record's barcode, padded to 13 digits.
            if (!s.code.empty()) r.barcode = Code13(s);
            r.quantity = Decimal(s.thousandths, 3);
            r.value = Decimal(s.hundredths, 2);
            ecr->SetRecord(s.number, r);
        }
    } else if (auto* sharp = dynamic_cast<SharpEmulator*>(emu)) {
        // The 457 and 495 are read for the counters by number (6 digits) and
        // by barcode (a length digit and 13 digits, for goods with a code); the others
        // only for the counters of their goods file, keyed as their goods:
        // 455 by 12 digits, 277 by 4, 277 PS by barcode, 285 by a
        // 16-character barcode key.
        const bool twoSets = type == 33 || type == 18;
        // A barcode key's first digit tells how many of its last digits
        // are the code, so a sale keeps its whole code: 457 and 495 "1" 8,
        // "4" 12, "5" 6; 277 PS "2" 8, "5" 12, "6" 6; any other digit 13.
        auto barcodeKey = [&](const SoldGoods& s) {
            // With no code, Code13 uses the number padded to 13 digits, so the prefix is the one
            // for length 13.
            const size_t length = s.code.empty() ? 13 : s.code.size();
            // For example, an 8-digit code on type 33 gives "1" followed by the code padded to 13,
            // 14 characters in all.
            const char* prefix = twoSets ? (length == 8 ? "1" : length == 12 ? "4" : length == 6 ? "5" : "0")
                                         : (length == 8 ? "2" : length == 12 ? "5" : length == 6 ? "6" : "1");
            return prefix + Code13(s);
        };
        std::vector<SharpEmuSale> byNumber, byCode;
        // Zero-pads to width; a number longer than the width is kept whole.
        auto digits = [](uint32_t n, size_t width) {
            const std::string t = std::to_string(n);
            return std::string(width - std::min(width, t.size()), '0') + t;
        };
        for (const SoldGoods& s : sold) {
            const uint64_t q = static_cast<uint64_t>(s.thousandths), v = static_cast<uint64_t>(s.hundredths);
            // On the two-set types, goods with a code go only into the barcode set and goods
            // without one only into the number set, so each sale lands in one set.
            if (twoSets && !s.code.empty()) byCode.push_back({barcodeKey(s), q, v});
            else if (twoSets) byNumber.push_back({digits(s.number, 6), q, v});
            else if (type == 25) byNumber.push_back({digits(s.number, 12), q, v});
            else if (type == 47 || type == 48) byNumber.push_back({digits(s.number, 4), q, v});
            else if (type == 97) byNumber.push_back({"001" + Code13(s), q, v});
            else byNumber.push_back({barcodeKey(s), q, v});
        }
        // The key width in bytes passed with the number-keyed set matches the key each type builds
        // above, chosen by type in the same order as the branches of the loop.
        const int keyBytes = twoSets ? 3 : type == 25 ? 6 : type == 47 || type == 48 ? 2 : type == 97 ? 8 : 7;
        sharp->SetSales(0x11, keyBytes, byNumber);
        // Only the two-set types get a second, barcode-keyed set, always with key width 7.
        if (twoSets) sharp->SetSales(0x31, 7, byCode);
    } else if (auto* sharp227 = dynamic_cast<Sharp227Emulator*>(emu)) {
        std::vector<std::string> records;
        for (const SoldGoods& s : sold) {
            char text[64];
            // Keyed by the goods number, 14 digits.
            std::snprintf(text, sizeof text, "%014u,%08lld,%s", s.number, static_cast<long long>(s.hundredths),
                          Decimal(s.thousandths, 3).c_str());
            records.push_back(text);
        }
        sharp227->SetSales(records);
    } else if (auto* ncr = dynamic_cast<NcrEmulator*>(emu)) {
        for (const SoldGoods& s : sold) {
            std::string quantity = Decimal(s.thousandths, 3);
            // The quantity is written with a comma as the decimal sign, "1,500"; the value is the
            // integer count of hundredths, "349".
            quantity[quantity.find('.')] = ',';
            // The register keeps codes of up to 12 characters.
            ncr->AddSale((s.code.empty() ? std::to_string(s.number) : s.code).substr(0, 12), quantity,
                         std::to_string(s.hundredths));
        }
    } else if (auto* elemis = dynamic_cast<ElemisEmulator*>(emu)) {
        for (const SoldGoods& s : sold)
            elemis->AddSale(Code13(s), static_cast<uint32_t>(s.thousandths), static_cast<uint32_t>(s.hundredths));
    } else if (auto* adax = dynamic_cast<AdaxEmulator*>(emu)) {
        for (const SoldGoods& s : sold) {
            const std::string code = s.code.empty() ? std::to_string(s.number) : s.code;
            // An item already held keeps its fields. A new one takes the sale's name, padded or
            // cut to exactly 18 characters.
            AdaxEmuItem item = adax->HasItem(code) ? adax->Item(code) : AdaxEmuItem{};
            if (item.name.empty()) item.name = (s.name + std::string(18, ' ')).substr(0, 18);
            item.soldQuantity = s.thousandths;
            item.soldValue = s.hundredths;
            adax->SetItem(code, item);
        }
    } else if (auto* cr = dynamic_cast<Cr280Emulator*>(emu)) {
        // The Hida and the CR-280 share the Cr280Emulator and differ only in how the VAT flag is
        // written.
        const bool hida = device == "hida";
        for (const SoldGoods& s : sold) {
            const std::string code = Code13(s);
            Cr280EmuItem item = cr->HasItem(code) ? cr->Item(code) : Cr280EmuItem{};
            // Only an item that does not exist yet gets a name, 12 characters in the register's
            // letters, and on the Hida the VAT flag "0100".
            if (item.name.empty()) {
                item.name = Cp1250ToDsp800(CChrArr(s.name)).ToString().substr(0, 12);
                item.name.resize(12, ' ');
                if (hida) item.vatFlag = "0100";
            }
            // Integer division drops the last thousandth: 1505 thousandths become 150 hundredths.
            item.quantity = static_cast<uint64_t>(s.thousandths / 10);   // the register counts hundredths
            item.value = static_cast<uint64_t>(s.hundredths);
            cr->SetItem(code, item);
        }
    } else {
        // Any other device keeps no sales. The file was still read and checked, and main reports 0
        // goods sold.
        std::fprintf(stderr, "ecr-sim: --sales: the %s device serves no sales read\n", device.c_str());
        return 0;
    }
    return static_cast<int>(sold.size());
}

// ---------------------------------------------------------------- Elzab ----

int ElzabModelForType(int type) {
    // Device type code to Elzab model code.
    static const std::map<int, int> models = {
        {2, 2},   {3, 3},   {4, 8},   {77, 8},  {5, 10},  {76, 10}, {6, 5},   {20, 32},  {22, 33},  {24, 34},
        {27, 13}, {28, 14}, {29, 15}, {78, 15}, {30, 16}, {31, 17}, {32, 18}, {46, 19},  {53, 23},  {63, 24},
        {79, 25}, {80, 26}, {81, 27}, {94, 28}, {95, 29}, {98, 30}, {99, 31}, {102, 20}, {300, 20}, {700, 21},
        {701, 22}};
    auto it = models.find(type);
    // A type not in the table, including 1, gives model 1.
    return it == models.end() ? 1 : it->second;
}

int LoadElzabGoods(orv::test::ElzabEmulator& reg, const std::string& path) {
    // Goods numbers have at most 5 digits and must also fit within the register's capacity for the
    // chosen model.
    return ForEachGoodsLine(path, 5, [&](const std::vector<std::string>& f) -> std::string {
        double price = 0;
        const unsigned long number = std::stoul(f[0]);
        // The register keeps the group, department and unit in one byte each.
        auto byteField = [](const std::string& t) { return AllDigits(t) && t.size() <= 3 && std::atoi(t.c_str()) <= 255; };
        // The unit is optional: a missing or non-numeric seventh field gives unit 1 and is not
        // checked as a byte.
        const bool unitGiven = f.size() > 6 && AllDigits(f[6]);
        if (number < 1 || number > reg.PluCapacity() || !byteField(f[3]) || !byteField(f[4]) ||
            (unitGiven && !byteField(f[6])) || !ParsePrice(f[5], price) || price > 21474836.47) {
            return "number, VAT group, department, unit or price";
        }
        // A code that is not all digits, or is longer than 13, is stored as barcode 0 instead of
        // refusing the line.
        uint64_t barcode = AllDigits(f[1]) && f[1].size() <= 13 ? std::stoull(f[1]) : 0;
        int unit = unitGiven ? std::atoi(f[6].c_str()) : 1;
        reg.AddPlu(static_cast<uint32_t>(number), ToCp1250(f[2]), static_cast<uint8_t>(std::atoi(f[3].c_str())),
                   static_cast<uint8_t>(std::atoi(f[4].c_str())), price, barcode, static_cast<uint8_t>(unit));
        return std::string();
    });
}

std::unique_ptr<orv::test::EmulatorBase> MakeElzab(const Options& o) {
    // An explicit --model above 0 wins; the startup message then shows device type 0.
    int model = o.model > 0 ? o.model : ElzabModelForType(o.type);
    auto reg = std::make_unique<orv::test::ElzabEmulator>(o.port, static_cast<uint32_t>(model));
    // Recording is off so that a long run keeps no copy of the traffic.
    reg->SetRecording(false);
    reg->SetRegisterNumber(static_cast<uint32_t>(o.registerNumber));
    reg->SetAnswerDelay(o.delayMs);
    reg->SetDept(1, ToCp1250("Ogólny"));
    // The register's clock shows the local time of the start.
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    // Year in two digits, month, day, hour and minute, each split into a tens digit and a units
    // digit: minute 7 gives 0 then 7, ten digits in all.
    const int parts[5] = {lt.tm_year % 100, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min};
    orv::test::Bytes digits;
    for (int v : parts) {
        digits.push_back(static_cast<uint8_t>(v / 10));
        digits.push_back(static_cast<uint8_t>(v % 10));
    }
    reg->SetStatus(0x31, "SIM00000001", digits, 1, {0, 0, 0, 0});
    // Goods are loaded before the message so that the count can be printed; a bad file ends the
    // run inside LoadElzabGoods.
    int n = o.goods.empty() ? 0 : LoadElzabGoods(*reg, o.goods);
    std::fprintf(stderr, "ecr-sim: Elzab register, model %d (device type %d), register number %02d, %d goods, %u PLU numbers\n",
                 model, o.model > 0 ? 0 : o.type, o.registerNumber % 100, n, reg->PluCapacity());
    return reg;
}

// ------------------------------------------------------------ Elcom 50 ----

int LoadElcom50Goods(orv::test::Elcom50Emulator& reg, const std::string& path) {
    // Model 25 keeps 42-character names, model 24 keeps 24.
    const size_t width = reg.model() == 25 ? 42 : 24;
    return ForEachGoodsLine(path, 5, [&](const std::vector<std::string>& f) -> std::string {
        const long number = std::stol(f[0]);
        double price = 0;
        // The group and department must be digits of any length. The number must be within the
        // model's record limit.
        if (number < 1 || number > reg.maxRecord() || !AllDigits(f[3]) || !AllDigits(f[4]) || !ParsePrice(f[5], price)) {
            return "number, VAT group, department or price";
        }
        // Kept as the register keeps a written PLU.
        orv::test::Elcom50Emulator::PluRow row;
        char text[32];
        // The price is stored as text with two decimals: 4.2 becomes "4.20".
        std::snprintf(text, sizeof text, "%.2f", price);
        row.price = text;
        // Names are cut and then padded with blanks to the model's width, as the register pads
        // them.
        row.name = ToCp1250(f[2]).substr(0, width);
        row.name.resize(width, ' ');
        row.tax = f[3];
        row.dpt = f[4];
        // A code that is not all digits is dropped. A kept code is cut to 18 digits and
        // left-padded with zeros to 18, so an empty code becomes eighteen zeros.
        row.barcode = AllDigits(f[1]) ? f[1].substr(0, 18) : std::string();
        row.barcode.insert(0, 18 - row.barcode.size(), '0');
        row.unit = f.size() > 6 && AllDigits(f[6]) ? f[6] : "1";
        row.link = "0000";
        reg.SetPlu(static_cast<uint32_t>(number), row);
        return std::string();
    });
}

std::unique_ptr<orv::test::EmulatorBase> MakeElcom50(const Options& o) {
    // Only 24 and 25 are taken from --model; otherwise type 17 means model 25 and any other type
    // means model 24.
    const int model = o.model == 24 || o.model == 25 ? o.model : (o.type == 17 ? 25 : 24);
    auto reg = std::make_unique<orv::test::Elcom50Emulator>(o.port, model);
    reg->SetRecording(false);
    reg->SetAnswerDelay(o.delayMs);
    reg->SetDept(1, ToCp1250("Ogólny"));
    reg->SetUnit(1, "szt");
    reg->SetUnit(2, "kg");
    // Five tax groups are preset: group 1 at 23.00, then 8.00, 5.00 and two at 0.00, the last with
    // a different second argument.
    reg->SetTaxGroup(1, "23.00", 1);
    reg->SetTaxGroup(2, "8.00", 1);
    reg->SetTaxGroup(3, "5.00", 1);
    reg->SetTaxGroup(4, "0.00", 1);
    reg->SetTaxGroup(5, "0.00", 2);
    int n = o.goods.empty() ? 0 : LoadElcom50Goods(*reg, o.goods);
    // The device type printed is derived back from the model, not taken from --type.
    std::fprintf(stderr, "ecr-sim: Elcom 50 register, model %d (device type %d), %d goods, %d PLU numbers\n", model,
                 model == 25 ? 17 : 16, n, reg->maxRecord());
    return reg;
}

// ----------------------------------------------------------------- DSA ----

int LoadDsaGoods(orv::test::DsaEmulator& reg, const std::string& path, uint32_t capacity) {
    // Goods numbers have up to 7 digits and must fit the model's capacity passed in from MakeDsa's
    // table.
    return ForEachGoodsLine(path, 7, [&](const std::vector<std::string>& f) -> std::string {
        const long number = std::stol(f[0]);
        double price = 0;
        // VAT group and code are not checked; a code that is not all digits is simply not kept.
        if (number < 1 || number > static_cast<long>(capacity) || !AllDigits(f[4]) || !ParsePrice(f[5], price)) {
            return "number, department or price";
        }
        orv::test::DsaEmuPlu plu;
        plu.name = orv::test::DsaEmulator::DeviceText(ToCp1250(f[2]));
        // The + 0.1 keeps a product such as 419.99999 (from 4.20 * 100) from truncating to 419.
        plu.price = static_cast<uint64_t>(price * 100.0 + 0.1);
        plu.dept = static_cast<uint32_t>(std::stoul(f[4]));
        plu.barcode = AllDigits(f[1]) ? f[1].substr(0, 13) : std::string();
        reg.SetPlu(static_cast<uint32_t>(number), plu);
        return std::string();
    });
}

std::unique_ptr<orv::test::EmulatorBase> MakeDsa(const Options& o) {
    using orv::test::DsaModel;
    // Type code to DSA model and its PLU capacity; every other type is refused through Usage.
    static const std::map<int, std::pair<DsaModel, uint32_t>> models = {
        {15, {DsaModel::Dsa100M0, 2730}},  {37, {DsaModel::Dsa100M1, 4500}},  {40, {DsaModel::Dsa45B, 3000}},
        {13, {DsaModel::Dsa4000M1, 4560}}, {14, {DsaModel::Dsa4000M2, 13320}}, {36, {DsaModel::Dsa4000M3, 20000}}};
    auto it = models.find(o.type);
    if (it == models.end()) Usage("--device dsa needs --type 13, 14, 15, 36, 37 or 40");
    auto reg = std::make_unique<orv::test::DsaEmulator>(o.port, it->second.first);
    reg->SetRecordRequests(false);
    const char* names[] = {"Ogólny", "Pieczywo", "Napoje"};
    for (uint32_t d = 1; d <= 3; ++d) {
        orv::test::DsaEmuDept dept;
        dept.name = orv::test::DsaEmulator::DeviceText(ToCp1250(names[d - 1]));
        // Department names are converted to the device's text and padded to 16 characters;
        // department d gets tax group d.
        dept.name.resize(16, ' ');
        dept.tax = d;
        dept.limit = 999999999;
        reg->SetDept(d, dept);
    }
    int n = o.goods.empty() ? 0 : LoadDsaGoods(*reg, o.goods, it->second.second);
    std::fprintf(stderr, "ecr-sim: DSA register (device type %d), %d goods, %u PLU numbers\n", o.type, n,
                 it->second.second);
    return reg;
}

// ------------------------------------------------------ Posnet Perfekt ----

int LoadPerfektGoods(orv::test::PerfektEmulator& reg, const std::string& path) {
    return ForEachGoodsLine(path, 6, [&](const std::vector<std::string>& f) -> std::string {
        const long number = std::stol(f[0]);
        double price = 0;
        // The VAT group must be a single digit 1..7. The number has no upper check beyond its 6
        // digits.
        if (number < 1 || !AllDigits(f[3]) || f[3].size() != 1 || f[3][0] < '1' || f[3][0] > '7' ||
            !ParsePrice(f[5], price) || price > 21474836.47) {
            return "number, VAT group 1..7 or price";
        }
        // Kept as the register keeps a written PLU.
        orv::test::PerfektEmuPlu plu;
        // The name is converted to Mazovia and then cut and padded to exactly 16 characters.
        plu.name = Cp1250ToMazovia(CChrArr(ToCp1250(f[2]))).ToString().substr(0, 16);
        plu.name.resize(16, ' ');
        const std::string code = AllDigits(f[1]) && f[1].size() <= 13 ? f[1] : std::string();
        // A code of up to 13 digits is left-padded with zeros to 13; anything else becomes
        // thirteen zeros.
        plu.code = std::string(13 - code.size(), '0') + code;
        // The price is kept as the text of its hundredths: 3.49 gives "349".
        plu.price = std::to_string(static_cast<long long>(price * 100.0 + 0.5));
        // The group is stored one character lower: '1' becomes '0' and '7' becomes '6'.
        plu.vat = std::string(1, static_cast<char>(f[3][0] - 1));
        reg.SetPlu(static_cast<uint32_t>(number), plu);
        return std::string();
    });
}

// -------------------------------------------------------------- CAS LP ----

// Goods lines as for the registers; the code's first 6 characters as the
// scale's item code number, the name cut to 28 letters.
int LoadCasLpGoods(orv::test::CasLpEmulator& scale, const std::string& path) {
    // Variant 16 (the LP-16) holds 4000 goods and any other variant 1000.
    const long top = scale.variant() == 16 ? 4000 : 1000;
    return ForEachGoodsLine(path, 4, [&](const std::vector<std::string>& f) -> std::string {
        const long number = std::stol(f[0]);
        double price = 0;
        if (number < 1 || number > top || !AllDigits(f[4]) || !ParsePrice(f[5], price) || price > 9999.99) {
            return "number, department or price";
        }
        orv::test::CasLpEmulator::Goods g;
        // The code's first 6 characters are left-padded with zeros: "123" gives "000123", read as
        // 123. Non-digits give item code 0.
        std::string code = f[1].substr(0, 6);
        code.insert(0, 6 - code.size(), '0');
        g.itemCode = AllDigits(code) ? static_cast<uint32_t>(std::stoul(code)) : 0;
        g.name1 = ToCp1250(f[2]).substr(0, 28);
        g.hundredths = static_cast<uint32_t>(price * 100.0 + 0.1);
        // Only the department's low 16 bits are kept: 65537 gives 1.
        g.department = static_cast<uint32_t>(std::stoul(f[4]) & 0xFFFF);
        scale.SetGoods(static_cast<uint32_t>(number), g);
        return std::string();
    });
}

// ----------------------------------------------------------------- NCR ----

int LoadNcrGoods(orv::test::NcrEmulator& reg, const std::string& path) {
    // The first field must be digits but is not otherwise used; each item is keyed by its code.
    return ForEachGoodsLine(path, 9, [&](const std::vector<std::string>& f) -> std::string {
        double price = 0;
        const std::string code = f[1].substr(0, 12);
        // The code must not be empty and must not hold ':'. The department must be 1..99 in at
        // most two digits.
        if (code.empty() || code.find(':') != std::string::npos || !AllDigits(f[4]) || f[4].size() > 2 ||
            std::atoi(f[4].c_str()) < 1 || !ParsePrice(f[5], price) || price > 9999999.99) {
            return "code, department or price";
        }
        // Kept as the register keeps a programmed item: the name in CP852.
        const CChrArr name = Cp1250ToCp852(CChrArr(ToCp1250(f[2]).substr(0, 12)));
        reg.AddPlu(code, static_cast<uint32_t>(price * 100.0 + 0.1), static_cast<uint32_t>(std::atoi(f[4].c_str())),
                   std::string(name.ToString()));
        return std::string();
    });
}

// ---------------------------------------------------------------- Adax ----

// Goods are kept by code; the register reports only codes and sold figures.
int LoadAdaxGoods(orv::test::AdaxEmulator& reg, const std::string& path) {
    // Goods are keyed only by code, which must be up to 13 digits; an empty code fails AllDigits.
    return ForEachGoodsLine(path, 9, [&](const std::vector<std::string>& f) -> std::string {
        double price = 0;
        // Departments go up to 191 so that 0x40 + department stays in a byte: 191 gives 255.
        const bool deptOk = AllDigits(f[4]) && f[4].size() <= 3 && std::atoi(f[4].c_str()) <= 191;
        if (!AllDigits(f[1]) || f[1].size() > 13 || !deptOk || !ParsePrice(f[5], price) || price > 99999999.99) {
            return "code, department or price";
        }
        orv::test::AdaxEmuItem item;
        // The name is cut and padded to exactly 18 characters.
        item.name = ToCp1250(f[2]).substr(0, 18);
        item.name.resize(18, ' ');
        item.dept = static_cast<uint8_t>(0x40 + std::atoi(f[4].c_str()));
        item.price = static_cast<uint64_t>(price * 100.0 + 0.1);
        reg.SetItem(f[1], item);
        return std::string();
    });
}

std::unique_ptr<orv::test::EmulatorBase> MakeNcr(const Options& o) {
    auto reg = std::make_unique<orv::test::NcrEmulator>(o.port);
    reg->SetRecording(false);
    int n = o.goods.empty() ? 0 : LoadNcrGoods(*reg, o.goods);
    std::fprintf(stderr, "ecr-sim: NCR register (device type 8), %d goods\n", n);
    return reg;
}

// -------------------------------------------------------------- Elemis ----

int LoadElemisGoods(orv::test::ElemisEmulator& reg, const std::string& path) {
    return ForEachGoodsLine(path, 5, [&](const std::vector<std::string>& f) -> std::string {
        const long number = std::stol(f[0]);
        double price = 0;
        // An empty code is allowed and replaced by the goods number below.
        const bool codeOk = f[1].empty() || (AllDigits(f[1]) && f[1].size() <= 13);
        // The VAT group must be one digit 1..8, stored one lower (0..7). Numbers go up to 10000.
        if (number < 1 || number > 10000 || !codeOk || !AllDigits(f[3]) || f[3].size() > 1 || f[3] == "0" ||
            f[3] == "9" || !ParsePrice(f[5], price) || price > 42949672.95) {
            return "number, code, VAT group or price";
        }
        // A goods number of up to 5 digits used as the code pads to 13: number 42 gives
        // "0000000000042".
        const std::string code = f[1].empty() ? f[0] : f[1];
        reg.SetPlu(static_cast<uint32_t>(number), std::string(13 - code.size(), '0') + code, ToCp1250(f[2]),
                   static_cast<uint32_t>(price * 100.0 + 0.1), static_cast<uint8_t>(std::atoi(f[3].c_str()) - 1), 0);
        return std::string();
    });
}

std::unique_ptr<orv::test::EmulatorBase> MakeAdax(const Options& o) {
    auto reg = std::make_unique<orv::test::AdaxEmulator>(o.port);
    int n = o.goods.empty() ? 0 : LoadAdaxGoods(*reg, o.goods);
    // The message notes the ready frame the register sends twice a second.
    std::fprintf(stderr, "ecr-sim: Adax register (device type 19), %d goods; the ready frame every 0.5 s\n", n);
    return reg;
}

// ------------------------------------------------------------- DSP 800 ----

int LoadDsp800Goods(orv::test::Dsp800Emulator& reg, const std::string& path) {
    return ForEachGoodsLine(path, 3, [&](const std::vector<std::string>& f) -> std::string {
        const long number = std::stol(f[0]);
        double price = 0;
        // Only the number and price are checked; the VAT group, department and code are taken as
        // they stand.
        if (number < 1 || number > 500 || !ParsePrice(f[5], price) || price > 9999.99) {
            return "number or price";
        }
        orv::test::Dsp800EmuItem item;
        item.name = Cp1250ToDsp800(CChrArr(ToCp1250(f[2]))).ToString().substr(0, 20);
        item.price = static_cast<uint32_t>(price * 100.0 + 0.1);
        // Group "2" becomes 'B' and every other group 'A'.
        item.vat = f[3] == "2" ? 'B' : 'A';
        // The code is cut to 7 characters, with no digit check.
        item.code = f[1].substr(0, 7);
        reg.SetItem(static_cast<uint32_t>(number), item);
        return std::string();
    });
}

std::unique_ptr<orv::test::EmulatorBase> MakePerfekt(const Options& o) {
    // Type code to Perfekt record layout; types 54 and 62 share layout 4, the only layout given a
    // preset department.
    static const std::map<int, int> variants = {{38, 1}, {44, 2}, {45, 3}, {54, 4}, {62, 4}};
    auto it = variants.find(o.type);
    if (it == variants.end()) Usage("--device perfekt needs --type 38, 44, 45, 54 or 62");
    auto reg = std::make_unique<orv::test::PerfektEmulator>(o.port, it->second);
    reg->SetRecording(false);
    reg->SetAnswerDelay(o.delayMs);
    // The padded name is converted to the register's Mazovia letters.
    if (it->second == 4) reg->SetDept(1, Cp1250ToMazovia(CChrArr(ToCp1250("Ogólny          "))).ToString());
    int n = o.goods.empty() ? 0 : LoadPerfektGoods(*reg, o.goods);
    std::fprintf(stderr, "ecr-sim: Posnet Perfekt/Bingo register (device type %d, layout %d), %d goods\n", o.type,
                 it->second, n);
    return reg;
}

// ---------------------------------------------------------- Posnet ECR ----

int LoadPosnetEcrGoods(orv::test::PosnetEcrEmulator& reg, const std::string& path) {
    return ForEachGoodsLine(path, 6, [&](const std::vector<std::string>& f) -> std::string {
        double price = 0;
        // The VAT group must be one digit, and the department at most three digits; the goods
        // number is not range-checked beyond ForEachGoodsLine's 6 digits.
        if (!AllDigits(f[3]) || f[3].size() != 1 || !AllDigits(f[4]) || f[4].size() > 3 || !ParsePrice(f[5], price)) {
            return "VAT group, department or price";
        }
        orv::test::PosnetEcrEmuRecord r;
        r.name = ToCp1250(f[2]).substr(0, 24);
        r.vat = f[3];
        r.dept = f[4];
        // A code of up to 13 digits is zero-padded to 13; any other code becomes thirteen zeros.
        const std::string code = AllDigits(f[1]) && f[1].size() <= 13 ? f[1] : std::string();
        r.barcode = std::string(13 - code.size(), '0') + code;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", price);
        r.price = text;
        reg.SetRecord(static_cast<uint32_t>(std::stoul(f[0])), r);
        return std::string();
    });
}

std::unique_ptr<orv::test::EmulatorBase> MakeDsp800(const Options& o) {
    auto reg = std::make_unique<orv::test::Dsp800Emulator>(o.port);
    int n = o.goods.empty() ? 0 : LoadDsp800Goods(*reg, o.goods);
    std::fprintf(stderr, "ecr-sim: DSP 800 register (device type 101), %d goods, 500 PLU numbers\n", n);
    return reg;
}

// -------------------------------------------------------------- CR-280 ----

// The CR-280 keeps the VAT group as "V000", the Hida as "0V00".
int LoadCr280Goods(orv::test::Cr280Emulator& reg, const std::string& path, bool hida = false) {
    // Items are keyed by their code, so the number field only has to be digits; a file with two
    // lines for one code keeps the later line.
    return ForEachGoodsLine(path, 9, [&](const std::vector<std::string>& f) -> std::string {
        double price = 0;
        // The VAT group must be one digit 0..8.
        const bool vatOk = AllDigits(f[3]) && f[3].size() == 1 && f[3][0] <= '8';
        // The department is up to two digits, or exactly "255".
        const bool deptOk = AllDigits(f[4]) && (f[4] == "255" || f[4].size() <= 2);
        if (!AllDigits(f[1]) || f[1].size() > 13 || !vatOk || !deptOk || !ParsePrice(f[5], price) ||
            price > 999999.99) {
            return "code, VAT group, department or price";
        }
        orv::test::Cr280EmuItem item;
        // "255" is kept as "FF", and other departments as two zero-padded digits: "5" gives "05".
        item.dept = f[4] == "255" ? "FF" : std::string(2 - f[4].size(), '0') + f[4];
        // VAT group 3 gives "0300" on the Hida and "3000" on the CR-280.
        item.vatFlag = hida ? "0" + f[3] + "00" : f[3] + "000";
        item.price = static_cast<uint64_t>(price * 100.0 + 0.1);
        item.name = Cp1250ToDsp800(CChrArr(ToCp1250(f[2]))).ToString().substr(0, 12);
        item.name.resize(12, ' ');
        // The code is zero-padded to 13 digits as the key, as in LoadSales.
        reg.SetItem(std::string(13 - f[1].size(), '0') + f[1], item);
        return std::string();
    });
}

std::unique_ptr<orv::test::EmulatorBase> MakePosnetEcr(const Options& o) {
    auto reg = std::make_unique<orv::test::PosnetEcrEmulator>(o.port);
    reg->SetRecording(false);
    reg->SetAnswerDelay(o.delayMs);
    int n = o.goods.empty() ? 0 : LoadPosnetEcrGoods(*reg, o.goods);
    std::fprintf(stderr, "ecr-sim: Posnet ECR register (device type 21), %d goods\n", n);
    return reg;
}

std::unique_ptr<orv::test::EmulatorBase> MakeSharp(const Options& o) {
    // Sharp type code to the traits of its model; types 47 to 50 share one set of traits.
    static const std::map<int, const SharpTraits*> models = {
        {33, &kSharp457Traits}, {18, &kSharp495Traits}, {97, &kSharp285Traits}, {47, &kSharp277Traits},
        {48, &kSharp277Traits}, {49, &kSharp277Traits}, {50, &kSharp277Traits}, {25, &kSharp455Traits}};
    // Type 74 is handled first, before the table lookup and the --register check, since the 227 is
    // a different emulator and ignores --register.
    if (o.type == 74) {
        // The 227: the command link (8O1); it keeps no machine number.
        auto reg = std::make_unique<orv::test::Sharp227Emulator>(o.port);
        reg->SetReplyDelay(o.delayMs);
        std::fprintf(stderr, "ecr-sim: Sharp 227 register (device type 74)\n");
        return reg;
    }
    auto it = models.find(o.type);
    if (it == models.end()) Usage("--device sharp needs --type 18, 25, 33, 47, 48, 49, 50, 74 or 97");
    // The machine number a zeroed device record names (word 7) unless
    // --register gives another.
    const int machine = o.registerNumber;
    // Negative numbers were already refused in ParseArgs, so the range is 0..999999.
    if (machine > 999999) Usage("--register must be 0..999999 for sharp (the machine number)");
    auto reg = std::make_unique<orv::test::SharpEmulator>(o.port, *it->second, machine);
    // Block recording is off so that a long run keeps no copy of the blocks.
    reg->SetRecordBlocks(false);
    reg->SetReplyDelay(o.delayMs);
    std::fprintf(stderr, "ecr-sim: Sharp register (device type %d, %s), machine number %d\n", o.type,
                 it->second->name, machine);
    return reg;
}

std::unique_ptr<orv::test::EmulatorBase> MakeElemis(const Options& o) {
    auto reg = std::make_unique<orv::test::ElemisEmulator>(o.port);
    reg->SetRecording(false);
    // An empty or unset ECR_ELEMIS_LINK leaves the emulator's own link constant in place.
    const char* link = std::getenv("ECR_ELEMIS_LINK");
    if (link && *link) reg->SetLinkConstant(link);
    int n = o.goods.empty() ? 0 : LoadElemisGoods(*reg, o.goods);
    std::fprintf(stderr, "ecr-sim: Elemis register (device type 75), %d goods, 10000 PLU numbers\n", n);
    return reg;
}

// The CR-280 and the Hida: one emulator, three departments.
std::unique_ptr<orv::test::EmulatorBase> MakeRecordRegister(const Options& o, orv::test::Cr280Emulator::Mode mode) {
    // One function builds both registers; mode decides the VAT flag layout of the departments and
    // the goods.
    const bool hida = mode == orv::test::Cr280Emulator::Mode::Hida;
    auto reg = std::make_unique<orv::test::Cr280Emulator>(o.port, mode);
    const char* names[] = {"OGOLNY", "PIECZYWO", "NABIAL"};
    for (uint32_t d = 1; d <= 3; ++d) {
        orv::test::Cr280EmuDept dept;
        dept.name = names[d - 1];
        dept.name.resize(12, ' ');
        // Department d gets VAT group d: department 2 gives "0200" on the Hida and "2000" on the
        // CR-280.
        dept.vatFlag = hida ? "0" + std::to_string(d) + "00" : std::to_string(d) + "000";
        reg->SetDept(d, dept);
    }
    int n = o.goods.empty() ? 0 : LoadCr280Goods(*reg, o.goods, hida);
    std::fprintf(stderr, "ecr-sim: %s, %d goods, 3 departments\n",
                 hida ? "Hida register (device type 23, 9600 baud)" : "CR-280 register (device type 11)", n);
    return reg;
}

std::unique_ptr<orv::test::EmulatorBase> MakeCr280(const Options& o) {
    return MakeRecordRegister(o, orv::test::Cr280Emulator::Mode::Cr280);
}

std::unique_ptr<orv::test::EmulatorBase> MakeHida(const Options& o) {
    return MakeRecordRegister(o, orv::test::Cr280Emulator::Mode::Hida);
}

// --------------------------------------------------------------- Dibal ----

// Goods lines as for the registers; kept as the scale keeps a written item
// (the name in CP852, cut to 24 letters; the code is not kept).
int LoadDibalGoods(orv::test::DibalEmulator& scale, const std::string& path) {
    return ForEachGoodsLine(path, 5, [&](const std::vector<std::string>& f) -> std::string {
        const long number = std::stol(f[0]);
        double price = 0;
        const bool groupOk = AllDigits(f[3]) && f[3].size() <= 2;
        const bool deptOk = AllDigits(f[4]) && f[4].size() <= 4;
        // Goods numbers go from 1 to 99999, groups up to two digits and departments up to four
        // digits.
        if (number < 1 || number > 99999 || !groupOk || !deptOk || !ParsePrice(f[5], price) || price > 9999.99)
            return "number, VAT group, department or price";
        // The whole name is converted; the item record keeps its own length, with the number
        // passed both as key and inside the record.
        const std::string name = Cp1250ToCp852(CChrArr(ToCp1250(f[2]))).ToString();
        scale.SetGoods(static_cast<uint32_t>(number),
                       orv::test::DibalEmulator::ItemRecord(static_cast<uint32_t>(number), name,
                                                            static_cast<uint32_t>(price * 100.0 + 0.1),
                                                            static_cast<uint32_t>(std::stoul(f[4])),
                                                            static_cast<uint32_t>(std::stoul(f[3]))));
        return std::string();
    });
}

std::unique_ptr<orv::test::EmulatorBase> MakeDibal(const Options& o) {
    // These types are checked here as well as by main against the device's types.
    if (o.type != 103 && o.type != 104) Usage("--device dibal needs --type 103 or 104");
    const bool addressed = o.type == 104;
    // The address a zeroed device record names (word 7) unless --register
    // gives another; the library sends 0..98.
    const int address = o.registerNumber;
    // Negative values were refused in ParseArgs, so the address is 0..98.
    if (address > 98) Usage("--register must be 0..98 for dibal (the scale's address)");
    auto scale = std::make_unique<orv::test::DibalEmulator>(o.port, addressed, address);
    scale->SetRecording(false);
    const int n = o.goods.empty() ? 0 : LoadDibalGoods(*scale, o.goods);
    if (addressed)
        std::fprintf(stderr, "ecr-sim: Dibal scale (device type 104, 8E1), address %d, %d goods\n", address, n);
    else
        std::fprintf(stderr, "ecr-sim: Dibal scale (device type 103, 8N1), %d goods\n", n);
    return scale;
}

// ------------------------------------------------------------- Novitus ----

int LoadTangoGoods(orv::test::TangoDevice& reg, const std::string& path) {
    // Goods are stored without a number key; each PutGoods adds a record built from the fields.
    return ForEachGoodsLine(path, 5, [&](const std::vector<std::string>& f) -> std::string {
        const long number = std::stol(f[0]);
        double price = 0;
        // A VAT group that is not a single digit becomes 0 and fails the 1..7 check below.
        const int group = AllDigits(f[3]) && f[3].size() == 1 ? f[3][0] - '0' : 0;
        // With no code, the number as five digits is the code: 42 gives "00042".
        const std::string code = f[1].empty() ? std::to_string(100000 + number).substr(1) : f[1];
        if (number < 1 || number > 99998 || group < 1 || group > 7 || !AllDigits(f[4]) || f[4].size() > 2 ||
            !ParsePrice(f[5], price) || price > 99999999.99 || code.size() > 18) {
            return "number, code, VAT group, department or price";
        }
        orv::test::TangoDevice::GoodsFields g;
        g.code = code;
        g.name = Cp1250ToCp852(CChrArr(ToCp1250(f[2]))).ToString().substr(0, 40);
        g.price = static_cast<uint64_t>(price * 100.0 + 0.1);
        // Groups 1 to 6 become letters A to F, and group 7 becomes Z.
        g.tax = "ABCDEFZ"[group - 1];
        g.dept = std::atoi(f[4].c_str());
        // The unit is optional and defaults to 1; one longer than two digits also gives 1.
        g.unit = f.size() > 6 && AllDigits(f[6]) && f[6].size() <= 2 ? std::atoi(f[6].c_str()) : 1;
        reg.PutGoods(orv::test::TangoDevice::MakeGoodsRecord(g));
        return std::string();
    });
}

// The register as delivered: the usual rates, one department, two units.
int PresetTango(orv::test::TangoDevice& reg, const Options& o) {
    reg.SetRecording(false);
    reg.SetTaxTable({"2300", "0800", "0500", "0000", "9999", "FFFF", "FFFF"});
    reg.SetStatusText("SIM0000001");
    // The department record is built as one string: a fixed head, the CP852 name, twelve blanks
    // and a fixed tail.
    reg.PutDept("H101" + Cp1250ToCp852(CChrArr(ToCp1250("Ogólny"))).ToString() + std::string(12, ' ') +
                "0000000000A000000");
    reg.PutUnit(1, "szt");
    reg.PutUnit(2, "kg");
    return o.goods.empty() ? 0 : LoadTangoGoods(reg, o.goods);
}

std::unique_ptr<orv::test::EmulatorBase> MakeTango(const Options& o) {
    auto reg = std::make_unique<orv::test::TangoEmulator>(o.port);
    const int n = PresetTango(reg->Device(), o);
    std::fprintf(stderr, "ecr-sim: Novitus register on the Tango protocol (8N1), %d goods\n", n);
    return reg;
}

// The Next register over TCP: runs until stopped. 0, or 1 when it cannot listen.
int RunNextOverTcp(const Options& o, sigset_t& stop) {
    orv::test::TangoTcpEmulator net("127.0.0.1");
    const int n = PresetTango(net.Device(), o);
    // Sales are loaded with emu null and the Tango device given, which LoadSales handles in its
    // first branch.
    if (!o.sales.empty())
        std::fprintf(stderr, "ecr-sim: %d goods sold\n", LoadSales(o.device, o.type, o.sales, nullptr, &net.Device()));
    net.SetLateness(o.delayMs);   // every answer late, acknowledgements too
    if (!net.Start()) {
        std::fprintf(stderr, "ecr-sim: cannot listen on 127.0.0.1:5001 (in use?)\n");
        return 1;
    }
    // The listening address is printed as one unsigned number, the form the host gives as the port
    // with connection kind 11.
    std::printf("PORT=%u\n", static_cast<unsigned>(net.Address()));
    std::fflush(stdout);
    std::fprintf(stderr, "ecr-sim: Novitus Next register on 127.0.0.1:5001, %d goods; give the port above "
                 "with connection kind 11 (types 85, 86)\n", n);
    // Waits up to a second at a time for a stop signal; each timeout clears the log so that a long
    // run does not keep growing it.
    for (;;) {
        struct timespec second = {1, 0};
        if (sigtimedwait(&stop, nullptr, &second) > 0) break;
        net.ClearLog();
    }
    net.Stop();
    std::fprintf(stderr, "ecr-sim: stopped\n");
    return 0;
}

std::unique_ptr<orv::test::EmulatorBase> MakeCasLp(const Options& o) {
    if (o.type != 105 && o.type != 110) Usage("--device caslp needs --type 105 or 110");
    // Type 110 builds variant 16 (LP-16) and type 105 variant 1 (LP-1).
    auto scale = std::make_unique<orv::test::CasLpEmulator>(o.port, o.type == 110 ? 16 : 1);
    int n = o.goods.empty() ? 0 : LoadCasLpGoods(*scale, o.goods);
    std::fprintf(stderr, "ecr-sim: CAS LP label scale, %s (device type %d), %d goods\n",
                 o.type == 110 ? "LP-16" : "LP-1", o.type, n);
    return scale;
}

// -------------------------------------------------------------- Medesa ----

std::unique_ptr<orv::test::EmulatorBase> MakeMedesa(const Options& o) {
    // A negative value never gets here because ParseArgs refuses it, but the check also covers it.
    if (o.registerNumber < 0 || o.registerNumber > 255) Usage("--register must be 0..255 for medesa");
    auto scale = std::make_unique<orv::test::MedesaEmulator>(o.port, static_cast<uint8_t>(o.registerNumber));
    scale->SetDept(1, "Og\xCDlny");   // "Ogólny" in the scale's letters
    std::fprintf(stderr, "ecr-sim: Medesa scale (device type 100), address %d\n", o.registerNumber);
    return scale;
}

// ------------------------------------------------------------- devices ----

struct Device {
    // The --device name, matched exactly by main.
    const char* name;
    // The description printed by --help and in the list of known devices.
    const char* what;
    // Builds the emulator from the options, including any --goods file.
    std::function<std::unique_ptr<orv::test::EmulatorBase>(const Options&)> make;
    std::vector<int> types = {};   // the device type codes it serves (empty: not checked)
    int defaultType = 0;           // --type when none is given (0: none)
    // false for sharp and medesa, which main refuses to give a --goods file before building them.
    bool takesGoods = true;        // whether --goods can preload it
};

const std::vector<Device>& Devices() {
    // Built once on first use and kept for the rest of the run, so the pointer main takes stays
    // valid. The next entry shares MakeTango and is built this way only with --serial.
    static const std::vector<Device> devices = {
        {"elzab", "Elzab register (binary protocol, 8E1)", MakeElzab,
         {1, 2, 3, 4, 5, 6, 22, 27, 28, 29, 30, 31, 32, 46, 53, 63, 76, 77, 78, 79, 80, 81, 94, 95, 98, 102, 700, 701},
         27},
        {"elcom50", "Elcom 50 register (text lines, 8N1)", MakeElcom50, {16, 17}, 16},
        {"dsa", "DSA register (ASCII frames, 8N1)", MakeDsa, {13, 14, 15, 36, 37, 40}},
        {"perfekt", "Posnet Perfekt or Bingo register (ESC frames, 8N1)", MakePerfekt, {38, 44, 45, 54, 62}},
        {"posnet-ecr", "Posnet ECR register (sequenced ESC frames, 9600 8N1; goods are read, not programmed)",
         MakePosnetEcr, {21}, 21},
        {"sharp", "Sharp register (block link, 7O1; type 74: command link, 8O1; --register: machine number)",
         MakeSharp, {18, 25, 33, 47, 48, 49, 50, 74, 97}, 0, false},
        {"ncr", "NCR register (check-character frames, 8N1)", MakeNcr, {8}, 8},
        {"elemis", "Elemis register (7-bit coded records, 8N1; link number from ECR_ELEMIS_LINK, default 000000000000)", MakeElemis,
         {75}, 75},
        {"adax", "Adax register (framed commands, 8N1)", MakeAdax, {19}, 19},
        {"dsp800", "DSP 800 register (ESC commands, 8N1)", MakeDsp800, {101}, 101},
        {"cr280", "CR-280 register (records with XOR check, 8E1)", MakeCr280, {11}, 11},
        {"hida", "Hida register (ENQ link, blocks with XOR check, 9600 8N1)", MakeHida, {23}, 23},
        {"dibal", "Dibal scale (128-character records; 103: 8N1, 104: 8E1 addressed, --register: address)",
         MakeDibal, {103, 104}, 103},
        {"tango", "Novitus register (Tango protocol, 8N1)", MakeTango, {12, 34, 35, 57, 58, 59, 65, 66, 67, 68, 69, 70},
         12},
        {"next", "Novitus Next register (Tango protocol) on 127.0.0.1:5001: prints PORT=<number> to give as the "
                 "port with connection kind 11 (--serial: on a pseudo-terminal instead)",
         MakeTango, {85, 86}, 85},
        {"caslp", "CAS LP label scale (8N1; 105: LP-1 at 9600 baud, 110: LP-16)", MakeCasLp, {105, 110}, 105},
        {"medesa", "Medesa scale (framed binary jobs, 8N1; --register: address)", MakeMedesa, {100}, 100, false},
    };
    return devices;
}

// Comma-separated list of the types: {16, 17} gives "16, 17".
std::string TypeList(const Device& d) {
    std::string out;
    for (int t : d.types) out += (out.empty() ? "" : ", ") + std::to_string(t);
    return out;
}

// --help: the text on standard output and exit 0; a usage error: the reason
// and the text on standard error and exit 2.
[[noreturn]] void Usage(const char* why) {
    // With no reason this is --help: the text goes to standard output. With a reason it is a usage
    // error: the reason and then the text go to standard error.
    FILE* out = why ? stderr : stdout;
    if (why) std::fprintf(stderr, "ecr-sim: %s\n", why);
    std::fprintf(out,
                 "usage: ecr-sim [--device NAME] [--type N | --model M] [--port N] [--register NN]\n"
                 "               [--goods FILE.csv] [--sales FILE.csv] [--delay MS] [--serial]\n"
                 "               [--fast]\n"
                 "\n"
                 "Simulates a cash register on a pseudo-terminal. The first line on standard\n"
                 "output names the port for the library, e.g. ECR_COM1=/dev/pts/4; export it\n"
                 "and run the host (or ecrctl) with --port 1. Runs until SIGINT or SIGTERM.\n"
                 "\n"
                 "  --device NAME   the register to simulate (default elzab):\n");
    // The device list in the help is built from Devices(), so a new entry shows up there without
    // editing this text.
    for (const Device& d : Devices()) {
        std::fprintf(out, "                    %-9s %s", d.name, d.what);
        if (!d.types.empty()) std::fprintf(out, "; types %s", TypeList(d).c_str());
        // dsa, perfekt and sharp have no default type, so the help asks for --type for them.
        if (d.defaultType) std::fprintf(out, " (default %d)", d.defaultType);
        else if (!d.types.empty()) std::fprintf(out, " (no default: give --type)");
        std::fprintf(out, "\n");
    }
    std::fprintf(out,
                 "  --type N        the device type code the host will use; selects the model\n"
                 "                  (default: the device's, above; a type the device does not\n"
                 "                  serve is refused)\n"
                 "  --model M       Elzab and Elcom 50: the model code itself instead of --type\n"
                 "                  (default: the type's model)\n"
                 "  --port N        the port number 1..16 the host will open (default 1)\n"
                 "  --register NN   the number the device answers to or reports (default 0, the\n"
                 "                  number of a zeroed device record's word 7): Elzab: the\n"
                 "                  register number it reports; Sharp: the machine number\n"
                 "                  0..999999; Dibal: the address 0..98 (type 104); Medesa:\n"
                 "                  the address 0..255\n"
                 "  --goods FILE    goods to hold from the start (default none), one per line:\n"
                 "                  number;code;name;VAT group;department;price[;unit]\n"
                 "                  (UTF-8 or CP1250; a first line not starting with a number\n"
                 "                  is a header; not for the Sharp registers or the Medesa\n"
                 "                  scale)\n"
                 "  --sales FILE    sales to read and clear (default none), one goods a line:\n"
                 "                  number;code;name;quantity;value (every device whose\n"
                 "                  type reads sales; the clearing job clears them)\n"
                 "                  A line of --goods or --sales the device cannot take\n"
                 "                  refuses the file: its line number and why, exit status 2.\n"
                 "  --delay MS      answer every command MS milliseconds late (default 0)\n"
                 "  --serial        next: on a pseudo-terminal instead of TCP (default: TCP on\n"
                 "                  127.0.0.1:5001)\n"
                 "  --fast          answer at memory speed; by default every byte takes its\n"
                 "                  time on the line at the settings the host set on the port\n"
                 "                  (baud, data bits, parity, stop bits), as a real line does\n"
                 "  --help          this text\n"
                 "\n"
                 "A device record zeroed but for the type, port and baud (and connection\n"
                 "kind 11 for next over TCP) works with every device at its defaults.\n"
                 "Exit status: 0 when stopped, 1 when the device cannot start or a file\n"
                 "cannot be opened, 2 for a usage error or a refused file.\n");
    // Exit status 0 for --help and 2 for a usage error.
    std::exit(why ? 2 : 0);
}

Options ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the option's value and moves i past it; an option given last with no value ends
        // the run through Usage.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        // Options may come in any order, and a repeated option keeps its last value.
        if (a == "--device") o.device = value();
        else if (a == "--port") o.port = ToInt(value(), "--port");
        else if (a == "--type") o.type = ToInt(value(), "--type");
        else if (a == "--model") o.model = ToInt(value(), "--model");
        else if (a == "--register") o.registerNumber = ToInt(value(), "--register");
        else if (a == "--goods") o.goods = value();
        else if (a == "--sales") o.sales = value();
        else if (a == "--delay") o.delayMs = ToInt(value(), "--delay");
        else if (a == "--serial") o.serial = true;
        else if (a == "--fast") o.fast = true;
        else if (a == "--help" || a == "-h") Usage(nullptr);
        else Usage(("unknown option " + a).c_str());
    }
    // The range checks run after the whole command line is read, so "--port 0 --port 3" is
    // accepted.
    if (o.port < 1 || o.port > 16) Usage("--port must be 1..16");
    if (o.delayMs < 0) Usage("--delay must not be negative");
    if (o.registerNumber < 0) Usage("--register must not be negative");
    return o;
}

// The device's own frame, for what a pseudo-terminal does not carry of the
// host's settings (data bits and even parity); the baud and stop bits come
// from the port.
void PaceLikeALine(orv::test::EmulatorBase& emu, const Options& o) {
    // The host's baud and stop bits are read from the port; only data bits and parity are set
    // here: 8N1 unless one of the cases below applies.
    int dataBits = 8;
    char parity = 'N';
    // Elzab, CR-280 and the addressed Dibal (type 104) use even parity.
    if (o.device == "elzab" || o.device == "cr280" || (o.device == "dibal" && o.type == 104)) parity = 'E';
    if (o.device == "sharp") {
        // The Sharp block link runs 7O1, and the 227 command link (type 74) 8O1.
        dataBits = o.type == 74 ? 8 : 7;
        parity = 'O';
    }
    emu.SetLineSpeedFromPort(dataBits, parity);
}

}  // namespace

// Startup: parse the options, find and check the device, block the stop signals, build the
// emulator, load sales, set pacing and lateness, start, print the port line, then wait for a
// signal.
int main(int argc, char** argv) {
    Options o = ParseArgs(argc, argv);
    const Device* dev = nullptr;
    // The device name must match an entry exactly; with no match the loop leaves dev null.
    for (const Device& d : Devices())
        if (o.device == d.name) dev = &d;
    if (!dev) {
        std::fprintf(stderr, "ecr-sim: unknown device '%s'; known:", o.device.c_str());
        for (const Device& d : Devices()) std::fprintf(stderr, " %s (%s)", d.name, d.what);
        std::fprintf(stderr, "\n");
        return 2;
    }
    // A type left at 0 takes the device's default; a device with no default stays at 0 and fails
    // the check below with a request for --type.
    if (o.type == 0) o.type = dev->defaultType;
    if (!dev->types.empty()) {
        bool served = false;
        // For example, --device elcom50 with --type 12 is refused with status 2, and the message
        // lists "16, 17".
        for (int t : dev->types) served = served || t == o.type;
        if (!served) {
            if (o.type == 0)
                std::fprintf(stderr, "ecr-sim: --device %s needs --type, one of: %s\n", dev->name, TypeList(*dev).c_str());
            else
                std::fprintf(stderr, "ecr-sim: --device %s does not serve type %d; it serves types %s\n", dev->name,
                             o.type, TypeList(*dev).c_str());
            return 2;
        }
    }

    // The signals are taken by sigtimedwait below, never by another thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    // Blocking the stop signals here, before the emulator is built and started, means threads this
    // thread starts afterwards inherit the mask, so only sigtimedwait takes the signals.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // With SIGPIPE ignored, a write to a peer that has gone away returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    // Checked before any device is built, so a refused --goods never starts an emulator.
    if (!o.goods.empty() && !dev->takesGoods) {
        std::fprintf(stderr, "ecr-sim: --device %s holds no goods from a file (--goods)\n", dev->name);
        return 2;
    }
    // The Next register over TCP takes its own path and never builds an EmulatorBase; with
    // --serial it is built like the Tango register.
    if (o.device == "next" && !o.serial) return RunNextOverTcp(o, stop);

    // A bad goods file or a bad option for the device ends the run inside make, with status 2 or
    // through Usage.
    std::unique_ptr<orv::test::EmulatorBase> emu = dev->make(o);
    if (!o.sales.empty()) {
        // The Tango emulator keeps its sales in its TangoDevice, so that device is passed too;
        // LoadSales tries it before any other family.
        auto* tango = dynamic_cast<orv::test::TangoEmulator*>(emu.get());
        const int n = LoadSales(o.device, o.type, o.sales, emu.get(), tango ? &tango->Device() : nullptr);
        std::fprintf(stderr, "ecr-sim: %d goods sold\n", n);
    }
    // Set before Start so that pacing is in effect from the first byte the host sends.
    if (!o.fast) PaceLikeALine(*emu, o);
    // These registers pace their own late answers; every other device sends
    // everything --delay late.
    static const std::set<std::string> ownDelay = {"elzab", "elcom50", "perfekt", "posnet-ecr", "sharp"};
    // For any device not in ownDelay, --delay is given as lateness on everything it sends.
    if (!ownDelay.count(o.device)) emu->SetLateness(o.delayMs);
    emu->Start();
    // The only line on standard output; it is flushed at once so that a parent reading the pipe
    // sees it without waiting for the process to end.
    std::printf("ECR_COM%d=%s\n", o.port, emu->pty().slavePath().c_str());
    std::fflush(stdout);

    for (;;) {
        struct timespec second = {1, 0};
        // Returns the signal number once SIGINT, SIGTERM or SIGHUP arrives, or -1 after the
        // one-second timeout, which leads to the clearing below.
        int sig = sigtimedwait(&stop, nullptr, &second);
        if (sig > 0) break;
        // Nothing is kept for a later look: forget the traffic history.
        emu->ClearReceived();
        emu->ClearSent();
    }
    emu->Stop();
    std::fprintf(stderr, "ecr-sim: stopped\n");
    return 0;
}
