// An LP-16 scale at its line's pace that sends one of its answers twice
// (a presence map or a goods record) during a read of listed goods: the
// read hands no goods but the scale's own, and the read right after it
// ends with 0 and hands all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "sim/cas_lp/cas_lp_emulator.h"

namespace {

using orv::test::CasLpEmulator;
using orv::test::EmulatorBase;
using orv::test::Host;
using orv::test::RecordingHost;

constexpr int kPort = 9;
constexpr uint32_t kGoods = 4;

class CasLp16RecordStream : public ::testing::Test {
protected:
    void SetUp() override {
        orv::platform::SetTimeScale(1.0);
        Host().Reset();
        ASSERT_EQ(EcrCreate(nullptr), 1);
        for (uint32_t plu = 1; plu <= kGoods; ++plu) {
            CasLpEmulator::Goods g;
            g.itemCode = 200000 + plu;
            g.name1 = "TOWAR " + std::to_string(plu);
            g.hundredths = 125 + 100 * plu;
            scale.SetGoods(plu, g);
            EcrItemRecord r = orv::test::HostItemRecord({.number = plu, .name = "", .code = "", .price = 0});
            list.push_back(r);
        }
        scale.SetLineSpeed(9600);
        scale.Start();
    }

    int ReadList() {
        Host().Reset();
        if (EcrReadPLU(&dev, list.data(), static_cast<int>(list.size()), &RecordingHost::OnItemRead) != 1) return 999999;
        EXPECT_TRUE(orv::test::WaitEcrDone(60000));
        return EcrError();
    }

    // Each record handed is the scale's own, once; all of them when `all`.
    void ExpectOwnGoods(bool all) {
        const auto items = Host().Items();
        if (all) {
            EXPECT_EQ(items.size(), kGoods);
        }
        std::vector<uint32_t> seen;
        for (const EcrItemRecord& it : items) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), it.number), 0) << "record " << it.number << " twice";
            seen.push_back(it.number);
            std::string name = it.name;
            name.erase(name.find_last_not_of(' ') + 1);   // the scale pads its names with spaces
            EXPECT_EQ(name, "TOWAR " + std::to_string(it.number)) << "record " << it.number;
            EXPECT_EQ(std::string(it.code), std::to_string(200000 + it.number)) << "record " << it.number;
            EXPECT_DOUBLE_EQ(it.price, 1.25 + it.number) << "record " << it.number;
        }
    }

    CasLpEmulator scale{kPort, 16};
    const EcrDeviceRecord dev = orv::test::DeviceRecord(110, kPort, 9600);
    std::vector<EcrItemRecord> list;
};

TEST_F(CasLp16RecordStream, AnAnswerSentTwiceIsNotTakenForAnotherOne) {
    const size_t before = scale.SendSizes().size();
    ASSERT_EQ(ReadList(), 0) << EcrErrMsg();
    ExpectOwnGoods(true);
    const size_t sends = scale.SendSizes().size() - before;
    ASSERT_EQ(sends, 2 * kGoods);   // a map and a record for each

    for (size_t at = 0; at < sends; ++at) {
        SCOPED_TRACE("answer " + std::to_string(at) + " sent twice");
        scale.ArmLineFault(at, EmulatorBase::Fault::Twice);
        const int faulted = ReadList();
        ExpectOwnGoods(faulted == 0);
        scale.ArmLineFault(0, EmulatorBase::Fault::None);

        EXPECT_EQ(ReadList(), 0) << "the read right after it: " << EcrErrMsg();
        ExpectOwnGoods(true);
    }
}

}  // namespace
