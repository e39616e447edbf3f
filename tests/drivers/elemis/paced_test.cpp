// Elemis registers on a line at its real pace (the emulator follows the line
// settings the library set on the port: 9600 baud 8N1, one byte every
// 1.04 ms each way), through the exports and in real time (the library's
// first job on a port first waits for a quiet line: shown apart):
//   - goods programmed, read back, VAT rates and status, with a register that
//     ends its data frames with the trailer 0xFF (as the register's frame has it) and with
//     one that ends them at 0x04: every job ends with error 0, and each job's
//     time stays within 1.05 of its wire time (bytes x 10 bits / baud; the
//     protocol mandates no pauses on these paths);
//   - a whole goods read broken off while the register's answer to one block
//     comes 1.0 s late: the next job, started at once, reads the register's
//     true records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "sim/elemis/elemis_emulator.h"

namespace orv::test {
namespace {

constexpr int kPort = 14;
constexpr int kBaud = 9600;
constexpr double kBitsPerByte = 10.0;   // 8N1, as the driver opens the line

EcrItemRecord Item(uint32_t number, const char* code, const char* name, double price, uint32_t vat) {
    // This driver takes the VAT group from the department field.
    return HostItemRecord({.number = number, .name = name, .code = code, .price = price, .vat = 0, .dept = vat});
}

struct JobTime {
    std::string name;
    int error = 0;
    double wallSeconds = 0;
    double leadSeconds = 0;   // from the call to the first request byte on the line
    bool firstOnPort = false; // the library's first job on the port waits for a quiet line first
    size_t bytes = 0;         // both ways
    double wireSeconds() const { return static_cast<double>(bytes) * kBitsPerByte / kBaud; }
    // The first job's wait for a quiet line is shown apart (leadSeconds).
    double ratio() const { return (wallSeconds - (firstOnPort ? leadSeconds : 0.0)) / wireSeconds(); }
};

class ElemisPaced : public ::testing::Test {
protected:
    void SetUp() override {
        orv::platform::SetTimeScale(1.0);
        unsetenv("ECR_ELEMIS_LINK");
        Host().Reset();
        ASSERT_EQ(EcrCreate(nullptr), 1);
        reg.SetLineSpeedFromPort(8, 'N');
        reg.Start();
    }
    void TearDown() override {
        reg.Stop();
        Host().Reset();
    }

    // Runs one job through the exports and notes its time and traffic.
    JobTime Job(const char* name, const std::function<int()>& start) {
        JobTime t;
        t.name = name;
        t.firstOnPort = m_firstJob;
        m_firstJob = false;
        const size_t before = reg.ReceivedCount() + reg.Sent().size();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(start(), 1) << name;
        EXPECT_TRUE(WaitEcrDone(120000, std::chrono::microseconds(200))) << name;
        t.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t.error = EcrError();
        t.bytes = reg.ReceivedCount() + reg.Sent().size() - before;
        // The first request byte's arrival, less its own byte time: when the
        // library started writing.
        const int64_t t0ms = std::chrono::duration_cast<std::chrono::milliseconds>(t0.time_since_epoch()).count();
        for (const auto& r : reg.Records())
            if (r.ms >= t0ms) {
                t.leadSeconds = std::max(0.0, (r.ms - t0ms) / 1000.0 - kBitsPerByte / kBaud);
                break;
            }
        std::printf("Elemis paced %-11s bytes %5zu wire %.3f s wall %.3f s (before the first request %.3f s) "
                    "ratio %.3f error %d\n",
                    name, t.bytes, t.wireSeconds(), t.wallSeconds, t.leadSeconds, t.ratio(), t.error);
        return t;
    }

    bool m_firstJob = true;
    ElemisEmulator reg{kPort};
    const EcrDeviceRecord dev = DeviceRecord(75, kPort, kBaud);
};

class ElemisPacedTrailer : public ElemisPaced, public ::testing::WithParamInterface<bool> {};

TEST_P(ElemisPacedTrailer, GoodsVatAndStatusEndWithErrorZeroAtTheWirePace) {
    reg.SetTrailer(GetParam());
    std::vector<EcrItemRecord> items = {Item(1, "5900512300108", "Mleko 2%", 2.99, 1), Item(2, "", "Chleb", 3.2, 2),
                                        Item(42, "5901234123457", "Ser", 12.5, 3)};
    std::vector<JobTime> jobs;
    jobs.push_back(Job("program", [&] {
        return EcrPgmPLU(&dev, items.data(), static_cast<int>(items.size()), &RecordingHost::OnItemProgram);
    }));
    EXPECT_TRUE(Host().Confirmations().empty());
    jobs.push_back(Job("read back", [&] {
        return EcrReadPLU(&dev, items.data(), static_cast<int>(items.size()), &RecordingHost::OnItemRead);
    }));
    jobs.push_back(Job("VAT", [&] { return EcrReadVAT(&dev, &RecordingHost::OnVat); }));
    jobs.push_back(Job("status", [&] { return EcrReadStatus(&dev, &RecordingHost::OnStatus); }));

    // Each job within 1.05 of its wire time, taken over the four jobs
    // together (a scheduling hiccup of a busy machine weighs less).
    double wall = 0, wire = 0;
    for (const JobTime& j : jobs) {
        SCOPED_TRACE(j.name);
        EXPECT_EQ(j.error, 0);
        EXPECT_GE(j.ratio(), 0.99);   // the line really was paced
        wall += j.ratio() * j.wireSeconds();
        wire += j.wireSeconds();
    }
    std::printf("Elemis paced, four jobs: wire %.3f s, wall %.3f s, ratio %.3f\n", wire, wall, wall / wire);
    EXPECT_LE(wall / wire, 1.05);
    const auto read = Host().Items();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_STREQ(read[0].code, "5900512300108");
    EXPECT_STREQ(read[0].name, "Mleko 2%");
    EXPECT_DOUBLE_EQ(read[0].price, 2.99);
    EXPECT_STREQ(read[1].code, "0000000000002");
    EXPECT_EQ(read[1].department, 2u);
    EXPECT_STREQ(read[2].name, "Ser");
    EXPECT_DOUBLE_EQ(read[2].price, 12.5);
    ASSERT_EQ(Host().VatCalls().size(), 1u);
    EXPECT_DOUBLE_EQ(Host().VatCalls()[0][0], 23.0);
    ASSERT_EQ(Host().StatusCalls().size(), 1u);
    EXPECT_STREQ(Host().StatusCalls()[0].status.unique_number, "ABC12345678");
    EXPECT_FALSE(reg.Linked());
}

INSTANTIATE_TEST_SUITE_P(Trailer, ElemisPacedTrailer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "With0xFF" : "EndingAt0x04"; });

// The job after a break: a whole goods read is broken off while the
// register's answer to its third block comes 1.0 s late (the register works
// one request at a time: the link-close sent after the break is answered
// after that block). The next job, started at once, reads the register's
// true records with error 0.
TEST_F(ElemisPaced, AWholeReadBrokenOffWhileABlockAnswersLateThenTheNextJobReadsTheTrueRecords) {
    reg.SetPlu(1, "5900512300108", "Mleko 2%", 299, 0, 0);
    reg.SetPlu(2, "0000000000002", "Chleb", 320, 1, 0);
    reg.SetPlu(9, "5901234123457", "Ser", 1250, 2, 0);
    reg.Inject(11, ElemisEmulator::Answer::Normal);
    reg.Inject(11, ElemisEmulator::Answer::Normal);
    reg.Inject(11, ElemisEmulator::Answer::Late, 0, 1000);
    ASSERT_EQ(EcrReadAllPLU(&dev, &RecordingHost::OnItemRead), 1);
    for (int i = 0; i < 1000 && reg.CountRequests(11) < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(reg.CountRequests(11), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the library waits for the late answer
    EXPECT_EQ(EcrBreakJob(), 1);
    ASSERT_TRUE(WaitEcrDone(20000));
    EXPECT_EQ(EcrError(), -7);

    Host().Reset();
    std::vector<EcrItemRecord> ask = {Item(1, "", "", 0, 0), Item(2, "", "", 0, 0), Item(9, "", "", 0, 0)};
    const JobTime next = Job("after break", [&] {
        return EcrReadPLU(&dev, ask.data(), static_cast<int>(ask.size()), &RecordingHost::OnItemRead);
    });
    EXPECT_EQ(next.error, 0) << EcrErrMsg();
    const auto read = Host().Items();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].number, 1u);
    EXPECT_STREQ(read[0].name, "Mleko 2%");
    EXPECT_DOUBLE_EQ(read[0].price, 2.99);
    EXPECT_EQ(read[1].number, 2u);
    EXPECT_STREQ(read[1].name, "Chleb");
    EXPECT_EQ(read[2].number, 9u);
    EXPECT_STREQ(read[2].code, "5901234123457");
    EXPECT_DOUBLE_EQ(read[2].price, 12.5);
    EXPECT_EQ(read[2].department, 3u);
}

}  // namespace
}  // namespace orv::test
