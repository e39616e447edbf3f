// A break while a job waits for a quiet line, over every serial family,
// through the exports, at the line's own pace. A job broken off while the
// device was silent leaves the line unsettled, so the next job's first
// request waits for the line to go quiet (on a quiet line for the quiet
// time, on a chattering one until the limit). A break inside that wait
// must end the job at once with -7, and the request the wait held must not
// go out: a device never hears a request the host has given up on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/common/serial_families.h"
#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "sim/family_presets.h"

namespace orv::test {
namespace {

constexpr int kPort = 14;
// The library's quiet time is 0.5 s: a break this long after the job's
// start lands in the wait on a quiet line; on a chattering line the wait
// lasts until its limit.
constexpr int kBreakQuietMs = 150;
constexpr int kBreakChatterMs = 700;
constexpr int kChatterEveryMs = 20;

// The Elzab serial rows beside the table's: type 27 (model 13), whose
// every job begins with the register-number read.
std::unique_ptr<EmulatorBase> MakeElzab13(int port) {
    auto reg = std::make_unique<ElzabEmulator>(port, 13);
    reg->SetDept(1, "OGOLNY");
    reg->SetVatRates({23, 8, 5, 0});
    return reg;
}

// Every serial family but the Adax: its jobs begin by reading the
// register's ready frame, which settles the line, so no request of a job
// waits for a quiet line at its start.
std::vector<Family> Rows() {
    std::vector<Family> rows;
    for (const Family& f : SerialFamilies())
        if (std::string(f.name) != "Adax") rows.push_back(f);
    rows.push_back({.name = "Elzab27", .type = 27, .parity = 'E', .jobs = kAll, .make = MakeElzab13});
    return rows;
}

struct Case {
    Family family;
    bool chatter = false;   // the device keeps sending meanwhile
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.family.name << (c.chatter ? " chattering" : " quiet"); }

std::vector<Case> Cases() {
    std::vector<Case> out;
    for (const Family& f : Rows()) {
        out.push_back({f, false});
        out.push_back({f, true});
    }
    return out;
}

class QuietLineBreak : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        orv::platform::SetTimeScale(1.0);
        Host().Reset();
        ASSERT_EQ(EcrCreate(nullptr), 1);
        const Family& f = GetParam().family;
        m_spy = std::make_unique<LineSettingsSpy>();
        m_emu = f.make(kPort);
        m_emu->SetLineSpeed(f.baud, LineBits(f));
        m_emu->Start();
        m_dev = DeviceRecord(f.type, kPort, f.baud);
        m_goods = MakeGoods(f);
        if (f.prepare) f.prepare(m_dev, m_goods);
        if (f.preload) f.preload(*m_emu, m_goods);
    }
    void TearDown() override {
        if (m_start.valid() || !EcrIsDone()) {
            EcrBreakJob();
            if (m_start.valid()) m_start.wait();
            WaitEcrDone(30000);
        }
        if (m_emu) m_emu->Stop();
        m_emu.reset();
        m_spy.reset();
        Host().Reset();
    }

    // The family's job: a goods write where it has one, else its read.
    int StartJob() {
        const Family& f = GetParam().family;
        Host().Reset();
        const int n = static_cast<int>(m_goods.size());
        if (f.jobs & kProgram) return EcrPgmPLU(&m_dev, m_goods.data(), n, &RecordingHost::OnItemProgram);
        if (f.jobs & kReadAll) return EcrReadAllPLU(&m_dev, &RecordingHost::OnItemRead);
        return EcrReadPLU(&m_dev, m_goods.data(), n, &RecordingHost::OnItemRead);
    }

    // Starts the job on a thread of its own: a family's open may already
    // exchange with the device on the host's thread (the Elemis link).
    void Start() {
        m_start = std::async(std::launch::async, [this] { return StartJob(); });
    }

    // Until the job has ended (its start failed, or its worker is done).
    bool WaitJobEnd(int timeoutMs) {
        const int64_t end = orv::platform::MonotonicMillis() + timeoutMs;
        if (m_start.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) return false;
        if (m_start.get() != 1) return true;
        while (!EcrIsDone()) {
            if (orv::platform::MonotonicMillis() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // A job broken off while the device does not answer: its request went
    // out and its answer is given up, so the line is left unsettled.
    void UnsettleTheLine() {
        m_emu->SetSilent(true);
        Start();
        // The port's first request may itself wait for a quiet line first.
        ASSERT_TRUE(m_emu->WaitForCount(1, 8000)) << "the job sent nothing";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EcrBreakJob();
        ASSERT_TRUE(WaitJobEnd(30000)) << "the first job did not end";
        m_emu->SetSilent(false);
    }

    std::unique_ptr<LineSettingsSpy> m_spy;
    std::unique_ptr<EmulatorBase> m_emu;
    EcrDeviceRecord m_dev{};
    std::vector<EcrItemRecord> m_goods;
    std::future<int> m_start;
};

TEST_P(QuietLineBreak, EndsAtOnceWithMinus7AndSendsNothing) {
    const Case& c = GetParam();
    UnsettleTheLine();
    if (HasFatalFailure()) return;
    if (c.chatter) m_emu->SetChatter(kChatterEveryMs, {0x00});
    // What the first job sent last has crossed the line by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_emu->ClearReceived();

    Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.chatter ? kBreakChatterMs : kBreakQuietMs));
    ASSERT_EQ(m_emu->ReceivedCount(), 0u) << "a request went out before the break: it did not land in the wait";
    const int64_t breakAt = orv::platform::MonotonicMillis();
    EXPECT_EQ(EcrBreakJob(), 1);
    ASSERT_TRUE(WaitJobEnd(30000));
    const int64_t took = orv::platform::MonotonicMillis() - breakAt;
    EXPECT_EQ(EcrError(), -7) << Utf8(EcrErrMsg());
    EXPECT_LE(took, 50) << "ms from the break to the job's end";
    // Anything written would have crossed the line by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_emu->ReceivedCount(), 0u) << "sent after the break: " << Hex(m_emu->Received());
    // A goods write confirms no item as stored.
    for (const HostConfirm& conf : Host().Confirmations()) EXPECT_NE(conf.code, 0) << "item " << conf.number;
}

INSTANTIATE_TEST_SUITE_P(Serial, QuietLineBreak, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.family.name) + (info.param.chatter ? "Chattering" : "Quiet");
                         });

}  // namespace
}  // namespace orv::test
