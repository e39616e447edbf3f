// Dibal 103 and 104 through the exports, the scale on a pseudo-terminal
// paced to the line. Whole reads: a record lost on a dead line, the scale
// stalled, noise before the first record; a read that ends with 0 has
// handed every record the scale holds, each once, and a read that cannot
// get them fails. A 104 goods write answered by another byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "dibal_fixture.h"
#include "orvanta/ecr.h"

namespace orv::test {
namespace {

constexpr int kPacedPort = 16;
constexpr int kBaud = 19200;
constexpr uint32_t kGoods = 10;

class DibalPaced : public DibalTest {
protected:
    // Library waits at a quarter of their length (the byte's 5 s wait is
    // 1.25 s, a record's 1 s is 250 ms against its 75 ms on the line).
    void SetUp() override {
        DibalTest::SetUp();
        orv::platform::SetTimeScale(0.25);
        ASSERT_EQ(EcrCreate(nullptr), 1);
    }

    // A scale paced to the line, holding goods 1..10.
    DibalEmulator& StartScale(int type) {
        if (m_emu) m_emu->Stop();
        m_emu.reset();
        m_spy = std::make_unique<LineSettingsSpy>();
        m_emu = std::make_unique<DibalEmulator>(kPacedPort, type == 104, 1);
        m_emu->SetLineSpeedFromPort(8, type == 104 ? 'E' : 'N');
        for (uint32_t plu = 1; plu <= kGoods; ++plu) {
            CDibal link;
            CChrArr x1;
            EXPECT_EQ(link.BuildItemRecord(MakeDibalItem(plu, "Towar", 1.0 + plu), x1), 1);
            m_emu->SetGoods(plu, Str(x1));
        }
        m_emu->Start();
        return *m_emu;
    }

    // Reads all goods through the exports; the job's error.
    int Read(int type) {
        Host().Reset();
        EcrDeviceRecord dev = DeviceRecord(type, kPacedPort, kBaud);
        dev.word7 = 1;
        EXPECT_EQ(EcrReadAllPLU(&dev, &RecordingHost::OnItemRead), 1);
        EXPECT_TRUE(WaitEcrDone(60000));
        return EcrError();
    }

    static std::vector<uint32_t> Numbers() {
        std::vector<uint32_t> n;
        for (const EcrItemRecord& it : Host().Items()) n.push_back(it.number);
        return n;
    }
    static std::vector<uint32_t> AllGoods() {
        std::vector<uint32_t> n;
        for (uint32_t plu = 1; plu <= kGoods; ++plu) n.push_back(plu);
        return n;
    }
    // What a read may leave: every record once when it ended 0; else no
    // record twice and none the scale does not hold.
    static void CheckRead(int error) {
        const std::vector<uint32_t> got = Numbers();
        if (error == 0) {
            EXPECT_EQ(got, AllGoods());
            return;
        }
        const std::set<uint32_t> once(got.begin(), got.end());
        EXPECT_EQ(once.size(), got.size());
        for (uint32_t n : got) EXPECT_TRUE(n >= 1 && n <= kGoods) << n;
    }
};

// Dibal 104 goods write: the scale takes an item but answers its frame with
// another byte, and refuses a copy of a frame it took. Asked with ENQ, it
// says it took the item: no item is confirmed failed.
TEST_F(DibalPaced, AnItemTheScaleTookAnsweredByAnotherByteIsNotConfirmedFailed) {
    DibalEmulator& emu = StartScale(104);
    emu.SetRefuseRepeat(true);
    emu.Script("X1:000012", {DAnswer::TakenWrongByte});
    emu.Script("X1:000013", {DAnswer::WrongByte});
    std::vector<EcrItemRecord> items = {DibalHostItem(11, "A", 1.0), DibalHostItem(12, "B", 2.0),
                                        DibalHostItem(13, "C", 3.0)};
    EcrDeviceRecord dev = DeviceRecord(104, kPacedPort, kBaud);
    dev.word7 = 1;
    Host().Reset();
    ASSERT_EQ(EcrPgmPLU(&dev, items.data(), 3, &RecordingHost::OnItemProgram), 1);
    ASSERT_TRUE(WaitEcrDone(60000));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
    EXPECT_TRUE(Host().Confirmations().empty());
    for (uint32_t plu : {11u, 12u, 13u}) EXPECT_EQ(emu.Goods().count(plu), 1u) << plu;
    EXPECT_EQ(emu.Enquiries(), 2);
}

// The scale sends a record into a dead line and waits for its ACK; the
// PC's bytes are lost too while the line is dead. The read asks for the
// record again and gets every record.
struct DeadRecord {
    int type;
    size_t record;     // the record sent into the dead line, from 1
    double seconds;    // how long the line stays dead, library time
};

void PrintTo(const DeadRecord& c, std::ostream* os) {
    *os << c.type << ", record " << c.record << ", " << c.seconds << " s";
}

class DibalDeadLine : public DibalPaced, public ::testing::WithParamInterface<DeadRecord> {};

TEST_P(DibalDeadLine, ARecordLostOnADeadLineIsAskedForAgain) {
    const DeadRecord c = GetParam();
    DibalEmulator& emu = StartScale(c.type);
    std::vector<DFault> faults(c.record - 1, DFault::None);
    faults.push_back(DFault::DeadLine);
    emu.QueueRecordFaults(faults);
    emu.SetDeadLineTime(static_cast<int>(orv::platform::ScaledMillis(c.seconds)));
    EXPECT_EQ(Read(c.type), 0) << Utf8(EcrErrMsg());
    EXPECT_EQ(Numbers(), AllGoods());
}

INSTANTIATE_TEST_SUITE_P(Dibal, DibalDeadLine,
                         ::testing::Values(DeadRecord{103, 4, 1.93}, DeadRecord{104, 4, 1.93},
                                           DeadRecord{103, 1, 1.4}, DeadRecord{104, 2, 1.4},
                                           DeadRecord{104, 10, 3.0}, DeadRecord{103, 7, 7.0}));

// Random schedules: the line dead for a while, or the scale stalled, at a
// random moment of the read; and stray bytes before the first record.
struct Schedule {
    int type;
    unsigned seed;
};

void PrintTo(const Schedule& s, std::ostream* os) { *os << s.type << ", seed " << s.seed; }

class DibalRandomFaults : public DibalPaced, public ::testing::WithParamInterface<Schedule> {};

TEST_P(DibalRandomFaults, NoReadEndsWithZeroWhileARecordIsMissing) {
    const Schedule s = GetParam();
    std::mt19937 rng(s.seed * 1000 + static_cast<unsigned>(s.type));
    const int wait = static_cast<int>(orv::platform::ScaledMillis(5.0));
    DibalEmulator& emu = StartScale(s.type);
    // The request and the stream of ten records last some 0.9 s on this
    // line; a dead line or a stall from a tenth to one and a half of the
    // library's wait for a byte.
    const int at = std::uniform_int_distribution<int>(60, 900)(rng);
    const int length = std::uniform_int_distribution<int>(wait / 10, wait * 3 / 2)(rng);
    std::ostringstream what;
    if (rng() % 3 != 0) {
        what << "dead line from " << at << " ms for " << length << " ms";
        SCOPED_TRACE(what.str());
        emu.DeadLine(at, length);
        CheckRead(Read(s.type));
    } else {
        const size_t send = std::uniform_int_distribution<size_t>(1, kGoods)(rng);
        what << "scale stalled " << length << " ms at its send " << send;
        SCOPED_TRACE(what.str());
        emu.ArmLineFault(send, EmulatorBase::Fault::Late, length);
        CheckRead(Read(s.type));
    }
}

// Noise on the line before the first record (three stray bytes within
// 0.6 s of the scale's ACK to the request) is no end of the records.
TEST_P(DibalRandomFaults, NoiseBeforeTheFirstRecordIsNoEnd) {
    const Schedule s = GetParam();
    std::mt19937 rng(s.seed);
    DibalEmulator& emu = StartScale(s.type);
    std::vector<int> noise;
    const int within = static_cast<int>(orv::platform::ScaledMillis(0.6));
    for (int i = 0; i < 3; ++i) noise.push_back(std::uniform_int_distribution<int>(0, within)(rng));
    std::sort(noise.begin(), noise.end());
    emu.SetReadNoise(noise);
    SCOPED_TRACE(::testing::PrintToString(noise));
    CheckRead(Read(s.type));
}

std::vector<Schedule> Schedules() {
    std::vector<Schedule> out;
    for (int type : {103, 104})
        for (unsigned seed = 1; seed <= 5; ++seed) out.push_back({type, seed});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Dibal, DibalRandomFaults, ::testing::ValuesIn(Schedules()));

}  // namespace
}  // namespace orv::test
