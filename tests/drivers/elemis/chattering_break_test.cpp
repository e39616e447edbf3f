// A break on a line that keeps chattering: the register (or the line) sends
// a byte every 20 ms whatever it is asked, so a status read meets bytes
// that do not fit its step, the request is sent again once the line is
// quiet, and that wait lasts until its limit. A break anywhere in such a
// job (a read or a write, in the wait or in an exchange) ends it within
// 50 ms with -7, whatever the link was doing, and the request the wait held
// does not go out: after the break the line carries at most the link-close.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "sim/elemis/elemis_emulator.h"

namespace orv::test {
namespace {

constexpr int kPort = 13;
constexpr int kBaud = 9600;
constexpr int kChatterEveryMs = 20;
// The link-close: one frame of 302 bytes, its type 14 and first address
// byte 2 coded with bit 7 set.
constexpr size_t kFrameBytes = 302;
constexpr uint8_t kLinkType = 0x8E;
constexpr uint8_t kCloseAddress = 0x82;

EcrItemRecord Item(uint32_t number, const char* code, const char* name, double price, uint32_t vat) {
    // This driver takes the VAT group from the department field.
    return HostItemRecord({.number = number, .name = name, .code = code, .price = price, .vat = 0, .dept = vat});
}

struct Case {
    const char* name;
    bool write;       // a goods write, else a read of chosen goods
    int breakMs;      // the break this long after the job's start
    uint8_t chatter;  // the byte the line keeps carrying
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ElemisChatteringBreak : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        orv::platform::SetTimeScale(1.0);
        unsetenv("ECR_ELEMIS_LINK");
        Host().Reset();
        ASSERT_EQ(EcrCreate(nullptr), 1);
        reg.SetLineSpeedFromPort(8, 'N');
        reg.Start();
        reg.SetPlu(1, "5900512300108", "Mleko 2%", 299, 0, 0);
        reg.SetPlu(2, "0000000000002", "Chleb", 320, 1, 0);
        reg.SetPlu(9, "5901234123457", "Ser", 1250, 2, 0);
    }
    void TearDown() override {
        reg.SetChatter(0);
        if (!EcrIsDone()) {
            EcrBreakJob();
            WaitEcrDone(30000);
        }
        reg.Stop();
        Host().Reset();
    }

    ElemisEmulator reg{kPort};
    const EcrDeviceRecord dev = DeviceRecord(75, kPort, kBaud);
};

TEST_P(ElemisChatteringBreak, EndsWithinFiftyMsWithMinus7) {
    const Case& c = GetParam();
    std::vector<EcrItemRecord> items = {Item(1, "5900512300108", "Mleko 2%", 2.99, 1), Item(2, "", "Chleb", 3.2, 2),
                                        Item(9, "5901234123457", "Ser", 12.5, 3)};
    // A clean job first: the line is settled and the link works.
    ASSERT_EQ(EcrReadVAT(&dev, &RecordingHost::OnVat), 1);
    ASSERT_TRUE(WaitEcrDone(30000));
    ASSERT_EQ(EcrError(), 0);

    Host().Reset();
    const int64_t startAt = orv::platform::MonotonicMillis();
    const int started = c.write ? EcrPgmPLU(&dev, items.data(), 3, &RecordingHost::OnItemProgram)
                                : EcrReadPLU(&dev, items.data(), 3, &RecordingHost::OnItemRead);
    ASSERT_EQ(started, 1);
    reg.SetChatter(kChatterEveryMs, {c.chatter});
    std::this_thread::sleep_for(std::chrono::milliseconds(c.breakMs - (orv::platform::MonotonicMillis() - startAt)));
    ASSERT_FALSE(EcrIsDone()) << "the job ended before the break";
    const size_t before = reg.ReceivedCount();
    const int64_t breakAt = orv::platform::MonotonicMillis();
    EXPECT_EQ(EcrBreakJob(), 1);
    ASSERT_TRUE(WaitEcrDone(30000, std::chrono::microseconds(200)));
    EXPECT_LE(orv::platform::MonotonicMillis() - breakAt, 50) << "ms from the break to the job's end";
    EXPECT_EQ(EcrError(), -7) << Utf8(EcrErrMsg());
    // Anything written has crossed the line by now (a frame takes 315 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const Bytes all = reg.Received();
    const Bytes after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const bool linkClose = after.size() == kFrameBytes && after[1] == kLinkType && after[2] == kCloseAddress;
    EXPECT_TRUE(after.empty() || linkClose) << "after the break: " << after.size() << " bytes "
                                            << Hex(Bytes(after.begin(), after.begin() + std::min<size_t>(after.size(), 8)));
}

// The chatter: a status byte of the other kind (3 where 2 is due, 2 where
// 3 is) and a coded byte, both of which a status read drops as an answer
// owed to an earlier request.
INSTANTIATE_TEST_SUITE_P(Line, ElemisChatteringBreak,
                         ::testing::Values(Case{"Read1800", false, 1800, 0x03}, Case{"Read3000", false, 3000, 0x03},
                                           Case{"Read4500", false, 4500, 0x03}, Case{"Write7000", true, 7000, 0x03},
                                           Case{"Read1800Coded", false, 1800, 0x85},
                                           Case{"Write3000Accepted", true, 3000, 0x02}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::test
