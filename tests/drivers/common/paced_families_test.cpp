// Every serial family at the real pace of its line, through the exports:
// one row a family, at its default baud and line
// settings, the emulator paced to that line (EmulatorBase::SetLineSpeed)
// and sending every byte its frames hold. Each row programs a few
// goods, reads all goods, reads them by list, reads the VAT rates or the
// status, and the sales where the family serves them; each job must end
// with error 0 and the goods read back must be the goods written.
//
// The library runs at its real clock (time scale 1): a paced line needs
// the library's real time-outs. Families whose protocol mandates long pauses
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

#include "drivers/common/serial_families.h"
#include "fakes/line_settings_spy.h"
#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"

namespace orv::test {
namespace {

constexpr int kPort = 14;

class PacedFamilies : public SerialFamilyTest {
protected:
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

    int m_limitMs = 30000;
};

TEST_P(PacedFamilies, JobsAtTheLinesPace) {
    const Family& f = GetParam();
    StartDevice(kPort, !std::getenv("ORV_PACED_OFF"));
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
            for (const HostSale& sale : got) {
                const double value = sale.sale.value;   // a packed field: compared by value
                EXPECT_GT(value, 0.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Serial, PacedFamilies, ::testing::ValuesIn(SerialFamilies()),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::test
