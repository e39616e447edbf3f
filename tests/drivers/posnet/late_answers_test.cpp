// The Posnet registers keep answering a request the host has stopped
// waiting for (a break, a time-out), as late as their own answer time
// allows. The next job, started at once, meets that answer in its first
// exchanges and still reads the register's true data.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "sim/posnet/perfekt_emulator.h"
#include "sim/posnet/posnet_ecr_emulator.h"

namespace {

using orv::test::Host;
using orv::test::PerfektEmulator;
using orv::test::PosnetEcrEmulator;
using orv::test::RecordingHost;

constexpr int kPort = 11;
// Library time runs at a tenth: the registers' 5 s answer time is 500 ms.
constexpr double kScale = 0.1;

// One family: its emulator with five goods records, and an answer made late.
struct Family {
    const char* name;
    int type;
    std::function<std::unique_ptr<orv::test::EmulatorBase>()> start;   // started, with the goods
    std::function<void(orv::test::EmulatorBase&, int lateMs)> makeLate;   // the answer to the first goods record
};

std::unique_ptr<orv::test::EmulatorBase> StartPerfekt() {
    auto reg = std::make_unique<PerfektEmulator>(kPort, 1);
    reg->SetLineSpeed(96000);   // 9600 baud in library time
    reg->SetAnswerDelay(30);    // the register takes 0.3 s (library time) to answer
    for (int n = 1; n <= 5; ++n) {
        orv::test::PerfektEmuPlu p;
        p.name = "Towar " + std::to_string(n);
        p.name.resize(16, ' ');
        p.price = std::to_string(100 * n);
        reg->SetPlu(static_cast<uint32_t>(n), p);
    }
    reg->Start();
    return reg;
}

std::unique_ptr<orv::test::EmulatorBase> StartPosnetEcr() {
    auto reg = std::make_unique<PosnetEcrEmulator>(kPort);
    reg->SetLineSpeed(96000);   // 9600 baud in library time
    reg->SetAnswerDelay(30);    // the register takes 0.3 s (library time) to answer
    for (int n = 1; n <= 5; ++n) {
        orv::test::PosnetEcrEmuRecord r;
        r.name = "Towar " + std::to_string(n);
        r.price = std::to_string(n) + ".00";
        reg->SetRecord(static_cast<uint32_t>(n), r);
    }
    reg->Start();
    return reg;
}

// The answer to `command` made `ms` late, on either emulator.
template <class Emulator, class Injection>
std::function<void(orv::test::EmulatorBase&, int)> LateAnswerTo(const char* command) {
    return [command](orv::test::EmulatorBase& e, int ms) {
        static_cast<Emulator&>(e).Inject(
            orv::test::MakeInjection<Injection>(command, Emulator::Fault::Late, ms));
    };
}

const Family kFamilies[] = {
    {"Perfekt", 38, StartPerfekt, LateAnswerTo<PerfektEmulator, orv::test::PerfektInjection>("$b")},
    {"Posnet ECR", 21, StartPosnetEcr, LateAnswerTo<PosnetEcrEmulator, orv::test::PosnetEcrInjection>("(k")},
};

bool WaitDone(int ms) { return orv::test::WaitEcrDone(ms); }

class PosnetLateAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        orv::platform::SetTimeScale(kScale);
        Host().Reset();
        ASSERT_EQ(EcrCreate(nullptr), 1);
    }
    void TearDown() override {
        if (!EcrIsDone()) {
            EcrBreakJob();
            WaitDone(10000);
        }
        orv::platform::SetTimeScale(1.0);
    }
};

struct LateCase {
    const char* what;
    int lateMs;       // real ms; the answer time is 500
    bool breakOff;    // else the goods read times out
    bool vatRead;     // a VAT read first, else at once the same goods read again
};

// The broken job, then at once a VAT read (the late answer comes during
// it) and a goods read, or the goods read alone, with the register's own
// data.
void RunCase(const Family& f, const LateCase& c) {
    auto reg = f.start();
    const EcrDeviceRecord dev = orv::test::DeviceRecord(f.type, kPort, 9600);

    f.makeLate(*reg, c.lateMs);
    Host().Reset();
    ASSERT_EQ(EcrReadAllPLU(&dev, &RecordingHost::OnItemRead), 1);
    if (c.breakOff) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EcrBreakJob();
    }
    ASSERT_TRUE(WaitDone(10000));
    if (c.breakOff) {
        EXPECT_EQ(EcrError(), -7) << orv::test::Utf8(EcrErrMsg());
    }

    if (c.vatRead) {
        Host().Reset();
        ASSERT_EQ(EcrReadVAT(&dev, &RecordingHost::OnVat), 1);
        ASSERT_TRUE(WaitDone(10000));
        EXPECT_EQ(EcrError(), 0) << orv::test::Utf8(EcrErrMsg());
        ASSERT_EQ(Host().VatCalls().size(), 1u);
        EXPECT_DOUBLE_EQ(Host().VatCalls()[0][0], 23.0);
    }

    Host().Reset();
    ASSERT_EQ(EcrReadAllPLU(&dev, &RecordingHost::OnItemRead), 1);
    ASSERT_TRUE(WaitDone(10000));
    EXPECT_EQ(EcrError(), 0) << orv::test::Utf8(EcrErrMsg());
    const auto items = Host().Items();
    ASSERT_EQ(items.size(), 5u);
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(items[n - 1].number, static_cast<uint32_t>(n));
        std::string name = items[n - 1].name;   // the Perfekt keeps names padded to 16
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_EQ(name, "Towar " + std::to_string(n));
    }
    reg->Stop();
}

TEST_F(PosnetLateAnswers, TheJobAfterABreakOrATimeOutReadsTheRegistersOwnData) {
    const LateCase cases[] = {
        {"a break, the answer 4.6 s late", 460, true, true},
        {"a time-out, the answer 6.5 s late", 650, false, true},
        {"a break, the answer 4.6 s late, the same read next", 460, true, false},
    };
    for (const Family& f : kFamilies) {
        for (const LateCase& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            RunCase(f, c);
        }
    }
}

}  // namespace
