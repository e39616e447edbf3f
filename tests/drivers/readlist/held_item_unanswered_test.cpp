// Reads by list over every family that reads chosen goods from the device:
// three goods are programmed, then read by list while the device leaves
// every request for the second one unanswered (silent from that item's
// progress event to the third one's). Only the device's own "not held" lets
// a read by list go on: the read ends at the second item with a failure code
// (event 7), the host has the first record only, and the third is not asked
// for. A read that went on would end with 0 without a record the device holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/sharp/sharp_traits.h"
#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "sim/cas_lp/cas_lp_emulator.h"
#include "sim/cr280/cr280_emulator.h"
#include "sim/dsa/dsa_emulator.h"
#include "sim/dsp800/dsp800_emulator.h"
#include "sim/elcom50/elcom50_emulator.h"
#include "sim/elemis/elemis_emulator.h"
#include "sim/elzab/elzab_emulator.h"
#include "sim/medesa/medesa_emulator.h"
#include "sim/posnet/perfekt_emulator.h"
#include "sim/sharp/sharp_emulator.h"
#include "sim/tango/tango_emulator.h"

namespace {

using orv::test::Host;
using orv::test::RecordingHost;

constexpr int kPort = 6;

// A started device: what keeps it, how to make it silent, and where the
// device record finds it.
struct Line {
    std::shared_ptr<void> keep;
    std::function<void(bool)> silent;
    int port = kPort;
    int kind = 0;
};

struct Family {
    const char* name;
    int type;
    int baud;
    std::function<Line()> device;
    int error;   // the code the read ends with
    uint32_t word7 = 0;   // the device's address or number
    // What the family needs in a goods record besides number, code, name,
    // price, VAT group and department.
    std::function<void(EcrItemRecord&)> complete = nullptr;
};

class ReadByList : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        orv::platform::SetTimeScale(0.05);
        Host().Reset();
        ASSERT_EQ(EcrCreate(nullptr), 1);
    }
    void TearDown() override {
        Host().SetEventHook(nullptr);
        if (!EcrIsDone()) {
            EcrBreakJob();
            orv::test::WaitEcrDone(20000);
        }
        orv::platform::SetTimeScale(1.0);
    }
};

// Goods 1..3, each with its number and a code that ends in its number.
std::vector<EcrItemRecord> ThreeGoods(const Family& f) {
    std::vector<EcrItemRecord> items;
    const char* codes[] = {"5900000000011", "5900000000022", "5900000000033"};
    const char* names[] = {"Towar A", "Towar B", "Towar C"};
    for (uint32_t n = 1; n <= 3; ++n)
        items.push_back(orv::test::HostItemRecord(
            {.number = n, .name = names[n - 1], .code = codes[n - 1], .price = 1.5 * n, .vat = 1, .dept = 1, .unit = 1}));
    if (f.complete)
        for (EcrItemRecord& item : items) f.complete(item);
    return items;
}

TEST_P(ReadByList, AHeldItemWithoutAnAnswerEndsTheRead) {
    const Family& f = GetParam();
    const Line line = f.device();
    EcrDeviceRecord dev = orv::test::DeviceRecord(f.type, line.port, f.baud, line.kind);
    dev.word7 = f.word7;

    std::vector<EcrItemRecord> goods = ThreeGoods(f);
    ASSERT_EQ(EcrPgmPLU(&dev, goods.data(), 3, &RecordingHost::OnItemProgram), 1);
    ASSERT_TRUE(orv::test::WaitEcrDone(60000));
    ASSERT_EQ(EcrError(), 0) << EcrErrMsg();
    ASSERT_TRUE(Host().Confirmations().empty());

    // Silent from the second item's progress event to the third one's.
    Host().Reset();
    std::atomic<bool> thirdAsked{false};
    Host().SetEventHook([&](const orv::test::HostEvent& e) {
        if (e.code != ECR_EVENT_ITEM || e.text.empty()) return;
        const char last = e.text.back();
        if (last == '2') line.silent(true);
        if (last == '3') {
            line.silent(false);
            thirdAsked = true;
        }
    });
    std::vector<EcrItemRecord> asked = ThreeGoods(f);
    ASSERT_EQ(EcrReadPLU(&dev, asked.data(), 3, &RecordingHost::OnItemRead), 1);
    ASSERT_TRUE(orv::test::WaitEcrDone(120000));
    Host().SetEventHook(nullptr);
    line.silent(false);

    EXPECT_EQ(EcrError(), f.error) << EcrErrMsg();
    // Goods 1 alone (families that read by code hand back no number).
    const auto read = Host().Items();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].number == 1 || std::string(read[0].code).rfind("5900000000011", 0) == 0)
        << read[0].number << " " << read[0].code;
    EXPECT_FALSE(thirdAsked);
    const auto failed = Host().EventsWithCode(ECR_EVENT_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value, f.error);
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_SUCCEEDED), 0);
}

template <class E, class... A>
std::function<Line()> Make(A... args) {
    return [=] {
        auto device = std::make_shared<E>(kPort, args...);
        device->Start();
        return Line{device, [device](bool on) { device->SetSilent(on); }};
    };
}

// A Next register over TCP, on a loopback address of its own.
Line NextOverTcp() {
    char address[32];
    std::snprintf(address, sizeof address, "127.%d.251.2", 16 + static_cast<int>(getpid() % 200));
    auto device = std::make_shared<orv::test::TangoTcpEmulator>(address);
    EXPECT_TRUE(device->Start());
    return Line{device, [device](bool on) { device->SetSilent(on); }, static_cast<int>(device->Address()), 11};
}

INSTANTIATE_TEST_SUITE_P(
    Families, ReadByList,
    ::testing::Values(
        Family{"Elzab", 27, 9600, Make<orv::test::ElzabEmulator>(13u), 100, 0},
        Family{"Medesa", 100, 9600, Make<orv::test::MedesaEmulator>(uint8_t{3}), -5, 3,
               [](EcrItemRecord& item) { item.word152 = 10; }},   // sell within 10 days
        Family{"Tango", 12, 9600, Make<orv::test::TangoEmulator>(), 9999},
        Family{"Next", 85, 9600, Make<orv::test::TangoEmulator>(), 9999},
        Family{"NextTcp", 85, 0, NextOverTcp, 9999},
        Family{"Perfekt", 38, 9600, Make<orv::test::PerfektEmulator>(1), -5},
        Family{"Dsa100", 13, 9600, Make<orv::test::DsaEmulator>(orv::test::DsaModel::Dsa100M0), -5},
        Family{"Dsp800", 101, 9600, Make<orv::test::Dsp800Emulator>(), -5},
        Family{"Elcom50", 16, 19200, Make<orv::test::Elcom50Emulator>(24), -5},
        Family{"Cr280", 11, 9600, Make<orv::test::Cr280Emulator>(orv::test::Cr280Emulator::Mode::Cr280), -5},
        Family{"Hida", 23, 9600, Make<orv::test::Cr280Emulator>(orv::test::Cr280Emulator::Mode::Hida), -5},
        Family{"Elemis", 75, 9600, Make<orv::test::ElemisEmulator>(), -5},
        Family{"CasLp16", 110, 19200, Make<orv::test::CasLpEmulator>(16), -5},
        Family{"Sharp", 33, 9600,
               [] {
                   auto device = std::make_shared<orv::test::SharpEmulator>(kPort, kSharp457Traits);
                   device->Start();
                   return Line{device, [device](bool on) { device->SetSilent(on); }};
               },
               -5, 1}),
    [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
