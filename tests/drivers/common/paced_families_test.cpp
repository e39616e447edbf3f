// Every serial family at the real pace of its line, through the exports
// (issue 49, point 3): one row a family, at its default baud and line
// settings, the emulator paced to that line (EmulatorBase::SetLineSpeed)
// and sending every byte its Part's frames hold. Each row programs a few
// goods, reads all goods, reads them by list, reads the VAT rates or the
// status, and the sales where the family serves them; each job must end
// with error 0 and the goods read back must be the goods written.
//
// The library runs at its real clock (time scale 1): a paced line needs
// the library's real time-outs. Families whose Part mandates long pauses
// (Sharp, NCR, Medesa) program fewer goods. A row leaves out the jobs its
// family does not serve (they end with 25) and whole reads that walk
// thousands of numbers (DSA, DSP 800, Elemis, Elcom 50: a read by list
// there). ORV_PACED_OFF=1 in the environment runs the rows unpaced, to tell
// a fault of the line's pace from one of the set-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/line_settings_spy.h"
#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "sim/family_presets.h"

namespace orv::test {
namespace {

constexpr int kPort = 14;

enum Job : unsigned {
    kProgram = 1,      // EcrPgmPLU of the row's goods
    kReadAll = 2,      // EcrReadAllPLU: every written item comes back
    kReadList = 4,     // EcrReadPLU of the written goods
    kVat = 8,          // EcrReadVAT
    kStatus = 16,      // EcrReadStatus
    kSales = 32,       // EcrReadSale
    kAll = 63,
};

struct Family {
    const char* name = "";
    int type = 0;
    // The line its Part gives (one stop bit each): the library must open
    // the port so, and the emulator is paced to it.
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N';
    unsigned jobs = 0;
    int items = 4;         // goods programmed
    int codeDigits = 13;   // the goods' codes
    std::function<std::unique_ptr<EmulatorBase>(int port)> make = nullptr;
    // How an item read back is compared with the one written; the default
    // compares the trimmed name, the price and the code's digits.
    std::function<void(const EcrItemRecord& want, const EcrItemRecord& got)> same = nullptr;
    // Fills what the family's device record and goods need beyond the
    // common fields (a machine number, an address, a sell-by time).
    std::function<void(EcrDeviceRecord& dev, std::vector<EcrItemRecord>& goods)> prepare = nullptr;
    // Loads the device with the goods (families that only read).
    std::function<size_t(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods)> preload = nullptr;
    // Gives the device sales of the goods before the sales read; returns
    // the sale lines it then reports.
    std::function<size_t(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods)> sales = nullptr;
};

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

// Goods 1..n: "TOWAR <i>", a code of the family's length, tax group 1,
// department 1 (the record keeps copies of the texts).
std::vector<EcrItemRecord> MakeGoods(const Family& f) {
    std::vector<EcrItemRecord> out;
    for (int i = 1; i <= f.items; ++i) {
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

constexpr unsigned kReads = kReadAll | kReadList;

const Family kFamilies[] = {
    // Elzab (Part 3.101): 8E1 at the host's baud; type 94 (model 28) walks
    // the capacity the register reports (16 here) in the whole goods read
    // and the sales read.
    {.name = "Elzab", .type = 94, .parity = 'E', .jobs = kAll, .make = MakeElzab},
    {.name = "Tango", .type = 12, .jobs = kAll, .make = MakeTango, .sales = TangoSales},
    {.name = "NextSerial", .type = 86, .jobs = kAll, .make = MakeTango, .sales = TangoSales},
    {.name = "Perfekt", .type = 38, .jobs = kAll, .make = MakePerfekt, .sales = PerfektSales},
    {.name = "PosnetEcr", .type = 21, .jobs = kReadAll | kVat | kStatus | kSales, .make = MakePosnetEcr,
     .preload = PosnetEcrGoods},
    // Sharp block link (Part 6.101): 7O1, pauses between blocks.
    {.name = "Sharp457", .type = 33, .dataBits = 7, .parity = 'O', .jobs = kProgram | kReadAll | kVat | kSales,
     .items = 2,
     .make = MakeSharp, .same = SameNamePrice, .prepare = MachineOne},
    // Sharp 227 (Part 6.143): 9600 8O1; it keeps no barcode, reads no list
    // and no VAT rates.
    {.name = "Sharp227", .type = 74, .parity = 'O', .jobs = kProgram | kReadAll | kSales, .items = 2,
     .make = MakeSharp227, .same = SameNamePrice, .sales = Sharp227Sales},
    // DSA 100 (Part 7.101): the whole read asks each of 4500 numbers.
    {.name = "Dsa100", .type = 37, .jobs = kProgram | kReadList | kSales, .make = MakeDsa, .sales = DsaSales},
    // DSP 800 (Part 7.141): 500 positions, every one answers: a read list.
    {.name = "Dsp800", .type = 101, .jobs = kProgram | kReadList, .codeDigits = 7, .make = MakeDsp800},
    {.name = "Adax", .type = 19, .jobs = kProgram | kReadAll, .make = MakeAdax, .same = SameCode},
    {.name = "Cr280", .type = 11, .parity = 'E', .jobs = kProgram | kReads | kSales,
     .make = [](int port) { return MakeRecordRegister(port, Cr280Emulator::Mode::Cr280); }, .sales = Cr280Sales},
    {.name = "Hida", .type = 23, .jobs = kProgram | kReads | kSales,
     .make = [](int port) { return MakeRecordRegister(port, Cr280Emulator::Mode::Hida); }, .sales = Cr280Sales},
    // NCR (Part 8.145): a pause before each frame.
    {.name = "Ncr", .type = 8, .jobs = kProgram | kReadAll | kVat | kSales, .items = 2, .codeDigits = 12,
     .make = MakeNcr, .sales = NcrSales},
    // Elemis (Part 8.121): 10000 numbers, a read list.
    {.name = "Elemis", .type = 75, .jobs = kProgram | kReadList | kVat | kSales, .make = MakeElemis,
     .sales = ElemisSales},
    // Elcom 50 (Part 8.101): 1980 numbers, a read list.
    {.name = "Elcom50", .type = 16, .jobs = kProgram | kReadList | kVat, .make = MakeElcom50},
    {.name = "CasLp1", .type = 105, .jobs = kProgram | kReadAll, .codeDigits = 6,
     .make = [](int port) { return std::make_unique<CasLpEmulator>(port, 1); }},
    {.name = "CasLp16", .type = 110, .jobs = kProgram | kReads, .codeDigits = 6,
     .make = [](int port) { return std::make_unique<CasLpEmulator>(port, 16); }},
    // Medesa (Part 9.121): the whole read ends at the first number the
    // scale refuses; goods need a sell-by time.
    {.name = "Medesa", .type = 100, .jobs = kProgram | kReadList | kVat, .items = 2, .codeDigits = 7,
     .make = MakeMedesa, .same = SameMedesa, .prepare = MedesaGoods},
    {.name = "Dibal103", .type = 103, .jobs = kProgram | kReadAll,
     .make = [](int port) { return std::make_unique<DibalEmulator>(port, false, 1); }, .same = SameNamePrice},
    {.name = "Dibal104", .type = 104, .parity = 'E', .jobs = kProgram | kReadAll,
     .make = [](int port) { return std::make_unique<DibalEmulator>(port, true, 1); }, .same = SameNamePrice,
     .prepare = MachineOne},
};


// gtest names a row by its family.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class PacedFamilies : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        orv::platform::SetTimeScale(1.0);
        Host().Reset();
        ASSERT_EQ(EcrCreate(nullptr), 1);
    }
    void TearDown() override {
        if (m_emu) m_emu->Stop();
        m_emu.reset();
        m_spy.reset();
        Host().Reset();
    }
    // Runs one job to its end; returns its error and prints its wall time.
    template <class Start>
    int Run(const char* what, Start start) {
        Host().Reset();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(start(), 1) << what;
        if (!WaitEcrDone(m_limitMs)) {
            ADD_FAILURE() << what << " still runs after " << m_limitMs << " ms";
            EcrBreakJob();
            EXPECT_TRUE(WaitEcrDone(30000)) << what;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("  %-12s %-10s %7.3f s  error %d %s\n", GetParam().name, what, s, EcrError(),
                    Utf8(EcrErrMsg()).c_str());
        return EcrError();
    }

    std::unique_ptr<LineSettingsSpy> m_spy;
    std::unique_ptr<EmulatorBase> m_emu;
    int m_limitMs = 30000;
};

TEST_P(PacedFamilies, JobsAtTheLinesPace) {
    const Family& f = GetParam();
    // The spy records the line settings the library asks for (and carries
    // the bytes as 8N1 on the pseudo-terminal, 7-bit lines included).
    m_spy = std::make_unique<LineSettingsSpy>();
    m_emu = f.make(kPort);
    const int bits = 1 + f.dataBits + (f.parity == 'N' ? 0 : 1) + 1;
    if (!std::getenv("ORV_PACED_OFF")) m_emu->SetLineSpeed(f.baud, bits);
    m_emu->Start();
    EcrDeviceRecord dev = DeviceRecord(f.type, kPort, f.baud);
    std::vector<EcrItemRecord> goods = MakeGoods(f);
    if (f.prepare) f.prepare(dev, goods);
    if (f.preload) f.preload(*m_emu, goods);
    const int n = static_cast<int>(goods.size());
    auto same = f.same ? f.same : SameItem;
    auto check = [&](const std::vector<EcrItemRecord>& got) {
        EXPECT_EQ(got.size(), goods.size());
        for (const EcrItemRecord& want : goods) {
            const EcrItemRecord* found = nullptr;
            for (const EcrItemRecord& g : got)
                if (Digits(g.code) == Digits(want.code) || (g.number && g.number == want.number)) found = &g;
            if (!found) {
                ADD_FAILURE() << "item " << want.number << " (" << want.code << ") not read back";
                continue;
            }
            SCOPED_TRACE(want.number);
            same(want, *found);
        }
    };

    if (f.jobs & kProgram) {
        EXPECT_EQ(Run("program", [&] { return EcrPgmPLU(&dev, goods.data(), n, &RecordingHost::OnItemProgram); }), 0);
        for (const HostConfirm& c : Host().Confirmations())
            ADD_FAILURE() << "item " << c.number << " confirmed with " << c.code << " " << Utf8(c.text);
    }
    if (f.jobs & kReadAll) {
        EXPECT_EQ(Run("read all", [&] { return EcrReadAllPLU(&dev, &RecordingHost::OnItemRead); }), 0);
        check(Host().Items());
    }
    if (f.jobs & kReadList) {
        EXPECT_EQ(Run("read list", [&] { return EcrReadPLU(&dev, goods.data(), n, &RecordingHost::OnItemRead); }), 0);
        check(Host().Items());
    }
    if (f.jobs & kVat) {
        EXPECT_EQ(Run("VAT", [&] { return EcrReadVAT(&dev, &RecordingHost::OnVat); }), 0);
        EXPECT_EQ(Host().VatCalls().size(), 1u);
    }
    if (f.jobs & kStatus) {
        EXPECT_EQ(Run("status", [&] { return EcrReadStatus(&dev, &RecordingHost::OnStatus); }), 0);
        EXPECT_EQ(Host().StatusCalls().size(), 1u);
    }
    for (const orv::platform::SerialLineSettings& line : m_spy->Requested()) {
        EXPECT_EQ(line.baud, f.baud);
        EXPECT_EQ(line.dataBits, f.dataBits);
        EXPECT_EQ(line.parity, f.parity);
        EXPECT_EQ(line.stopBits, 1);
    }
    EXPECT_FALSE(m_spy->Requested().empty());
    if (f.jobs & kSales) {
        const size_t lines = f.sales ? f.sales(*m_emu, goods) : 0;
        EXPECT_EQ(Run("sales", [&] { return EcrReadSale(&dev, &RecordingHost::OnSale); }), 0);
        if (f.sales) {
            const std::vector<HostSale> got = Host().Sales();
            EXPECT_GE(got.size(), lines);
            for (const HostSale& sale : got) EXPECT_GT(sale.sale.value, 0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Serial, PacedFamilies, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::test
