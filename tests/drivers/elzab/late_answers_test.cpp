// A register that answers late, and a host that breaks a job off and at
// once starts the next one on the same port: an answer the library has
// given up on is never read as an answer of the next job.
#include "drivers/elzab/elzab_fixture.h"

namespace orv::test {
namespace {

class ElzabLateAnswers : public ElzabTest {
protected:
    // The register's rates as a clean read gives them.
    VatRates CleanRates() {
        Host().Reset();
        EXPECT_EQ(Run([&] { return EcrReadVAT(&device, RecordingHost::OnVat); }), 0) << Utf8(ErrMsg());
        const auto vat = Host().VatCalls();
        return vat.empty() ? VatRates{} : vat[0];
    }

    // A job broken off while the answer to `lateCommand` comes 4.6 s late,
    // then at once a VAT read and a goods read.
    void RunLateCase(uint8_t lateCommand, bool goodsRead) {
        // Library time at a tenth, the line ten times as fast: the 5 s
        // answer time is 500 ms, a 9600 baud line 96000.
        orv::platform::SetTimeScale(0.1);
        Register(53, 23);   // MINI 511: a goods read asks 511 numbers
        reg->SetLineSpeed(96000, 11);
        for (uint32_t n = 1; n <= 5; ++n) reg->AddPlu(n, "Towar " + std::to_string(n), 1, 1, 1.0 + n);
        const VatRates rates = CleanRates();
        ASSERT_EQ(rates[0], 23.0);

        reg->QueueDelay(lateCommand, 460);   // 4.6 s in library time
        Host().Reset();
        ASSERT_EQ(goodsRead ? EcrReadAllPLU(&device, RecordingHost::OnItemRead) : EcrReadVAT(&device, RecordingHost::OnVat),
                  1);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EcrBreakJob();
        ASSERT_TRUE(WaitDone(1000));
        EXPECT_EQ(EcrError(), -7);

        Host().Reset();
        EXPECT_EQ(Run([&] { return EcrReadVAT(&device, RecordingHost::OnVat); }), 0) << Utf8(ErrMsg());
        const auto vat = Host().VatCalls();
        ASSERT_EQ(vat.size(), 1u);
        EXPECT_EQ(vat[0], rates);

        Host().Reset();
        EXPECT_EQ(Run([&] { return EcrReadAllPLU(&device, RecordingHost::OnItemRead); }), 0) << Utf8(ErrMsg());
        const auto items = Host().Items();
        ASSERT_EQ(items.size(), 5u);
        for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(items[n - 1].number, n);
    }
};

TEST_F(ElzabLateAnswers, ABreakThenAtOnceTheNextJobReadsTheRegistersOwnData) {
    Register(27, 13);
    for (uint32_t n = 1; n <= 40; ++n) reg->AddPlu(n, "Towar " + std::to_string(n), 1, 1, 1.0 + n);
    const VatRates rates = CleanRates();
    ASSERT_EQ(rates[0], 23.0);

    for (int delay : {200, 30}) {
        reg->SetAnswerDelay(delay);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("answers " + std::to_string(delay) + " ms late, round " + std::to_string(round));
            Host().Reset();
            ASSERT_EQ(EcrReadAllPLU(&device, RecordingHost::OnItemRead), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + 7 * round));
            EcrBreakJob();
            ASSERT_TRUE(WaitDone(5000));
            EXPECT_EQ(EcrError(), -7);

            Host().Reset();
            ASSERT_EQ(EcrReadVAT(&device, RecordingHost::OnVat), 1) << Utf8(ErrMsg());
            ASSERT_TRUE(WaitDone(10000));
            EXPECT_EQ(EcrError(), 0) << Utf8(ErrMsg());
            const auto vat = Host().VatCalls();
            ASSERT_EQ(vat.size(), 1u);
            EXPECT_EQ(vat[0], rates);
        }
    }
}

// The register keeps answering a request the host has stopped waiting for,
// as late as its own answer time (5 s) allows; the next job, started at
// once, meets that answer in its first exchange and still reads the
// register's true data.
TEST_F(ElzabLateAnswers, AnAnswerComingSecondsLateAfterABreakIsNotTakenByTheNextJob) {
    const struct {
        const char* what;
        uint8_t lateCommand;   // the command whose answer comes late
        bool goodsRead;        // the job broken off: a goods read, else a VAT read
    } cases[] = {
        {"a goods read", 0xAC, true},
        {"a VAT read", 0xD0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunLateCase(c.lateCommand, c.goodsRead);
    }
}

// A stray byte, or the whole answer twice, on the first exchange after a
// broken-off job: what does not fit the command is dropped and the command
// sent again; the job reads the register's own rates.
TEST_F(ElzabLateAnswers, AStrayByteOrATwiceSentAnswerAfterABreakIsDropped) {
    for (bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "the answer twice" : "a stray byte before the answer");
        orv::platform::SetTimeScale(0.1);
        Register(53, 23);
        const VatRates rates = CleanRates();
        reg->SetAnswerDelay(300);
        Host().Reset();
        ASSERT_EQ(EcrReadVAT(&device, RecordingHost::OnVat), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EcrBreakJob();
        ASSERT_TRUE(WaitDone(1000));
        EXPECT_EQ(EcrError(), -7);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the late answer is gone by now
        reg->SetAnswerDelay(0);

        if (twice)
            reg->QueueTwice(0xC0);
        else
            reg->QueueStray(0xC0, {0x55});
        reg->ClearFrames();
        Host().Reset();
        EXPECT_EQ(Run([&] { return EcrReadVAT(&device, RecordingHost::OnVat); }), 0) << Utf8(ErrMsg());
        const auto vat = Host().VatCalls();
        ASSERT_EQ(vat.size(), 1u);
        EXPECT_EQ(vat[0], rates);
        EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xC0, 0xD0}));
    }
}

}  // namespace
}  // namespace orv::test
