#include "drivers/common/serial_families.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "fakes/recording_host.h"
#include "sim/adax/adax_emulator.h"
#include "sim/cas_lp/cas_lp_emulator.h"
#include "sim/cr280/cr280_emulator.h"
#include "sim/dibal/dibal_emulator.h"
#include "sim/dsa/dsa_emulator.h"
#include "sim/dsp800/dsp800_emulator.h"
#include "sim/elcom50/elcom50_emulator.h"
#include "sim/elemis/elemis_emulator.h"
#include "sim/elzab/elzab_emulator.h"
#include "sim/medesa/medesa_emulator.h"
#include "sim/ncr/ncr_emulator.h"
#include "sim/posnet/perfekt_emulator.h"
#include "sim/posnet/posnet_ecr_emulator.h"
#include "sim/sharp/sharp227_emulator.h"
#include "sim/sharp/sharp_emulator.h"
#include "sim/tango/tango_emulator.h"
#include "drivers/sharp/sharp_traits.h"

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
    static std::vector<std::string> names, codes;
    names.clear();
    codes.clear();
    const int last = first + f.items - 1;
    for (int i = first; i <= last; ++i) {
        names.push_back("TOWAR " + std::to_string(i));
        std::string digits = std::to_string(i);
        codes.push_back("2" + std::string(static_cast<size_t>(f.codeDigits) - 1 - digits.size(), '0') + digits);
    }
    for (int i = first; i <= last; ++i)
        out.push_back(HostItemRecord({.number = static_cast<uint32_t>(i),
                                      .name = names[static_cast<size_t>(i - first)].c_str(),
                                      .code = codes[static_cast<size_t>(i - first)].c_str(),
                                      .price = 1.25 + i,
                                      .vat = 1,
                                      .dept = 1,
                                      .unit = 1}));
    return out;
}

namespace {

// ---- the emulators, set up as ecr-sim sets them up ----

std::unique_ptr<EmulatorBase> MakeElzab(int port) {
    auto reg = std::make_unique<ElzabEmulator>(port, 28);
    reg->SetDept(1, "OGOLNY");
    reg->SetVatRates({23, 8, 5, 0});
    reg->SetCapacityReply(16);
    return reg;
}

std::unique_ptr<EmulatorBase> MakeTango(int port) {
    auto reg = std::make_unique<TangoEmulator>(port);
    TangoDevice& d = reg->Device();
    d.SetTaxTable({"2300", "0800", "0500", "0000", "9999", "FFFF", "FFFF"});
    d.SetStatusText("SIM0000001");
    d.PutDept("H101OGOLNY" + std::string(12, ' ') + "0000000000A000000");
    d.PutUnit(1, "szt");
    return reg;
}

std::unique_ptr<EmulatorBase> MakePerfekt(int port) { return std::make_unique<PerfektEmulator>(port, 1); }

std::unique_ptr<EmulatorBase> MakePosnetEcr(int port) { return std::make_unique<PosnetEcrEmulator>(port); }

std::unique_ptr<EmulatorBase> MakeSharp(int port) { return std::make_unique<SharpEmulator>(port, kSharp457Traits, 1); }

std::unique_ptr<EmulatorBase> MakeSharp227(int port) { return std::make_unique<Sharp227Emulator>(port); }

std::unique_ptr<EmulatorBase> MakeDsa(int port) {
    auto reg = std::make_unique<DsaEmulator>(port, DsaModel::Dsa100M1);
    DsaEmuDept dept;
    dept.name = DsaEmulator::DeviceText("OGOLNY");
    dept.name.resize(16, ' ');
    dept.tax = 1;
    dept.limit = 999999999;
    reg->SetDept(1, dept);
    return reg;
}

std::unique_ptr<EmulatorBase> MakeDsp800(int port) { return std::make_unique<Dsp800Emulator>(port); }

std::unique_ptr<EmulatorBase> MakeAdax(int port) { return std::make_unique<AdaxEmulator>(port); }

std::unique_ptr<EmulatorBase> MakeRecordRegister(int port, Cr280Emulator::Mode mode) {
    const bool hida = mode == Cr280Emulator::Mode::Hida;
    auto reg = std::make_unique<Cr280Emulator>(port, mode);
    Cr280EmuDept dept;
    dept.name = "OGOLNY      ";
    dept.vatFlag = hida ? "0100" : "1000";
    reg->SetDept(1, dept);
    return reg;
}

std::unique_ptr<EmulatorBase> MakeNcr(int port) { return std::make_unique<NcrEmulator>(port); }

std::unique_ptr<EmulatorBase> MakeElemis(int port) { return std::make_unique<ElemisEmulator>(port); }

std::unique_ptr<EmulatorBase> MakeElcom50(int port) {
    auto reg = std::make_unique<Elcom50Emulator>(port, 24);
    reg->SetDept(1, "OGOLNY");
    reg->SetUnit(1, "szt");
    reg->SetTaxGroup(1, "23.00", 1);
    reg->SetTaxGroup(2, "8.00", 1);
    return reg;
}

std::unique_ptr<EmulatorBase> MakeMedesa(int port) {
    auto scale = std::make_unique<MedesaEmulator>(port, 1);
    scale->SetDept(1, "OGOLNY");
    return scale;
}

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

constexpr unsigned kReads = kReadAll | kReadList;

}  // namespace

const std::vector<Family>& SerialFamilies() {
    static const std::vector<Family> families = {
    // Elzab (Part 3.101): 8E1 at the host's baud; type 94 (model 28) walks
    // the capacity the register reports (16 here) in the whole goods read
    // and the sales read.
    {.name = "Elzab", .type = 94, .bits = 11, .jobs = kAll, .make = MakeElzab},
    {.name = "Tango", .type = 12, .jobs = kAll, .make = MakeTango, .sales = TangoSales},
    {.name = "NextSerial", .type = 86, .jobs = kAll, .make = MakeTango, .sales = TangoSales},
    {.name = "Perfekt", .type = 38, .jobs = kAll, .make = MakePerfekt, .sales = PerfektSales},
    {.name = "PosnetEcr", .type = 21, .jobs = kReadAll | kVat | kStatus | kSales, .make = MakePosnetEcr,
     .preload = PosnetEcrGoods},
    // Sharp block link (Part 6.101): 7O1, pauses between blocks.
    {.name = "Sharp457", .type = 33, .jobs = kProgram | kReadAll | kVat | kSales, .items = 2, .spy = true,
     .make = MakeSharp, .same = SameNamePrice, .prepare = MachineOne},
    // Sharp 227 (Part 6.143): 9600 8O1; it keeps no barcode, reads no list
    // and no VAT rates.
    {.name = "Sharp227", .type = 74, .bits = 11, .jobs = kProgram | kReadAll | kSales, .items = 2, .spy = true,
     .make = MakeSharp227, .same = SameNamePrice, .sales = Sharp227Sales},
    // DSA 100 (Part 7.101): the whole read asks each of 4500 numbers.
    {.name = "Dsa100", .type = 37, .jobs = kProgram | kReadList | kSales, .make = MakeDsa, .sales = DsaSales},
    // DSP 800 (Part 7.141): 500 positions, every one answers: a read list.
    {.name = "Dsp800", .type = 101, .jobs = kProgram | kReadList, .codeDigits = 7, .make = MakeDsp800},
    {.name = "Adax", .type = 19, .jobs = kProgram | kReadAll, .make = MakeAdax, .same = SameCode},
    {.name = "Cr280", .type = 11, .bits = 11, .jobs = kProgram | kReads | kSales,
     .make = [](int port) { return MakeRecordRegister(port, Cr280Emulator::Mode::Cr280); }, .sales = Cr280Sales},
    {.name = "Hida", .type = 23, .jobs = kProgram | kReads | kSales,
     .make = [](int port) { return MakeRecordRegister(port, Cr280Emulator::Mode::Hida); }, .sales = Cr280Sales},
    // NCR (Part 8.145): a pause before each frame.
    {.name = "Ncr", .type = 8, .jobs = kProgram | kReadAll | kVat | kSales, .items = 2, .codeDigits = 12,
     .make = MakeNcr, .sales = NcrSales},
    // Elemis (Part 8.121): 10000 numbers, a read list.
    {.name = "Elemis", .type = 75, .jobs = kProgram | kReadList | kVat | kStatus, .make = MakeElemis},
    // Elcom 50 (Part 8.101): 1980 numbers, a read list.
    {.name = "Elcom50", .type = 16, .jobs = kProgram | kReadList | kVat | kStatus, .make = MakeElcom50},
    {.name = "CasLp1", .type = 105, .jobs = kProgram | kReadAll, .codeDigits = 6,
     .make = [](int port) { return std::make_unique<CasLpEmulator>(port, 1); }},
    {.name = "CasLp16", .type = 110, .jobs = kProgram | kReads, .codeDigits = 6,
     .make = [](int port) { return std::make_unique<CasLpEmulator>(port, 16); }},
    // Medesa (Part 9.121): the whole read ends at the first number the
    // scale refuses; goods need a sell-by time.
    {.name = "Medesa", .type = 100, .jobs = kProgram | kReadList | kVat | kStatus, .items = 2, .codeDigits = 7,
     .make = MakeMedesa, .same = SameMedesa, .prepare = MedesaGoods},
    {.name = "Dibal103", .type = 103, .jobs = kProgram | kReadAll,
     .make = [](int port) { return std::make_unique<DibalEmulator>(port, false, 1); }, .same = SameNamePrice},
    {.name = "Dibal104", .type = 104, .bits = 11, .jobs = kProgram | kReadAll,
     .make = [](int port) { return std::make_unique<DibalEmulator>(port, true, 1); }, .same = SameNamePrice,
     .prepare = MachineOne},
    };
    return families;
}

}  // namespace orv::test
