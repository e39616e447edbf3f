#include "drivers/common/serial_families.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "fakes/recording_host.h"
#include "platform/clock.h"
#include "sim/family_presets.h"

namespace orv::test {

std::string Trim(const char* s) {
    std::string t(s);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    size_t b = 0;
    while (b < t.size() && t[b] == ' ') ++b;
    return t.substr(b);
}

std::string Digits(const char* s) {
    std::string t = Trim(s);
    size_t b = 0;
    while (b + 1 < t.size() && t[b] == '0') ++b;
    return t.substr(b);
}

void SameItem(const EcrItemRecord& want, const EcrItemRecord& got) {
    EXPECT_EQ(Trim(got.name), Trim(want.name));
    EXPECT_NEAR(got.price, want.price, 0.005);
    EXPECT_EQ(Digits(got.code), Digits(want.code));
}

std::vector<EcrItemRecord> MakeGoods(const Family& f, int first) {
    std::vector<EcrItemRecord> out;
    for (int i = first; i < first + f.items; ++i) {
        const std::string name = "TOWAR " + std::to_string(i);
        const std::string digits = std::to_string(i);
        const std::string code = "2" + std::string(static_cast<size_t>(f.codeDigits) - 1 - digits.size(), '0') + digits;
        out.push_back(HostItemRecord({.number = static_cast<uint32_t>(i),
                                      .name = name.c_str(),
                                      .code = code.c_str(),
                                      .price = 1.25 + i,
                                      .vat = 1,
                                      .dept = 1,
                                      .unit = 1}));
    }
    return out;
}

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

void SerialFamilyTest::SetUp() {
    orv::platform::SetTimeScale(1.0);
    Host().Reset();
    ASSERT_EQ(EcrCreate(nullptr), 1);
}

void SerialFamilyTest::TearDown() {
    if (m_emu) m_emu->Stop();
    m_emu.reset();
    m_spy.reset();
    Host().Reset();
}

void SerialFamilyTest::StartDevice(int port, bool paced) {
    const Family& f = GetParam();
    if (m_emu) m_emu->Stop();
    m_emu.reset();
    m_spy.reset();
    m_spy = std::make_unique<LineSettingsSpy>();
    m_emu = f.make(port);
    if (paced) m_emu->SetLineSpeed(f.baud, LineBits(f));
    m_emu->Start();
}

namespace {

// ---- comparisons where a family keeps less than the host wrote ----

// The name and the price, by number (the device keeps no code).
void SameNamePrice(const EcrItemRecord& want, const EcrItemRecord& got) {
    EXPECT_EQ(Trim(got.name), Trim(want.name));
    EXPECT_NEAR(got.price, want.price, 0.005);
}

// The Adax reports only codes (and sold figures) of the goods it holds.
void SameCode(const EcrItemRecord& want, const EcrItemRecord& got) { EXPECT_EQ(Digits(got.code), Digits(want.code)); }

// The Medesa scale keeps the code left-aligned in 12 digits, zero-filled.
void SameMedesa(const EcrItemRecord& want, const EcrItemRecord& got) {
    SameNamePrice(want, got);
    EXPECT_EQ(std::string(got.code).rfind(want.code, 0), 0u) << got.code;
}

void MachineOne(EcrDeviceRecord& dev, std::vector<EcrItemRecord>&) { dev.word7 = 1; }

void MedesaGoods(EcrDeviceRecord& dev, std::vector<EcrItemRecord>& goods) {
    dev.word7 = 1;
    for (EcrItemRecord& it : goods) it.word152 = 10;   // sell within 10 days
}

// ---- sales the device holds for the sales read (lines it then reports) ----

size_t TangoSales(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods) {
    std::vector<TangoDevice::Sale> sales;
    for (const EcrItemRecord& it : goods) {
        TangoDevice::Sale s;
        s.code = it.code;
        s.plu = it.number;
        s.name = it.name;
        s.quantity = 2000;
        s.value = 500;
        sales.push_back(s);
    }
    static_cast<TangoEmulator&>(emu).Device().SetSales(sales);
    return sales.size();
}

size_t PerfektSales(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods) {
    for (const EcrItemRecord& it : goods) static_cast<PerfektEmulator&>(emu).SetSale(it.number, 2000, 500);
    return goods.size();
}

size_t DsaSales(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods) {
    std::vector<DsaEmuSale> sales;
    for (const EcrItemRecord& it : goods) sales.push_back({it.number, 2000, 500});
    static_cast<DsaEmulator&>(emu).SetSales(sales);
    return sales.size();
}

size_t Cr280Sales(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods) {
    auto& reg = static_cast<Cr280Emulator&>(emu);
    for (const EcrItemRecord& it : goods) {
        const std::string code = std::string(13 - std::strlen(it.code), '0') + it.code;
        Cr280EmuItem item = reg.Item(code);
        item.quantity = 200;
        item.value = 500;
        reg.SetItem(code, item);
    }
    return goods.size();
}

size_t NcrSales(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods) {
    for (const EcrItemRecord& it : goods) static_cast<NcrEmulator&>(emu).AddSale(it.code, "2,000", "500");
    return goods.size();
}

size_t ElemisSales(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods) {
    for (const EcrItemRecord& it : goods) static_cast<ElemisEmulator&>(emu).AddSale(it.code, 2000, 500);
    return goods.size();
}

size_t Sharp227Sales(EmulatorBase& emu, const std::vector<EcrItemRecord>&) {
    static_cast<Sharp227Emulator&>(emu).SetSales({"00000000000001,00000350,2.000", "00000000000002,00000700,4.000"});
    return 2;
}

// The Posnet ECR family only reads: the register holds the goods.
size_t PosnetEcrGoods(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods) {
    auto& reg = static_cast<PosnetEcrEmulator&>(emu);
    for (const EcrItemRecord& it : goods) {
        PosnetEcrEmuRecord r;
        r.name = it.name;
        r.barcode = it.code;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", it.price);
        r.price = text;
        r.value = "5.00";
        r.quantity = "2.000";
        reg.SetRecord(it.number, r);
    }
    return goods.size();
}

// The register answers the `step`-th next record request of its walk from
// now with the next sequence number (its checksum right); a step below 0
// takes that back.
void PosnetEcrOtherSequence(EmulatorBase& emu, int step) {
    auto& reg = static_cast<PosnetEcrEmulator&>(emu);
    if (step < 0) {
        reg.ClearInjections();
        return;
    }
    reg.Inject(MakeInjection<PosnetEcrInjection>("(l", PosnetEcrFault::WrongSequence, 0, "", 1, step));
}

constexpr unsigned kReads = kReadAll | kReadList;
// The Sharp link holds a break until the transfer it began is closed: one
// answer of the register at most.
constexpr int kSharpHeldBreakMs = 2000;

}  // namespace

const std::vector<Family>& SerialFamilies() {
    static const std::vector<Family> families = {
    // Elzab: 8E1 at the host's baud; type 94 (model 28) walks
    // the capacity the register reports (16 here) in the whole goods read
    // and the sales read.
    {.name = "Elzab", .type = 94, .parity = 'E', .jobs = kAll, .make = MakeElzab},
    {.name = "Tango", .type = 12, .jobs = kAll, .make = MakeTango, .sales = TangoSales, .readsRecover = true},
    {.name = "NextSerial", .type = 86, .jobs = kAll, .make = MakeTango, .sales = TangoSales, .readsRecover = true},
    {.name = "Perfekt", .type = 38, .jobs = kAll, .make = MakePerfekt, .sales = PerfektSales},
    {.name = "PosnetEcr", .type = 21, .jobs = kReadAll | kVat | kStatus | kSales, .make = MakePosnetEcr,
     .preload = PosnetEcrGoods, .otherSequence = PosnetEcrOtherSequence, .readsRecover = true},
    // Sharp block link: 7O1, pauses between blocks; a break is held until
    // the transfer is closed.
    {.name = "Sharp457", .type = 33, .dataBits = 7, .parity = 'O', .jobs = kProgram | kReadAll | kVat | kSales,
     .items = 2,
     .make = MakeSharp, .same = SameNamePrice, .prepare = MachineOne, .heldBreakMs = kSharpHeldBreakMs},
    // Sharp 227: 9600 8O1; it keeps no barcode, reads no list
    // and no VAT rates.
    {.name = "Sharp227", .type = 74, .parity = 'O', .jobs = kProgram | kReadAll | kSales, .items = 2,
     .make = MakeSharp227, .same = SameNamePrice, .sales = Sharp227Sales, .heldBreakMs = kSharpHeldBreakMs},
    // DSA 100: the whole read asks each of 4500 numbers.
    {.name = "Dsa100", .type = 37, .jobs = kProgram | kReadList | kSales, .make = MakeDsa, .sales = DsaSales},
    // DSP 800: 500 positions, every one answers: a read list.
    {.name = "Dsp800", .type = 101, .jobs = kProgram | kReadList, .codeDigits = 7, .make = MakeDsp800},
    {.name = "Adax", .type = 19, .jobs = kProgram | kReadAll, .make = MakeAdax, .same = SameCode},
    {.name = "Cr280", .type = 11, .parity = 'E', .jobs = kProgram | kReads | kSales,
     .make = [](int port) { return MakeRecordRegister(port, Cr280Emulator::Mode::Cr280); }, .sales = Cr280Sales},
    {.name = "Hida", .type = 23, .jobs = kProgram | kReads | kSales,
     .make = [](int port) { return MakeRecordRegister(port, Cr280Emulator::Mode::Hida); }, .sales = Cr280Sales},
    // NCR: a pause before each frame.
    {.name = "Ncr", .type = 8, .jobs = kProgram | kReadAll | kVat | kSales, .items = 2, .codeDigits = 12,
     .make = MakeNcr, .sales = NcrSales},
    // Elemis: 10000 numbers, a read list. A job broken off still closes the
    // link (unless the register had stopped answering): one 302-byte frame,
    // sent at once.
    {.name = "Elemis", .type = 75, .jobs = kProgram | kReadList | kVat | kSales, .make = MakeElemis,
     .sales = ElemisSales, .owes = 302},
    // Elcom 50: 1980 numbers, a read list; text lines without a check.
    {.name = "Elcom50", .type = 16, .jobs = kProgram | kReadList | kVat, .make = MakeElcom50, .unchecked = true},
    // CAS LP: a break in a command the scale has begun sends first what it
    // still waits for (LP-1: the command byte, the PLU number and the 72-byte
    // record at most; LP-16: the 73-byte record, its XOR byte and CR).
    {.name = "CasLp1", .type = 105, .jobs = kProgram | kReadAll, .codeDigits = 6,
     .make = [](int port) { return std::make_unique<CasLpEmulator>(port, 1); }, .owes = 75},
    {.name = "CasLp16", .type = 110, .jobs = kProgram | kReads, .codeDigits = 6,
     .make = [](int port) { return std::make_unique<CasLpEmulator>(port, 16); }, .owes = 75},
    // Medesa: the whole read ends at the first number the
    // scale refuses; goods need a sell-by time.
    {.name = "Medesa", .type = 100, .jobs = kProgram | kReadList | kVat, .items = 2, .codeDigits = 7,
     .make = MakeMedesa, .same = SameMedesa, .prepare = MedesaGoods},
    {.name = "Dibal103", .type = 103, .jobs = kProgram | kReadAll,
     .make = [](int port) { return std::make_unique<DibalEmulator>(port, false, 1); }, .same = SameNamePrice},
    {.name = "Dibal104", .type = 104, .parity = 'E', .jobs = kProgram | kReadAll,
     .make = [](int port) { return std::make_unique<DibalEmulator>(port, true, 1); }, .same = SameNamePrice,
     .prepare = MachineOne},
    };
    return families;
}

}  // namespace orv::test
