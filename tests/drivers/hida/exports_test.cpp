// The Hida registers (type 23) through the exports, as a host drives them:
// every job, the refusals before traffic, the item loops (event 6, a break),
// and a register that stops answering.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/cr280/cr280_fixture.h"
#include "drivers/hida/chi_ecr.h"
#include "fakes/silent_device.h"
#include "job/job_block.h"
#include "orvanta/ecr.h"
#include "util/cp1250.h"

namespace orv::test {
namespace {

// Builds a host item record from the plain fields. The number defaults to 0, so a call without it
// gives the item no PLU number of its own.
EcrItemRecord Item(const char* code, const char* name, double price, uint32_t vat, uint32_t dept,
                   uint32_t number = 0) {
    return HostItemRecord({.number = number, .name = name, .code = code, .price = price, .vat = vat, .dept = dept});
}

// The optional second value goes into word100. The department job checks it again on the register
// as the two-digit field "07" and on the way back as word100.
EcrDeptRecord Dept(uint32_t number, const char* name, double price, uint32_t second = 0) {
    return HostDeptRecord({.number = number, .name = name, .price = price, .word100 = second});
}

// Adds nothing to Cr280ExportsTest. StartDevice, Run, Host, m_spy and m_serial all come from that
// fixture.
class HidaExports : public Cr280ExportsTest {};

TEST_F(HidaExports, Type23ServesEveryJob) {
    Cr280Emulator& emu = StartDevice(Cr280Emulator::Mode::Hida);
    const EcrDeviceRecord dev = DeviceRecord(23, kCrPort, 19200);
    // The third item has a 14-digit code and the fourth has VAT group 9. Both are refused before
    // any traffic, so only the first two reach the register, which is why four frames are expected
    // below.
    EcrItemRecord items[4] = {Item("123", PL("Śliwki"), 12.345, 2, 255), Item("5901234123457", "Chleb", 0.29, 0, 3),
                              Item("12345678901234", "Za dlugi", 1.0, 1, 1), Item("7", "Ser", 5.0, 9, 1)};
    items[0].word148 = 1;
    items[0].linked_plu = 7;
    Run(EcrPgmPLU(&dev, items, 4, &RecordingHost::OnItemProgram));
    // The job's error is 103, the last item's refusal, even though an earlier item failed with
    // 999.
    EXPECT_EQ(EcrError(), 103) << Utf8(EcrErrMsg());
    auto conf = Host().Confirmations();
    // One confirmation per refused item, in the order the items were given.
    ASSERT_EQ(conf.size(), 2u);
    EXPECT_EQ(conf[0].code, 999);
    EXPECT_STREQ(conf[0].item.code, "12345678901234");
    EXPECT_EQ(conf[1].code, 103);
    EXPECT_EQ(conf[1].text, PL("Błąd w stawce podatkowej towaru"));
    // Only the code refusal (999) shows as event 6 here. The VAT refusal appears only in its
    // confirmation and in the job's error.
    auto ev6 = Host().EventsWithCode(ECR_EVENT_DEVICE_ERROR);
    ASSERT_EQ(ev6.size(), 1u);
    EXPECT_EQ(ev6[0].value, 999);
    // Refused items sent nothing: two jobs of header and data.
    EXPECT_EQ(emu.FramesReceived(), 4);
    // The code is left-padded with zeros to 13 digits and department 255 is kept as hex "FF". The
    // price is cut, not rounded: 12.345 gives 1234, not 1235.
    EXPECT_EQ(emu.Item("0000000000123").dept, "FF");
    EXPECT_EQ(emu.Item("0000000000123").vatFlag, "0201");
    EXPECT_EQ(emu.Item("0000000000123").price, 1234u);
    EXPECT_EQ(emu.Item("0000000000123").linked, 7u);
    EXPECT_EQ(emu.Item("5901234123457").vatFlag, "0000");
    EXPECT_EQ(emu.Item("5901234123457").price, 29u);
    // 9600 baud whatever the record says.
    EXPECT_EQ(m_spy->Requested().back().baud, 9600);
    EXPECT_EQ(m_spy->Requested().back().parity, 'N');

    Host().Reset();
    Run(EcrReadAllPLU(&dev, &RecordingHost::OnItemRead));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
    auto got = Host().Items();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(got[0].code, "0000000000123");
    // Names come back padded with spaces to 12 characters.
    EXPECT_STREQ(got[0].name, PL("Śliwki      "));
    EXPECT_EQ(got[0].department, 255u);
    EXPECT_EQ(got[0].vat_group, 2u);
    EXPECT_EQ(got[0].word148, 1u);
    EXPECT_EQ(got[0].linked_plu, 7u);
    // The read-back price is 12.34 because the stored 1234 is in hundredths.
    EXPECT_DOUBLE_EQ(got[0].price, 12.34);
    EXPECT_EQ(got[0].unit, 1u);
    // An item programmed with VAT group 0 reads back with all bits set in vat_group.
    EXPECT_EQ(got[1].vat_group, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(got[1].price, 0.29);
    // A whole read raises one bulk event, and its last progress event carries the text "100 %".
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_BULK), 1);
    EXPECT_EQ(Host().EventsWithCode(ECR_EVENT_ITEM).back().text, "100 %");

    // Listed codes: one the register does not hold is reported and the
    // read goes on; the last item decides the job.
    Host().Reset();
    // "999" is not on the register. The read reports it and goes on, and the job ends with 0
    // because the last code, "123", is found.
    EcrItemRecord wanted[3] = {Item("5901234123457", "", 0, 0, 0), Item("999", "", 0, 0, 0), Item("123", "", 0, 0, 0)};
    Run(EcrReadPLU(&dev, wanted, 3, &RecordingHost::OnItemRead));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
    got = Host().Items();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(got[0].name, "Chleb       ");
    EXPECT_STREQ(got[1].code, "0000000000123");
    auto progress = Host().EventsWithCode(ECR_EVENT_ITEM);
    ASSERT_EQ(progress.size(), 3u);
    // Each listed code gets a progress event. The text carries the code as the host gave it,
    // unpadded.
    EXPECT_EQ(progress[1].text, "Kod kreskowy - 999");
    auto missing = Host().EventsWithCode(ECR_EVENT_DEVICE_ERROR);
    ASSERT_EQ(missing.size(), 1u);
    // A missing item gives event 6 with value 10 and the register's text, but no record.
    EXPECT_EQ(missing[0].value, 10);
    EXPECT_EQ(missing[0].text, "<Not found the PLU>");

    // Departments.
    Host().Reset();
    // Department 100 is out of range and is refused with 999. Being last, it also sets the job's
    // error. Department 4 is programmed.
    EcrDeptRecord depts[2] = {Dept(4, "OGOLNY", 15.0, 7), Dept(100, "ZA DUZY", 1.0)};
    depts[0].flags = 1;
    depts[0].vat_group = 5;   // not sent
    Run(EcrPgmDEPT(&dev, depts, 2, &RecordingHost::OnDeptProgram));
    EXPECT_EQ(EcrError(), 999);
    ASSERT_EQ(Host().Confirmations().size(), 1u);
    EXPECT_EQ(Host().Confirmations()[0].number, 100u);
    // Flags 1 is stored as "0001" and the second value 7 as "07".
    EXPECT_EQ(emu.Dept(4).vatFlag, "0001");
    EXPECT_EQ(emu.Dept(4).field, "07");

    Host().Reset();
    Run(EcrReadAllDEPT(&dev, &RecordingHost::OnDeptRead));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
    auto readDepts = Host().Depts();
    ASSERT_EQ(readDepts.size(), 1u);
    EXPECT_EQ(readDepts[0].number, 4u);
    EXPECT_STREQ(readDepts[0].name, "OGOLNY      ");
    // The VAT group was never sent, so it reads back with all bits set.
    EXPECT_EQ(readDepts[0].vat_group, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(readDepts[0].price, 15.0);
    EXPECT_EQ(readDepts[0].word100, 7u);
    EXPECT_EQ(readDepts[0].flags, 1u);

    // Sales, clearing, deleting.
    Cr280EmuItem sold = emu.Item("5901234123457");
    // The emulator holds sales in hundredths: 250 reads back as quantity 2.5 and 875 as value
    // 8.75.
    sold.quantity = 250;
    sold.value = 875;
    emu.SetItem("5901234123457", sold);
    Host().Reset();
    Run(EcrReadSale(&dev, &RecordingHost::OnSale));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
    auto sales = Host().Sales();
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_STREQ(sales[0].item.code, "5901234123457");
    // The sale callback's item carries only the code, with an empty name. The code is repeated in
    // the sale part.
    EXPECT_STREQ(sales[0].item.name, "");
    EXPECT_STREQ(sales[0].sale.code, "5901234123457");
    EXPECT_DOUBLE_EQ(sales[0].sale.quantity, 2.5);
    EXPECT_DOUBLE_EQ(sales[0].sale.value, 8.75);

    Host().Reset();
    Run(EcrClearSale(&dev, &RecordingHost::OnSale));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
    // Clearing sales sets the held item's value back to 0.
    EXPECT_EQ(emu.Item("5901234123457").value, 0u);

    Host().Reset();
    // A count of 1 deletes only the first item, "123". It draws no confirmation, and the last
    // record the register took starts "01U2".
    Run(EcrDelPLU(&dev, items, 1, &RecordingHost::OnItemProgram));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
    EXPECT_TRUE(Host().Confirmations().empty());
    EXPECT_FALSE(emu.HasItem("0000000000123"));
    EXPECT_EQ(emu.Records()[emu.Records().size() - 1].substr(0, 4), "01U2");
}

// Reading listed goods: every item the register does not hold gives event 6
// with its code and text and no record; the job ends as its last item did.
TEST_F(HidaExports, ListedGoodsTheRegisterDoesNotHoldAreReported) {
    // error is the job's result, read is the number of records handed to the host, and missing is
    // the number of event 6 reports.
    struct Case {
        const char* name;
        std::vector<const char*> codes;
        int error;
        size_t read;
        size_t missing;
    } cases[] = {
        {"only item missing", {"999"}, 10, 0, 1},
        {"last item missing", {"123", "999"}, 10, 1, 1},
        {"middle items missing", {"123", "998", "999", "123"}, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cr280Emulator& emu = StartDevice(Cr280Emulator::Mode::Hida);
        Cr280EmuItem held;
        held.name = "Chleb       ";
        // Every case starts with only "0000000000123" on a fresh register.
        held.vatFlag = "0100";
        emu.SetItem("0000000000123", held);
        const EcrDeviceRecord dev = DeviceRecord(23, kCrPort, 9600);
        std::vector<EcrItemRecord> items;
        for (const char* code : c.codes) items.push_back(Item(code, "", 0, 0, 0));
        Run(EcrReadPLU(&dev, items.data(), static_cast<int>(items.size()), &RecordingHost::OnItemRead));
        EXPECT_EQ(EcrError(), c.error) << Utf8(EcrErrMsg());
        // The error text is empty when the job ends with 0, even if earlier items were missing.
        EXPECT_EQ(std::string(EcrErrMsg()), c.error == 10 ? "<Not found the PLU>" : "");
        EXPECT_EQ(Host().Items().size(), c.read);
        // Every listed code gets one progress event, held or not.
        EXPECT_EQ(Host().EventsWithCode(ECR_EVENT_ITEM).size(), c.codes.size());
        auto ev6 = Host().EventsWithCode(ECR_EVENT_DEVICE_ERROR);
        EXPECT_EQ(ev6.size(), c.missing);
        for (const HostEvent& e : ev6) {
            EXPECT_EQ(e.value, 10);
            EXPECT_EQ(e.text, "<Not found the PLU>");
        }
        // The next case starts with a device of its own.
        TearDown();
        SetUp();
    }
}

// Type 23 refuses VAT, status and unit reads with error 25 before any traffic. That is why the
// emulator has received nothing at the end, though the VAT job still raises its one bulk event.
TEST_F(HidaExports, Type23CannotReadVatRatesStatusOrUnits) {
    Cr280Emulator& emu = StartDevice(Cr280Emulator::Mode::Hida);
    const EcrDeviceRecord dev = DeviceRecord(23, kCrPort, 9600);
    Run(EcrReadVAT(&dev, &RecordingHost::OnVat));
    EXPECT_EQ(EcrError(), 25);
    EXPECT_EQ(std::string(EcrErrMsg()), PL("Rozkaz niedostępny w tej wersji programu kasy"));
    EXPECT_TRUE(Host().VatCalls().empty());
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_BULK), 1);
    Host().Reset();
    Run(EcrReadStatus(&dev, &RecordingHost::OnStatus));
    EXPECT_EQ(EcrError(), 25);
    Host().Reset();
    Run(EcrReadAllUnit(&dev, &RecordingHost::OnUnitRead));
    EXPECT_EQ(EcrError(), 25);
    EXPECT_EQ(emu.ReceivedCount(), 0u);
}

// The queued status 7 is the answer to the first item. That item is not stored and is confirmed
// with the register's text, while the second is stored.
TEST_F(HidaExports, TheRegistersStatusFailsTheItem) {
    Cr280Emulator& emu = StartDevice(Cr280Emulator::Mode::Hida);
    const EcrDeviceRecord dev = DeviceRecord(23, kCrPort, 9600);
    EcrItemRecord items[2] = {Item("1", "A", 1.0, 1, 1), Item("2", "B", 1.0, 1, 1)};
    emu.QueueStatus(7);
    Run(EcrPgmPLU(&dev, items, 2, &RecordingHost::OnItemProgram));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());   // the last item went through
    auto conf = Host().Confirmations();
    ASSERT_EQ(conf.size(), 1u);
    EXPECT_EQ(conf[0].code, 7);
    EXPECT_EQ(conf[0].text, "<All sorts of No. is limit over>");
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_DEVICE_ERROR), 1);
    EXPECT_TRUE(emu.HasItem("0000000000002"));
    EXPECT_FALSE(emu.HasItem("0000000000001"));
}

// Drives CHI_ECR directly rather than through the exports. The job block has to be prepared before
// Open, and the serial object is shared with the fixture.
TEST_F(HidaExports, ABreakEndsTheLoopWithoutAConfirmation) {
    Cr280Emulator& emu = StartDevice(Cr280Emulator::Mode::Hida);
    CHI_ECR logic;
    EcrDeviceRecord dev = DeviceRecord(23, kCrPort, 9600);
    PrepareJobBlock(5, dev);
    logic.SetSerial(m_serial.get());
    ASSERT_EQ(logic.Open(kCrPort, &dev), 1) << logic.GetErrorCode();
    EcrItemRecord items[3] = {Item("1", "A", 1.0, 1, 1), Item("2", "B", 1.0, 1, 1), Item("3", "C", 1.0, 1, 1)};
    // The hook captures the serial pointer, so it can break the link from inside the host's event
    // callback.
    CTelepathy* serial = m_serial.get();
    Host().SetEventHook([serial](const HostEvent& e) {
        // The break fires on item B's progress event, before B sends anything. Only item A's
        // traffic reaches the register.
        if (e.code == ECR_EVENT_ITEM && e.text == "Nazwa - B") serial->Break();
    });
    // A break makes PgmPLU return 0 with error -7 and no confirmation for the broken item.
    EXPECT_EQ(logic.PgmPLU(kCrPort, items, 3, nullptr, 0), 0);
    EXPECT_EQ(logic.GetErrorCode(), -7);
    EXPECT_TRUE(Host().Confirmations().empty());
    // The short pause lets the emulator take in whatever was already on the line before it is
    // counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(emu.FramesReceived(), 2);   // the first item's header and data
    EXPECT_EQ(emu.EnqsReceived(), 1);
    logic.Close(kCrPort);
}

TEST_F(HidaExports, ARegisterThatStopsAnsweringIsGivenUp) {
    Cr280Emulator& emu = StartDevice(Cr280Emulator::Mode::Hida);
    const EcrDeviceRecord dev = DeviceRecord(23, kCrPort, 9600);
    std::vector<EcrItemRecord> items;
    // All items share code "1" but carry the numbers 1 to kSilentJobItems.
    for (uint32_t i = 1; i <= kSilentJobItems; ++i) items.push_back(Item("1", "Towar", 2.5, 1, 1, i));
    size_t before = 0;
    // As item 4 starts, the bytes received so far are noted and the emulator goes silent. Only
    // what follows is compared below.
    AtItem(4, [&] {
        before = emu.ReceivedCount();
        emu.SetSilent(true);
    });
    Run(EcrPgmPLU(&dev, items.data(), kSilentJobItems, &RecordingHost::OnItemProgram));
    ExpectGoneFrom(4, -5, ConfirmedItems());
    // Items 4-6 each tried the link seven times and gave it up; nothing after.
    Bytes link(7, 0x05);
    link.push_back(0x04);
    Bytes expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), link.begin(), link.end());
    // Waits up to 2000 for all 24 bytes, then checks that nothing beyond them was sent.
    EXPECT_TRUE(emu.WaitForCount(before + expected.size(), 2000));
    const Bytes all = emu.Received();
    EXPECT_EQ(Hex(Bytes(all.begin() + static_cast<long>(before), all.end())), Hex(expected));
}

// A job broken off while the register's answer is held up (a busy
// register: its answer and all that follows leave late, in order), then at
// once a read of every PLU: it gets the register's own records.
struct LateAnswerCase {
    const char* name;
    // If true, the broken job programs one fresh item; if false, it reads all items.
    bool program;      // the broken job programs an item, else it reads all
    size_t at;         // the register's send that is held
    // How long the held send is delayed.
    int lateMs;
    // How long after the job starts the break is called.
    int breakMs;
};

class HidaLateAnswer : public Cr280ExportsTest, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(HidaLateAnswer, TheNextJobReadsTheRegistersRecords) {
    const LateAnswerCase& c = GetParam();
    // Real time, since the lateness and the break delay are given in milliseconds and must keep
    // their order.
    orv::platform::SetTimeScale(1.0);
    Cr280Emulator& emu = StartDevice(Cr280Emulator::Mode::Hida);
    emu.SetLineSpeed(9600);
    const EcrDeviceRecord dev = DeviceRecord(23, kCrPort, 9600);
    EcrItemRecord held[2] = {Item("11", "Jeden", 1.0, 1, 1), Item("22", "Dwa", 2.0, 1, 1)};
    // The two items programmed here are what the final read must return.
    Run(EcrPgmPLU(&dev, held, 2, &RecordingHost::OnItemProgram));
    ASSERT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());

    EcrItemRecord fresh = Item("33", "Trzy", 3.0, 1, 1);
    // Holds back the register's send number c.at by lateMs. That send and all after it go out
    // late, in order.
    emu.ArmLineFault(c.at, EmulatorBase::Fault::Late, c.lateMs);
    Host().Reset();
    // The export only starts the job and returns 1. The break and WaitEcrDone below wait for its
    // end.
    ASSERT_EQ(c.program ? EcrPgmPLU(&dev, &fresh, 1, &RecordingHost::OnItemProgram)
                        : EcrReadAllPLU(&dev, &RecordingHost::OnItemRead),
              1);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.breakMs));
    EcrBreakJob();
    ASSERT_TRUE(WaitEcrDone(30000));
    EXPECT_EQ(EcrError(), -7);

    Host().Reset();
    Run(EcrReadAllPLU(&dev, &RecordingHost::OnItemRead));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
    std::vector<std::string> codes;
    for (const EcrItemRecord& it : Host().Items()) codes.emplace_back(it.code);
    std::vector<std::string> want = {"0000000000011", "0000000000022"};
    // In the program cases, item 33 may have been stored before the break. It is expected only if
    // the register holds it, and it comes last by its code.
    if (c.program && emu.HasItem("0000000000033")) want.emplace_back("0000000000033");
    EXPECT_EQ(codes, want);
}

// Sends of a job: 0 the ACK of the link's ENQ, 1 the ACK of the header; a
// read's 2 is the register's ENQ opening its turn; a write's 2 the ACK of
// its data, 3 the register's EOT.
INSTANTIATE_TEST_SUITE_P(Hida, HidaLateAnswer,
                         ::testing::Values(LateAnswerCase{"ReadAllTurnOpenedLate", false, 2, 900, 150},
                                           LateAnswerCase{"ReadAllHeaderAckedLate", false, 1, 900, 150},
                                           LateAnswerCase{"ProgramDataAckedLate", true, 2, 2500, 700},
                                           LateAnswerCase{"ProgramEotLate", true, 3, 2500, 700}),
                         [](const ::testing::TestParamInfo<LateAnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::test
