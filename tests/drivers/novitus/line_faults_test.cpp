// Tango and Next jobs against a register whose bytes do not come as a clean
// line would bring them: noise just before a reply frame that is already on
// its way, and a register that answers after the job stopped waiting. Over a
// pseudo-terminal (CTA_ECR and CTN_ECR) and over TCP (CTN_ECR).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "drivers/novitus/cta_ecr.h"
#include "drivers/novitus/ctn_ecr.h"
#include "job/job_block.h"
#include "tango_fixture.h"

namespace orv::test {
namespace {

enum Job : uint32_t { kReadSale = 1, kReadAllPlu = 3, kReadPlu = 4 };
enum class Line { Serial, Tcp };
constexpr int kNetwork = 11;

const char* const kCodes[] = {"111", "222", "333"};

struct JobCase {
    const char* name;
    bool next;        // CTN_ECR (type 86), else CTA_ECR (type 12)
    Line line;
};

const JobCase kJobCases[] = {
    {"Tango, serial", false, Line::Serial},
    {"Next, serial", true, Line::Serial},
    {"Next, TCP", true, Line::Tcp},
};

class TangoLineFaults : public TangoTest {
protected:
    void SetUp() override {
        TangoTest::SetUp();
        m_net = std::make_unique<TangoTcpEmulator>(NextLoopbackAddress());
        ASSERT_TRUE(m_net->Start()) << m_net->AddressText();
        for (TangoDevice* dev : {&m_emu->Device(), &m_net->Device()}) {
            for (const char* code : kCodes) {
                TangoDevice::GoodsFields f;
                f.code = code;
                f.name = std::string("TOWAR ") + code;
                f.price = 100;
                dev->PutGoods(TangoDevice::MakeGoodsRecord(f));
            }
            dev->SetSales({{"111", 1, "CHLEB", 2500, 875, 0, ""}, {"222", 2, "MLEKO", 1000, 299, 0, ""}});
        }
    }
    void TearDown() override {
        for (CLogicECR* l : {static_cast<CLogicECR*>(&m_cta), static_cast<CLogicECR*>(&m_ctn)}) {
            if (l->IsRunning()) {
                m_serial->Break();
                m_socket->Break();
                WaitJobEnd(*l, 10000);
            }
        }
        m_net.reset();
        TangoTest::TearDown();
    }

    TangoDevice& DeviceOn(Line line) { return line == Line::Tcp ? m_net->Device() : m_emu->Device(); }
    Bytes ReceivedOn(Line line) const { return line == Line::Tcp ? m_net->Received() : m_emu->Received(); }
    void ClearReceivedOn(Line line) {
        if (line == Line::Tcp) m_net->ClearLog();
        else m_emu->ClearReceived();
    }

    // Breaks the job off ms (real) milliseconds after the register received
    // the PC's first byte `after`: ENQ while the handshake waits, EOT once the
    // line is handed to the register.
    void BreakAfter(Line line, uint8_t after, int ms) {
        m_breaker = std::thread([this, line, after, ms] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < end) {
                const Bytes got = ReceivedOn(line);
                if (std::find(got.begin(), got.end(), after) != got.end()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            m_serial->Break();
            m_socket->Break();
        });
    }

    // Runs a job on the line; true when it succeeded (event 10).
    bool Run(CLogicECR& logic, int type, Line line, uint32_t job, const std::function<void()>& fill = {}) {
        Host().Reset();
        const EcrDeviceRecord dev = line == Line::Tcp
                                        ? DeviceRecord(type, static_cast<int>(m_net->Address()), 9600, kNetwork)
                                        : DeviceRecord(type, kTangoPort, 9600);
        PrepareJobBlock(job, dev);
        if (fill) fill();
        EXPECT_TRUE(RunJob(logic, job, m_serial.get(), m_socket.get(), 30000));
        return Host().CountEvents(ECR_EVENT_SUCCEEDED) == 1;
    }

    CLogicECR& LogicOf(const JobCase& c) {
        return c.next ? static_cast<CLogicECR&>(m_ctn) : static_cast<CLogicECR&>(m_cta);
    }
    static int TypeOf(const JobCase& c) { return c.next ? 86 : 12; }

    // A goods read on a fresh turn of the register with the fault queued
    // (and broken off 20 ms after the register received the byte breakAfter,
    // unless 0), which must fail with error.
    void FirstReadFails(const JobCase& c, TFault fault, int count, int arg, uint8_t breakAfter, int error) {
        TangoDevice& dev = DeviceOn(c.line);
        dev.ClearFaults();
        dev.ResetLine();
        ClearReceivedOn(c.line);
        dev.QueueFault(fault, count, arg);
        if (breakAfter != 0) BreakAfter(c.line, breakAfter, 20);
        EXPECT_FALSE(Run(LogicOf(c), TypeOf(c), c.line, kReadAllPlu));
        EXPECT_EQ(LogicOf(c).GetErrorCode(), error);
        if (m_breaker.joinable()) m_breaker.join();
    }

    // The goods codes and the sale lines (kind and code) the host was handed.
    static std::vector<std::string> ItemCodes() {
        std::vector<std::string> out;
        for (const EcrItemRecord& it : Host().Items()) out.push_back(it.code);
        return out;
    }
    static std::vector<std::string> SaleLines() {
        std::vector<std::string> out;
        for (const HostSale& s : Host().Sales()) out.push_back(std::to_string(s.sale.kind) + ":" + s.sale.code);
        return out;
    }

    std::unique_ptr<TangoTcpEmulator> m_net;
    CTA_ECR m_cta;
    CTN_ECR m_ctn;
};


// A stray byte before each reply frame, the frame itself following a few
// milliseconds later (already on its way when the byte came): every record
// is handed once, in the register's order.
TEST_F(TangoLineFaults, StrayByteBeforeEachReplyFrameHandsEveryRecordOnce) {
    // The clock runs 5 times faster: the frame's few milliseconds behind the
    // byte stay well inside the line's quiet time on a busy machine.
    orv::platform::SetTimeScale(0.2);
    const std::vector<std::string> goods = {"111", "222", "333"};
    const std::vector<std::string> sales = {"1:111", "1:222", "0:111", "0:222"};
    for (const JobCase& c : kJobCases) {
        for (uint32_t job : {kReadAllPlu, kReadSale}) {
            SCOPED_TRACE(std::string(c.name) + (job == kReadAllPlu ? ", goods" : ", sales"));
            CLogicECR& logic = LogicOf(c);
            TangoDevice& dev = DeviceOn(c.line);
            const int frames = job == kReadAllPlu ? 3 : 4;
            dev.ClearFaults();
            dev.ClearLog();
            dev.QueueFault(TFault::ReplyStray, frames, 5);
            EXPECT_TRUE(Run(logic, TypeOf(c), c.line, job)) << logic.GetErrorCode();
            EXPECT_EQ(logic.GetErrorCode(), 0);
            // One NAK for each stray byte, and its repeat taken in the frame's place.
            EXPECT_EQ(dev.NakCount(), frames);
            if (job == kReadAllPlu) {
                EXPECT_EQ(ItemCodes(), goods);
            } else {
                EXPECT_EQ(SaleLines(), sales);
            }
        }
    }
}

// The register takes the line late, after the job stopped waiting for it (a
// time-out of the 10-second wait, or a break), but within its own answer
// time; the next job, started at once, meets its ENQ and must still end with
// the register's true records.
// A register that sends a reply frame twice (it missed the ACK to the
// first): the copy is acknowledged and passed over, never handed on as the
// next record. Every sending of a goods read in turn, on a serial line.
TEST_F(TangoLineFaults, AFrameSentTwiceIsHandedOnce) {
    const std::vector<std::string> goods = {"111", "222", "333"};
    m_emu->SetLineSpeed(9600);
    for (const JobCase& c : kJobCases) {
        if (c.line != Line::Serial) continue;
        for (size_t at = 0; at < 12; ++at) {
            SCOPED_TRACE(std::string(c.name) + ", send " + std::to_string(at) + " twice");
            m_emu->ArmLineFault(at, EmulatorBase::Fault::Twice);
            EXPECT_TRUE(Run(LogicOf(c), TypeOf(c), Line::Serial, kReadAllPlu)) << LogicOf(c).GetErrorCode();
            EXPECT_EQ(ItemCodes(), goods);
            m_emu->ArmLineFault(0, EmulatorBase::Fault::None);
        }
    }
}

// The register misses the PC's ACK to each reply frame and sends the frame
// again: the copy is acknowledged and passed over, and every record is
// handed once, for a read of single items (each reply one frame) as for the
// whole list, on both lines.
TEST_F(TangoLineFaults, AReplySentAgainAfterALostAckIsHandedOnce) {
    std::vector<EcrItemRecord> asked = {HostItemRecord({.code = "111"}), HostItemRecord({.code = "333"})};
    m_emu->SetLineSpeed(9600);
    m_net->SetSegmented(true);
    for (const JobCase& c : kJobCases) {
        for (uint32_t job : {kReadPlu, kReadAllPlu}) {
            SCOPED_TRACE(std::string(c.name) + (job == kReadPlu ? ", single items" : ", the whole list"));
            TangoDevice& dev = DeviceOn(c.line);
            dev.ClearFaults();
            dev.ClearLog();
            dev.QueueFault(TFault::ReplyAckLost, job == kReadPlu ? 2 : 3);
            EXPECT_TRUE(Run(LogicOf(c), TypeOf(c), c.line, job, [&] {
                g_jobBlock.items = asked.data();
                g_jobBlock.count = 2;
            })) << LogicOf(c).GetErrorCode();
            EXPECT_EQ(LogicOf(c).GetErrorCode(), 0);
            const std::vector<std::string> held = {"111", "222", "333"}, single = {"111", "333"};
            EXPECT_EQ(ItemCodes(), job == kReadPlu ? single : held);
            EXPECT_EQ(dev.NakCount(), 0);
            // The line serves the next job.
            EXPECT_TRUE(Run(LogicOf(c), TypeOf(c), c.line, kReadAllPlu)) << LogicOf(c).GetErrorCode();
        }
    }
}

TEST_F(TangoLineFaults, LateAnswerAfterATimeOutOrABreakLeavesTheNextJobWhole) {
    // Each answer crosses the line in its own time, as on a real line.
    m_emu->SetLineSpeed(38400);
    m_net->SetSegmented(true);
    struct LateCase {
        const char* name;
        uint8_t breakAfter;   // the first job is broken off after this byte of the PC's (0: it times out)
        TFault fault;    // what comes late
        int lateMs;      // how late (real ms; the clock runs 20 times faster)
        int error;       // the first job's error
    };
    const LateCase lateCases[] = {
        {"time-out, ENQ 14 s late", 0, TFault::EnqLate, 700, -5},
        {"break, ENQ 3 s late", TangoDevice::EOT, TFault::EnqLate, 150, -7},
        {"break, ACK to the ENQ 3 s late", TangoDevice::ENQ, TFault::EnqLateAck, 150, -7},
    };
    const std::vector<std::string> goods = {"111", "222", "333"};
    for (const JobCase& c : kJobCases) {
        for (const LateCase& l : lateCases) {
            SCOPED_TRACE(std::string(c.name) + ", " + l.name);
            FirstReadFails(c, l.fault, 1, l.lateMs, l.breakAfter, l.error);
            CLogicECR& logic = LogicOf(c);
            const int type = TypeOf(c);
            EXPECT_TRUE(Run(logic, type, c.line, kReadAllPlu)) << logic.GetErrorCode();
            EXPECT_EQ(logic.GetErrorCode(), 0);
            EXPECT_EQ(ItemCodes(), goods);
            // The line serves the job after it as well.
            EXPECT_TRUE(Run(logic, type, c.line, kReadAllPlu)) << logic.GetErrorCode();
            EXPECT_EQ(ItemCodes(), goods);
        }
    }
}

// The register is busy: it reads nothing from its line for 9.5 to 14
// seconds after the PC's ENQ or after the PC handed it the line, then
// answers that late (the first job may fail on it). The next job, started
// at once, works once the register is free, over TCP (a new connection,
// which the register takes only when free) as on a serial line.
TEST_F(TangoLineFaults, TheJobAfterABusyRegisterWorks) {
    struct BusyCase {
        const char* name;
        uint8_t after;   // the PC's byte the register takes before it is busy
        int ms;          // real ms; the clock runs 20 times faster
    };
    const BusyCase busyCases[] = {
        {"after ENQ, 9.5 s", TangoDevice::ENQ, 475}, {"after ENQ, 14 s", TangoDevice::ENQ, 700},
        {"after EOT, 9.5 s", TangoDevice::EOT, 475}, {"after EOT, 11 s", TangoDevice::EOT, 550},
        {"after EOT, 14 s", TangoDevice::EOT, 700},
    };
    const std::vector<std::string> goods = {"111", "222", "333"};
    m_emu->SetLineSpeed(38400);
    for (const JobCase& c : kJobCases) {
        if (!c.next) continue;
        for (const BusyCase& b : busyCases) {
            SCOPED_TRACE(std::string(c.name) + ", busy " + b.name);
            if (c.line == Line::Tcp) m_net->BusyAfter(b.after, b.ms);
            else m_emu->BusyAfter(b.after, b.ms);
            Run(LogicOf(c), TypeOf(c), c.line, kReadAllPlu);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(Run(LogicOf(c), TypeOf(c), c.line, kReadAllPlu)) << LogicOf(c).GetErrorCode();
            EXPECT_EQ(ItemCodes(), goods);
            // Within the register's busy time and one answer time.
            EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count(),
                      b.ms + 500);
        }
    }
}

// The register is still sending when the next job starts: a reply frame that
// came late after a break, or the copy its last NAK asked for after a read
// given up on spoilt frames, crossing the line in pieces as on a real line.
// The next job lets the line go quiet first, over TCP on its new connection
// too: its exchanges never meet those bytes (one ENQ, no notice).
TEST_F(TangoLineFaults, AnswerStillComingIsLeftToEndBeforeTheNextJob) {
    // The register's pieces come at line pace; the clock runs 5 times faster.
    orv::platform::SetTimeScale(0.2);
    m_emu->SetLineSpeed(38400);
    m_emu->Device().SetSegmented(true);
    m_net->SetSegmented(true);
    struct StillCase {
        const char* name;
        TFault fault;
        int count;
        int arg;
        int error;       // the first job's error
    };
    const StillCase stillCases[] = {
        {"break, the reply frame 40 ms late", TFault::ReplyLate, 1, 40, -7},
        {"the reply frame spoilt seven times", TFault::ReplySpoilt, 8, 0, 9999},
    };
    const std::vector<std::string> goods = {"111", "222", "333"};
    for (const JobCase& c : kJobCases) {
        for (const StillCase& f : stillCases) {
            SCOPED_TRACE(std::string(c.name) + ", " + f.name);
            FirstReadFails(c, f.fault, f.count, f.arg, f.error == -7 ? TangoDevice::EOT : 0, f.error);
            TangoDevice& dev = DeviceOn(c.line);
            dev.ClearLog();
            EXPECT_TRUE(Run(LogicOf(c), TypeOf(c), c.line, kReadAllPlu)) << LogicOf(c).GetErrorCode();
            EXPECT_EQ(ItemCodes(), goods);
            EXPECT_EQ(Host().CountEvents(ECR_EVENT_DEVICE_ERROR), 0);
            EXPECT_EQ(dev.EnqCount(), 1);
        }
    }
}

}  // namespace
}  // namespace orv::test
