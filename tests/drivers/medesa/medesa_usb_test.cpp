// Medesa scales behind the USB bus controller, on the scripted HID bus:
// finding the controller, the report layout and channels, the report
// checks, time-outs and breaks, and types 106 and 100 (kind 5) through the
// exports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/telepathy.h"
#include "drivers/medesa/cmedesa_usb.h"
#include "fakes/fake_hid_device.h"
#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "platform/message_hook.h"
#include "util/cp1250.h"

namespace {

using orv::test::FakeHidBus;
using orv::test::Host;
using orv::test::RecordingHost;
using HFault = FakeHidBus::Fault;

// Tests the USB scale driver against a scripted HID bus. Opening takes the first controller that
// opens. Each request goes out as a 255-byte report whose channel byte comes from the port. Faults
// queued on the bus come back as the driver's error codes. The fixture scales platform time to
// 0.02 so waits end quickly, collects every message the driver posts, and gives the driver a
// CTelepathy whose Break can cut a wait short. The second fixture drives the same fake scale
// through the exported Ecr* calls. Those run as jobs, so each test waits on WaitEcrDone before it
// checks EcrError.
class MedesaUsb : public ::testing::Test {
protected:
    void SetUp() override {
        // Shrinks every platform wait to 2 percent of its length so time-out cases end fast.
        // TearDown puts back 1.0 so the next test starts at real time.
        orv::platform::SetTimeScale(0.02);
        // Collects each text instead of showing it. The lock pairs with the one in Messages, so a
        // copy never races a push.
        orv::platform::SetMessageHook([this](orv::platform::MessageKind, const std::string& text, int) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(text);
            return 0;
        });
        // The driver watches this CTelepathy for a break, as BreakEndsTheWaitWithin50Ms shows by
        // calling serial.Break().
        proto.SetSerial(&serial);
    }
    void TearDown() override {
        // Closes the controller even after a failed assertion, so no HID device stays open into
        // the next test.
        proto.CloseScale();
        // An empty hook removes the capture. The lambda holds this and would dangle once the
        // fixture is gone.
        orv::platform::SetMessageHook({});
        orv::platform::SetTimeScale(1.0);
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

    // Members are destroyed in reverse order, so the bus is torn down only after proto.
    FakeHidBus bus;
    CTelepathy serial;
    CMedesaUSB proto;
    std::mutex mutex;
    std::vector<std::string> messages;
};

// Devices are tried in order. The keyboard is skipped by its name, hidraw1 matches but fails to
// open, and hidraw2 is the first that opens. hidraw3 is never touched, and exactly one device
// stays open until CloseScale.
TEST_F(MedesaUsb, FirstMatchingControllerWins) {
    bus.AddDevice("/dev/hidraw0", "USB Keyboard");
    bus.AddDevice("/dev/hidraw1", "US-BUS CONTROLLER", true);   // fails to open
    bus.AddDevice("/dev/hidraw2", "US-BUS CONTROLLER");
    bus.AddDevice("/dev/hidraw3", "US-BUS CONTROLLER");
    // The first argument ends up in report byte 4 and the second picks the channel (see
    // ReportLayoutAndChannels).
    ASSERT_EQ(proto.OpenUsb(1, 3), 1) << proto.m_nError;
    EXPECT_EQ(bus.Opened(), (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw2"}));
    EXPECT_EQ(bus.OpenDevices(), 1);
    proto.CloseScale();
    EXPECT_EQ(bus.OpenDevices(), 0);
}

// With no matching name the open returns 0, sets -2 and posts, once, the same text
// GetErrorText(-2) gives.
TEST_F(MedesaUsb, NoControllerFailsTheOpen) {
    bus.AddDevice("/dev/hidraw0", "USB Keyboard");
    EXPECT_EQ(proto.OpenUsb(1, 2), 0);
    EXPECT_EQ(proto.m_nError, -2);
    EXPECT_EQ(proto.GetErrorText(-2), "US-BUS CONTROLLER - ERROR ON OPEN");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"US-BUS CONTROLLER - ERROR ON OPEN"}));
}

TEST_F(MedesaUsb, ReportLayoutAndChannels) {
    bus.AddDevice("/dev/hidraw2", "US-BUS CONTROLLER");
    const struct {
        int port;
        uint8_t channel;
    } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 0}};
    for (const auto& c : cases) {
        // The controller is reopened on each pass, because CloseScale at the end of the loop body
        // closes it.
        ASSERT_EQ(proto.OpenUsb(7, c.port), 1);
        MedesaDept d;
        d.number = 3;
        d.name = "Pieczywo";
        ASSERT_EQ(proto.WriteDept(d, 1), 1) << proto.m_nError;
        // Reports() records every report written, so back() is the department write just sent.
        const auto r = bus.Reports().back();
        ASSERT_EQ(r.size(), 255u);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], c.channel) << c.port;
        EXPECT_EQ(r[2], 0x7C);
        EXPECT_EQ(r[3], 0x7C);
        EXPECT_EQ(r[4], 7);   // the address
        proto.CloseScale();
    }
    // The scale keeps department names padded with spaces: the 8 letters of the name plus 16
    // spaces make 24.
    EXPECT_EQ(bus.Scale().Dept(3), "Pieczywo" + std::string(16, ' '));
}

// Each queued fault spoils the next exchange. A status-4 answer gives 21. A missing close, a short
// report and a flipped bit all give 9999. Silence gives -5.
TEST_F(MedesaUsb, ReportChecks) {
    bus.AddDevice("/dev/hidraw2", "US-BUS CONTROLLER");
    ASSERT_EQ(proto.OpenUsb(1, 2), 1);
    const struct {
        HFault fault;
        int code;
    } cases[] = {{HFault::Status4, 21}, {HFault::NoClose, 9999}, {HFault::ShortReport, 9999}, {HFault::Silence, -5},
                 {HFault::FlipBit, 9999}};
    double vat[8];
    for (const auto& c : cases) {
        bus.QueueFault(c.fault);
        EXPECT_EQ(proto.ReadVatRates(vat, 1), 0);
        EXPECT_EQ(proto.m_nError, c.code) << static_cast<int>(c.fault);
    }
    EXPECT_EQ(proto.GetErrorText(21), PL("Przekroczony czas odbierania"));
    // With the queue empty the same read succeeds, so no fault lingers. The fake scale's first VAT
    // rate is 23.
    ASSERT_EQ(proto.ReadVatRates(vat, 1), 1) << proto.m_nError;
    EXPECT_DOUBLE_EQ(vat[0], 23.0);

    // An unplugged controller gives -6, apart from silence's -5.
    bus.QueueFault(HFault::Unplug);
    EXPECT_EQ(proto.ReadVatRates(vat, 1), 0);
    EXPECT_EQ(proto.m_nError, -6);
}

TEST_F(MedesaUsb, BreakEndsTheWaitWithin50Ms) {
    // Real time here, because the test measures milliseconds between the break and the return.
    orv::platform::SetTimeScale(1.0);
    bus.AddDevice("/dev/hidraw2", "US-BUS CONTROLLER");
    ASSERT_EQ(proto.OpenUsb(1, 2), 1);
    bus.QueueFault(HFault::Silence);
    int64_t brokeAt = 0;
    // The breaker waits until the request report is on the bus, so the driver is already waiting.
    // It then waits 100 ms more before breaking.
    std::thread breaker([&] {
        while (bus.Reports().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        brokeAt = orv::platform::MonotonicMillis();
        serial.Break();
    });
    double vat[8];
    EXPECT_EQ(proto.ReadVatRates(vat, 1), 0);
    const int64_t ended = orv::platform::MonotonicMillis();
    breaker.join();
    // Leaves serial unbroken for the CloseScale in TearDown.
    serial.ClearBreak();
    EXPECT_EQ(proto.m_nError, -7);
    // The wait must notice the break within 50 ms, so it has to check for it at least that often.
    EXPECT_LE(ended - brokeAt, 50);
}

// ---- through the exports ----

class MedesaUsbExports : public ::testing::Test {
protected:
    void SetUp() override {
        orv::platform::SetTimeScale(0.02);
        // Messages are swallowed by a hook that answers 0.
        orv::platform::SetMessageHook([](orv::platform::MessageKind, const std::string&, int) { return 0; });
        Host().Reset();
        // EcrCreate must succeed before any export is used. The controller is added afterwards and
        // stays for the whole test.
        ASSERT_EQ(EcrCreate(nullptr), 1);
        bus.AddDevice("/dev/hidraw2", "US-BUS CONTROLLER");
    }
    void TearDown() override {
        orv::platform::SetMessageHook({});
        orv::platform::SetTimeScale(1.0);
    }
    // True once the running job has ended within 30000 ms.
    static bool WaitDone() { return orv::test::WaitEcrDone(30000); }
    FakeHidBus bus;
};

// Types 106 and 100 (the latter with kind 5) both reach the USB path. With word7 1 and word6 3,
// the program report goes out on channel 2, as port 3 does in ReportLayoutAndChannels.
TEST_F(MedesaUsbExports, Types106And100Kind5) {
    bus.Scale().SetDept(2, "Napoje");
    for (int type : {106, 100}) {
        SCOPED_TRACE(type);
        Host().Reset();
        EcrDeviceRecord dev = orv::test::DeviceRecord(type, 1, 9600, type == 100 ? 5 : 0);
        dev.word7 = 1;
        dev.word6 = 3;
        EcrItemRecord item = orv::test::HostItemRecord({.number = 12, .name = "Woda", .code = "5900000000012", .price = 1.99, .vat = 2, .dept = 2});
        item.word152 = 30;
        ASSERT_EQ(EcrPgmPLU(&dev, &item, 1, &RecordingHost::OnItemProgram), 1);
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
        EXPECT_TRUE(bus.Scale().HoldsPlu(12));
        EXPECT_EQ(bus.Reports().back()[1], 2);   // channel port 3

        Host().Reset();
        ASSERT_EQ(EcrReadPLU(&dev, &item, 1, &RecordingHost::OnItemRead), 1);
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
        ASSERT_EQ(Host().Items().size(), 1u);
        EXPECT_DOUBLE_EQ(Host().Items()[0].price, 1.99);
        // The read hands back the price and the word152 that were programmed.
        EXPECT_EQ(Host().Items()[0].word152, 30u);
    }
}

// Serial stops at the first department that fails; USB skips it, but a
// break or an unplugged controller ends the read, and none read fails.
TEST_F(MedesaUsbExports, DepartmentReadSkipsFailures) {
    EcrDeviceRecord dev = orv::test::DeviceRecord(106, 1, 9600);
    dev.word7 = 1;
    // Two good exchanges, then a status-4 and a missing close. The third and fourth departments
    // fail and are skipped, so 37 of the 39 arrive and the third one handed over is number 5.
    bus.QueueFault(HFault::None, 2);
    bus.QueueFault(HFault::Status4);
    bus.QueueFault(HFault::NoClose);
    ASSERT_EQ(EcrReadAllDEPT(&dev, &RecordingHost::OnDeptRead), 1);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
    EXPECT_EQ(Host().Depts().size(), 37u);
    EXPECT_EQ(Host().Depts()[2].number, 5u);

    Host().Reset();
    // Three good reads, then an unplug. The read ends at the fourth department with -6 and keeps
    // the three it had.
    bus.QueueFault(HFault::None, 3);
    bus.QueueFault(HFault::Unplug);
    ASSERT_EQ(EcrReadAllDEPT(&dev, &RecordingHost::OnDeptRead), 1);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(EcrError(), -6);
    EXPECT_EQ(Host().Depts().size(), 3u);

    // A scale that stopped answering is given up after three departments.
    Host().Reset();
    // Two answers, then three silences. After three departments in a row with no answer the job
    // ends with -5. That makes 2 + 3 = 5 reports, so nothing goes out after the third silence.
    bus.QueueFault(HFault::None, 2);
    bus.QueueFault(HFault::Silence, 3);
    const size_t before = bus.Reports().size();
    ASSERT_EQ(EcrReadAllDEPT(&dev, &RecordingHost::OnDeptRead), 1);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(EcrError(), -5);
    EXPECT_EQ(Host().Depts().size(), 2u);
    EXPECT_EQ(bus.Reports().size() - before, 5u);

    Host().Reset();
    // Every one of the 39 exchanges is short, so nothing is handed over and the job ends with 9999
    // instead of 0.
    bus.QueueFault(HFault::ShortReport, 39);
    ASSERT_EQ(EcrReadAllDEPT(&dev, &RecordingHost::OnDeptRead), 1);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(EcrError(), 9999);
    EXPECT_TRUE(Host().Depts().empty());
}

// An answer that comes after the wait for it gave up stays with the
// controller; it is dropped before the next request goes out, so the host
// sees what the scale says to the next item (here a refusal).
TEST_F(MedesaUsbExports, LateReportIsDroppedBeforeTheNextRequest) {
    EcrDeviceRecord dev = orv::test::DeviceRecord(106, 1, 9600);
    dev.word7 = 1;
    EcrDeptRecord depts[2] = {orv::test::HostDeptRecord({.number = 4, .name = "Owoce"}),
                              orv::test::HostDeptRecord({.number = 5, .name = "Warzywa"})};
    EcrItemRecord items[2] = {
        orv::test::HostItemRecord({.number = 12, .name = "Woda", .code = "5900000000012", .price = 1.99, .vat = 2, .dept = 2}),
        orv::test::HostItemRecord({.number = 13, .name = "Sok", .code = "5900000000013", .price = 3.49, .vat = 2, .dept = 2}),
    };
    for (auto& it : items) it.word152 = 30;
    // lateAt counts the good exchanges before the late answer, and refusedAt counts the good ones
    // between it and the refusal. A goods block needs more exchanges per record, so its numbers
    // are 3 and 8, where the department case uses 0 and 0.
    const struct {
        const char* what;
        int lateAt;     // the exchange of the first record answered late
        int refusedAt;  // the exchange of the second record refused
        std::function<int()> run;
    } cases[] = {
        {"department", 0, 0, [&] { return EcrPgmDEPT(&dev, depts, 2, &RecordingHost::OnDeptProgram); }},
        {"goods block", 3, 8, [&] { return EcrPgmPLU(&dev, items, 2, &RecordingHost::OnItemProgram); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host().Reset();
        bus.QueueFault(HFault::None, c.lateAt);
        bus.QueueFault(HFault::Late);
        bus.QueueFault(HFault::None, c.refusedAt);
        bus.QueueFault(HFault::Refuse);
        ASSERT_EQ(c.run(), 1);
        ASSERT_TRUE(WaitDone());
        // The first record is confirmed with -5 because its answer came late. The second is
        // confirmed with the refusal's 9999, so the late answer was not taken as its reply.
        EXPECT_EQ(EcrError(), 9999);
        const auto confirmed = Host().Confirmations();
        ASSERT_EQ(confirmed.size(), 2u);
        EXPECT_EQ(confirmed[0].code, -5);
        EXPECT_EQ(confirmed[1].code, 9999);

        // A clean rerun confirms nothing, so no report from the earlier run is left waiting on the
        // controller.
        Host().Reset();
        ASSERT_EQ(c.run(), 1);
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
        EXPECT_TRUE(Host().Confirmations().empty());
    }
}

// A controller pulled out: every exchange gives -6 until it is opened
// again, so three items in a row without an answer end the job; the items
// not reached are confirmed with -6 and nothing more goes out.
TEST_F(MedesaUsbExports, UnpluggedBusGivesMinus6UntilOpenedAgain) {
    EcrDeviceRecord dev = orv::test::DeviceRecord(106, 1, 9600);
    dev.word7 = 1;
    std::vector<EcrItemRecord> items;
    for (uint32_t n = 1; n <= 5; ++n) {
        items.push_back(orv::test::HostItemRecord({.number = n, .name = "Woda", .code = "5900000000012", .price = 1.99, .vat = 2, .dept = 2}));
        items.back().word152 = 30;
    }
    // One unplug is enough: after it every exchange gives -6.
    bus.QueueFault(HFault::Unplug);
    ASSERT_EQ(EcrPgmPLU(&dev, items.data(), 5, &RecordingHost::OnItemProgram), 1);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(EcrError(), -6);
    const auto confirmed = Host().Confirmations();
    ASSERT_EQ(confirmed.size(), 5u);
    for (size_t i = 0; i < confirmed.size(); ++i) {
        EXPECT_EQ(confirmed[i].number, i + 1);
        EXPECT_EQ(confirmed[i].code, -6);
        EXPECT_FALSE(confirmed[i].text.empty());
    }
    // Only one report went out in all. The later exchanges failed with -6 without writing
    // anything.
    EXPECT_EQ(bus.Reports().size(), 1u);

    // A read of the same items ends at the first: event 6 with -6, the
    // same end.
    Host().Reset();
    // The read stops after its first item with a single event 6 carrying -6, and one more report
    // brings the total to two.
    bus.QueueFault(HFault::Unplug);
    ASSERT_EQ(EcrReadPLU(&dev, items.data(), 5, &RecordingHost::OnItemRead), 1);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(EcrError(), -6);
    int sixes = 0;
    for (const auto& e : Host().Events()) {
        if (e.code != ECR_EVENT_DEVICE_ERROR) continue;
        ++sixes;
        EXPECT_EQ(e.value, -6);
    }
    EXPECT_EQ(sixes, 1);
    EXPECT_EQ(bus.Reports().size(), 2u);

    // Opened again by the next job: the scale answers.
    Host().Reset();
    // A new job opens the controller again, so the VAT read succeeds.
    ASSERT_EQ(EcrReadVAT(&dev, &RecordingHost::OnVat), 1);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
}

TEST_F(MedesaUsbExports, NoControllerRefusesTheJob) {
    // Made after the fixture's bus, so the open finds no controller at all.
    FakeHidBus empty;   // installed last: no devices
    EcrDeviceRecord dev = orv::test::DeviceRecord(106, 1, 9600);
    EXPECT_EQ(EcrReadVAT(&dev, &RecordingHost::OnVat), 0);
    // The result is ignored, because the job was refused and only the end state is checked.
    WaitDone();
    // The export refuses with 0 and leaves -2 together with the open-failure text.
    EXPECT_EQ(EcrError(), -2);
    EXPECT_STREQ(EcrErrMsg(), "US-BUS CONTROLLER - ERROR ON OPEN");
}

}  // namespace
