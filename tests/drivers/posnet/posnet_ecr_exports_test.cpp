// The Posnet ECR register (type 21) through the exports, as a host drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "sim/posnet/posnet_ecr_emulator.h"
#include "util/cp1250.h"

namespace {

using orv::test::Host;
using orv::test::PosnetEcrEmulator;
using orv::test::RecordingHost;

constexpr int kPort = 10;

// Goods the register has sold: two for 9.98.
orv::test::PosnetEcrEmuRecord SoldBeer() {
    orv::test::PosnetEcrEmuRecord beer;
    beer.name = "Piwo";
    beer.price = "4.99";
    beer.quantity = "2.000";
    beer.value = "9.98";
    return beer;
}

TEST(PosnetEcrExports, ReadsGoodsSalesVatAndStatusAndRefusesTheRest) {
    orv::platform::SetTimeScale(0.1);
    Host().Reset();
    ASSERT_EQ(EcrCreate(nullptr), 1);
    PosnetEcrEmulator reg(kPort);
    orv::test::PosnetEcrEmuRecord bread;
    bread.name = "Chleb";
    bread.price = "3.50";
    bread.barcode = "5900000000017";
    reg.SetRecord(1, bread);
    reg.SetRecord(4, SoldBeer());
    reg.Start();
    const EcrDeviceRecord dev = orv::test::DeviceRecord(21, kPort, 115200);
    auto done = [] { return orv::test::WaitEcrDone(60000); };

    ASSERT_EQ(EcrReadAllPLU(&dev, &RecordingHost::OnItemRead), 1);
    ASSERT_TRUE(done());
    EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
    auto items = Host().Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_STREQ(items[0].name, "Chleb");
    EXPECT_STREQ(items[0].code, "5900000000017");
    EXPECT_DOUBLE_EQ(items[1].price, 4.99);

    Host().Reset();
    ASSERT_EQ(EcrReadSale(&dev, &RecordingHost::OnSale), 1);
    ASSERT_TRUE(done());
    EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
    ASSERT_EQ(Host().Sales().size(), 1u);
    EXPECT_EQ(Host().Sales()[0].sale.plu, 4u);
    EXPECT_DOUBLE_EQ(Host().Sales()[0].sale.value, 9.98);

    Host().Reset();
    ASSERT_EQ(EcrReadVAT(&dev, &RecordingHost::OnVat), 1);
    ASSERT_TRUE(done());
    EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
    ASSERT_EQ(Host().VatCalls().size(), 1u);
    EXPECT_DOUBLE_EQ(Host().VatCalls()[0][0], 23.0);
    EXPECT_DOUBLE_EQ(Host().VatCalls()[0][6], -1.0);

    Host().Reset();
    ASSERT_EQ(EcrReadStatus(&dev, &RecordingHost::OnStatus), 1);
    ASSERT_TRUE(done());
    EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
    EXPECT_EQ(Host().StatusCalls().size(), 1u);

    Host().Reset();
    reg.ClearFrames();
    EcrItemRecord item = orv::test::HostItemRecord({.number = 9, .name = "Nowy", .price = 1.0, .vat = 1});
    ASSERT_EQ(EcrPgmPLU(&dev, &item, 1, &RecordingHost::OnItemProgram), 1);
    ASSERT_TRUE(done());
    EXPECT_EQ(EcrError(), 25);
    EXPECT_EQ(orv::test::Utf8(EcrErrMsg()), "Rozkaz niedostępny w tej wersji programu kasy");
    ASSERT_EQ(Host().Confirmations().size(), 1u);
    EXPECT_EQ(Host().Confirmations()[0].code, 25);
    ASSERT_EQ(EcrClearSale(&dev, &RecordingHost::OnSale), 1);
    ASSERT_TRUE(done());
    EXPECT_EQ(EcrError(), 25);
    EXPECT_TRUE(reg.Frames().empty());
    EXPECT_EQ(reg.ChecksumErrors(), 0);
    reg.Stop();
    orv::platform::SetTimeScale(1.0);
}

// A read on a line the job before left settled goes out at once: only a
// line left unsettled (a break, a time-out, a spoilt answer) is first let go
// quiet (0.5 s). Each read here takes a few ms at memory speed.
TEST(PosnetEcrExports, ReadsOnASettledLineStartAtOnce) {
    orv::platform::SetTimeScale(1.0);
    Host().Reset();
    ASSERT_EQ(EcrCreate(nullptr), 1);
    PosnetEcrEmulator reg(kPort);
    reg.SetRecord(1, SoldBeer());
    reg.Start();
    const EcrDeviceRecord dev = orv::test::DeviceRecord(21, kPort, 115200);
    auto timed = [&](const char* what, const std::function<int()>& start) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(start(), 1) << what;
        EXPECT_TRUE(orv::test::WaitEcrDone(10000)) << what;
        EXPECT_EQ(EcrError(), 0) << what << ": " << EcrErrMsg();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        return ms.count();
    };
    // The first job may find the port unsettled (a job of an earlier test).
    timed("first read", [&] { return EcrReadAllPLU(&dev, &RecordingHost::OnItemRead); });
    for (int k = 0; k < 2; ++k) {
        EXPECT_LT(timed("goods read", [&] { return EcrReadAllPLU(&dev, &RecordingHost::OnItemRead); }), 350);
        EXPECT_LT(timed("sales read", [&] { return EcrReadSale(&dev, &RecordingHost::OnSale); }), 350);
        EXPECT_LT(timed("VAT read", [&] { return EcrReadVAT(&dev, &RecordingHost::OnVat); }), 350);
    }
}

// ---------------------------------------------------------------- a spoilt or repeated walk reply

// The register's reply to one step of a walk (1: the "(k" reply, n: the
// n-th record's "(l" reply) goes wrong once; the read starts again at
// the record after the last one taken and ends with every held record
// once, and the job after it works.
enum class WalkRead { Goods, Sales };
struct WalkStepFault {
    const char* name;
    PosnetEcrEmulator::Fault fault;
    int arg;
};
using WalkFault = std::tuple<WalkStepFault, WalkRead, int>;
void PrintTo(const WalkStepFault& f, std::ostream* os) { *os << f.name; }
void PrintTo(WalkRead r, std::ostream* os) { *os << (r == WalkRead::Goods ? "goods" : "sales"); }

class PosnetEcrWalkFaults : public ::testing::TestWithParam<WalkFault> {
protected:
    void SetUp() override {
        orv::platform::SetTimeScale(0.1);
        Host().Reset();
        ASSERT_EQ(EcrCreate(nullptr), 1);
    }
    void TearDown() override {
        if (!EcrIsDone()) {
            EcrBreakJob();
            orv::test::WaitEcrDone(10000);
        }
        orv::platform::SetTimeScale(1.0);
    }
};

constexpr int kWalkRecords = 4;

// Four goods; all but PLU 20 sold.
void HoldWalkRecords(PosnetEcrEmulator& reg) {
    for (uint32_t n = 1; n <= kWalkRecords; ++n) {
        orv::test::PosnetEcrEmuRecord r = SoldBeer();
        r.name = "Towar " + std::to_string(n);
        if (n == 2) r.quantity = "0.000";
        reg.SetRecord(n * 10, r);
    }
}

// One read through the exports: its error and the PLU numbers handed.
std::pair<int, std::vector<uint32_t>> RunWalk(WalkRead read, const EcrDeviceRecord& dev) {
    Host().Reset();
    const int started = read == WalkRead::Goods ? EcrReadAllPLU(&dev, &RecordingHost::OnItemRead)
                                                : EcrReadSale(&dev, &RecordingHost::OnSale);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(orv::test::WaitEcrDone(20000));
    std::vector<uint32_t> handed;
    if (read == WalkRead::Goods)
        for (const EcrItemRecord& it : Host().Items()) handed.push_back(it.number);
    else
        for (const auto& s : Host().Sales()) handed.push_back(s.sale.plu);
    return {EcrError(), handed};
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PosnetEcrWalkFaults,
    ::testing::Combine(::testing::Values(WalkStepFault{"BadChecksum", PosnetEcrEmulator::Fault::BadChecksum, 0},
                                         WalkStepFault{"WrongSequence", PosnetEcrEmulator::Fault::WrongSequence, 0},
                                         // the copy right behind the reply, and one that comes
                                         // 0.2 s (library time) after it, once the next step's
                                         // request has gone out
                                         WalkStepFault{"Twice", PosnetEcrEmulator::Fault::Twice, 0},
                                         WalkStepFault{"TwiceLater", PosnetEcrEmulator::Fault::Twice, 20}),
                       ::testing::Values(WalkRead::Goods, WalkRead::Sales), ::testing::Range(1, kWalkRecords + 1)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == WalkRead::Goods ? "Goods" : "Sales") + "Step" +
               std::to_string(std::get<2>(info.param));
    });

TEST_P(PosnetEcrWalkFaults, TheReadHandsEveryHeldRecordOnce) {
    const auto [fault, read, step] = GetParam();
    PosnetEcrEmulator reg(kPort);
    reg.SetLineSpeed(96000);   // 9600 baud in library time
    HoldWalkRecords(reg);
    reg.Inject(orv::test::MakeInjection<PosnetEcrEmulator::Injection>(step == 1 ? "(k" : "(l", fault.fault, fault.arg,
                                                                      "", 1, step == 1 ? 0 : step - 2));
    reg.Start();
    const EcrDeviceRecord dev = orv::test::DeviceRecord(21, kPort, 9600);
    const std::vector<uint32_t> held =
        read == WalkRead::Goods ? std::vector<uint32_t>{10, 20, 30, 40} : std::vector<uint32_t>{10, 30, 40};

    const auto [error, handed] = RunWalk(read, dev);
    EXPECT_EQ(error, 0) << orv::test::Utf8(EcrErrMsg());
    EXPECT_EQ(handed, held);
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_SUCCEEDED), 1);
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_ITEM), kWalkRecords);   // one progress event a record

    // The job after it: the same read, the register's own data.
    const auto [nextError, nextHanded] = RunWalk(read, dev);
    EXPECT_EQ(nextError, 0) << orv::test::Utf8(EcrErrMsg());
    EXPECT_EQ(nextHanded, held);
    EXPECT_EQ(reg.ChecksumErrors(), 0);
    reg.Stop();
}

}  // namespace
