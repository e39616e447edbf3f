// The Sharp 227 command link and its driver against the 227 emulator:
// frame bytes, records, handshakes, repeated and spoilt reply blocks, the
// 9600 8O1 line, and jobs through the exports.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "comm/telepathy.h"
#include "drivers/sharp/csharp227.h"
#include "fakes/line_settings_spy.h"
#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"
#include "sharp_fixture.h"
#include "sim/sharp/sharp227_emulator.h"
#include "util/cp1250.h"

namespace orv::test {
namespace {

// Runs the CSharp227 driver against a Sharp227Emulator on kSharpPort and checks several things:
// the bytes of each frame kind, the goods and department records with their refusal codes, batches
// that are written, read back and deleted, how spoilt, noisy or repeated reply blocks are NAKed or
// acknowledged, and retries on NAKed frames or silence. The fixture shortens every platform wait,
// starts the emulator and lends the link a CTelepathy whose progress events go to the process-wide
// RecordingHost. Teardown closes the link before the emulator and serial object go and restores
// real time. Sharp227Exports runs the same emulator through the Ecr* exports as a type 74 device.
class Sharp227Test : public ::testing::Test {
protected:
    void SetUp() override {
        // Timeouts in the driver pass fifty times faster, so the tests that wait for silence or
        // for retries stay short.
        orv::platform::SetTimeScale(0.02);
        // The recorder is one object for the whole process, so the events and the hook left by an
        // earlier test are dropped here.
        Host().Reset();
        m_spy = std::make_unique<LineSettingsSpy>();
        m_emu = std::make_unique<Sharp227Emulator>(kSharpPort);
        m_emu->Start();
        m_serial = std::make_unique<CTelepathy>();
        // Progress events from the serial layer are recorded, which is how the goods test counts
        // the event 5 notices.
        m_serial->SetCallback(&RecordingHost::OnProgress);
        // The link only borrows the pointer; m_serial keeps ownership and must outlive every use
        // the link makes of it.
        m_link.SetSerial(m_serial.get());
    }
    void TearDown() override {
        // The link is closed first because it still holds the raw serial pointer that is released
        // two lines below.
        m_link.Close();
        m_emu->Stop();
        m_serial.reset();
        m_emu.reset();
        m_spy.reset();
        // Restores normal time so that a later test using another fixture does not inherit the
        // fast clock.
        orv::platform::SetTimeScale(1.0);
        Host().Reset();
    }
    // A failed ASSERT here returns only from this helper, not from the test; the driver's m_nError
    // is printed with the failure.
    void Open(int baud = 9600) { ASSERT_EQ(m_link.Open(kSharpPort, baud), 1) << m_link.m_nError; }

    std::unique_ptr<LineSettingsSpy> m_spy;
    std::unique_ptr<Sharp227Emulator> m_emu;
    std::unique_ptr<CTelepathy> m_serial;
    CSharp227 m_link;
};

TEST_F(Sharp227Test, FramesAndTheLine) {
    // The driver is asked for 19200, but the spy's last request must still be 9600, 8 data bits,
    // odd parity: the driver keeps its fixed line whatever baud it is given.
    Open(19200);
    const auto requested = m_spy->Requested();
    ASSERT_FALSE(requested.empty());
    EXPECT_EQ(requested.back().baud, 9600);
    EXPECT_EQ(requested.back().dataBits, 8);
    EXPECT_EQ(requested.back().parity, 'O');

    EXPECT_EQ(Hex(CSharp227::CommandFrame('P').bytes()), "02 50 41 45 03");
    // A data frame is the payload, then two characters that depend on it, then CR. An end frame
    // carries the same two characters followed by 0x1A, and an empty payload gives "00".
    EXPECT_EQ(Text(CSharp227::DataFrame(CChrArr("abc"))), "abcDA\r");
    EXPECT_EQ(Text(CSharp227::EndFrame(CChrArr("abc"))), "DA\x1A");
    EXPECT_EQ(Text(CSharp227::EndFrame(CChrArr())), "00\x1A");

    ASSERT_EQ(m_link.ClearSales(), 1) << m_link.m_nError;
    // Clearing sales puts exactly the one 'P' command frame on the line and nothing more.
    EXPECT_EQ(Hex(m_emu->Received()), "02 50 41 45 03");
}

TEST_F(Sharp227Test, GoodsAndDepartmentRecords) {
    CChrArr out;
    ASSERT_EQ(m_link.BuildPLURecord(Row(123, "", "MLEKO", 5, 12.34), 0, out), 1);
    // Fields: a 14-digit number, then the price in hundredths padded to 8 digits (12.34 gives
    // 00001234), the name padded to 16, the department quoted as 2 digits, and a quoted 0. That is
    // 14+1+8+1+16+1+4+1+3 = 49 bytes.
    EXPECT_EQ(Text(out), "00000000000123,00001234,MLEKO           ,\"05\",\"0\"");
    EXPECT_EQ(out.GetLength(), 49);
    ASSERT_EQ(m_link.BuildPLURecord(Row(123, "", "MLEKO", 5, 12.34), 1, out), 1);
    // With 1 as the second argument the price and department become zeros and the name field holds
    // the number between dashes, still 16 characters.
    EXPECT_EQ(Text(out), "00000000000123,00000000,-00000000000123-,\"00\",\"0\"");
    ASSERT_EQ(m_link.BuildPLURecord(Row(0, " 1234567 ", "X", 1, 1), 0, out), 1);
    // With number 0 the code is used: the blanks are trimmed, it is zero-padded to 13 digits and
    // prefixed with 1.
    EXPECT_EQ(Text(out).substr(0, 14), "10000001234567");

    struct Case {
        SharpPluRow row;
        int error;
    };
    // Code 9999 refuses departments 0 and 100 and prices below zero or too large for the 8 digits
    // (1000000.00 would need 9). Code 108 refuses number 0 with an empty code or a code holding a
    // control byte.
    const Case refused[] = {{Row(1, "", "A", 0, 1), 9999}, {Row(1, "", "A", 100, 1), 9999},
                            {Row(1, "", "A", 1, 1000000.0), 9999}, {Row(1, "", "A", 1, -1), 9999},
                            {Row(0, "", "A", 1, 1), 108}, {Row(0, "12\r4", "A", 1, 1), 108}};
    for (const Case& c : refused) {
        // Cleared on each pass so that every case proves its own error code, not one left by the
        // case before.
        m_link.m_nError = 0;
        EXPECT_EQ(m_link.BuildPLURecord(c.row, 0, out), 0);
        EXPECT_EQ(m_link.m_nError, c.error);
    }
    // Control bytes in a name go out as blanks.
    ASSERT_EQ(m_link.BuildPLURecord(Row(1, "", "A\rB", 1, 1), 0, out), 1);
    // Offset 24 skips the number field, the price field and their two commas (14+1+8+1), landing
    // on the name.
    EXPECT_EQ(Text(out).substr(24, 3), "A B");

    SharpDeptRow d;
    d.number = 7;
    d.amount = 12.5;
    std::strcpy(d.name, "Napoje");
    d.word3 = 1;
    d.word5 = 4;
    d.word1 = 23;
    ASSERT_EQ(m_link.BuildDeptRecord(d, out), 1);
    // The quoted 104 is built from word3 = 1 and word5 = 4, and the quoted 23 from word1. The
    // length is 2+1+8+1+16+1+5+1+4 = 39.
    EXPECT_EQ(Text(out), "07,00001250,Napoje          ,\"104\",\"23\"");
    EXPECT_EQ(out.GetLength(), 39);
    SharpDeptRow back;
    // Parsing reverses building: each field comes back, and the padded name returns without its
    // trailing blanks.
    ASSERT_EQ(m_link.ParseDeptRecord(out, back), 1);
    EXPECT_EQ(back.number, 7u);
    EXPECT_DOUBLE_EQ(back.amount, 12.5);
    EXPECT_STREQ(back.name, "Napoje");
    EXPECT_EQ(back.word3, 1u);
    EXPECT_EQ(back.word5, 4u);
    EXPECT_EQ(back.word1, 23u);
    d.number = 0;
    EXPECT_EQ(m_link.BuildDeptRecord(d, out), 0);
    EXPECT_EQ(m_link.m_nError, 110);
}

TEST_F(Sharp227Test, WritesAndReadsBackGoodsWithACommaInAName) {
    Open();
    SharpPluRow rows[3] = {Row(1, "", "Ser, zolty", 2, 9.99), Row(0, "5901234123457", PL("Mąka"), 3, 3.2),
                           Row(3, "", "Woda", 1, 1.5)};
    ASSERT_EQ(m_link.SendPLUs(rows, 3), 1) << m_link.m_nError;
    // The whole batch of three rows goes out under a single Q command.
    EXPECT_EQ(m_emu->Commands(), "Q");
    EXPECT_EQ(m_emu->Goods().size(), 3u);
    std::vector<SharpPluRow> got;
    ASSERT_EQ(m_link.ReadAllPLUs([&](const SharpPluRow& r) { got.push_back(r); }), 1) << m_link.m_nError;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].number, 1u);
    EXPECT_STREQ(got[0].name, "Ser, zolty");
    EXPECT_EQ(got[0].dept, 2u);
    EXPECT_DOUBLE_EQ(got[0].price, 9.99);
    EXPECT_STREQ(got[2].code, "5901234123457");
    EXPECT_STREQ(got[2].name, PL("Mąka"));
    // One event 5 is recorded for each of the three records read.
    EXPECT_EQ(Host().CountEvents(5), 3);

    // Delete one.
    ASSERT_EQ(m_link.DeletePLUs(&rows[2], 1), 1) << m_link.m_nError;
    EXPECT_EQ(m_emu->Goods().size(), 2u);
}

TEST_F(Sharp227Test, ARefusedRowStopsTheBatchBeforeTheCommand) {
    Open();
    SharpPluRow rows[4] = {Row(1, "", "A", 1, 1), Row(2, "", "B", 1, 1), Row(3, "", "C", 1, 1), Row(4, "", "D", 0, 1)};
    // The bad department of the fourth row fails the whole batch with 9999. Because the emulator
    // received nothing, every row is checked before the command is sent.
    EXPECT_EQ(m_link.SendPLUs(rows, 4), 0);
    EXPECT_EQ(m_link.m_nError, 9999);
    EXPECT_EQ(m_emu->ReceivedCount(), 0u);
    // An empty batch is refused as well, with some nonzero error.
    EXPECT_EQ(m_link.SendPLUs(rows, 0), 0);
    EXPECT_NE(m_link.m_nError, 0);
}

TEST_F(Sharp227Test, ReplyBlocksSpoiltOrRepeated) {
    Open();
    m_emu->SetGoods({{"00000000000001", "00000000000001,00000100,A               ,\"01\",\"0\""},
                     {"00000000000002", "00000000000002,00000200,B               ,\"01\",\"0\""}});
    struct Case {
        Sharp227Emulator::BlockFault fault;
        int copies;
        int result;
        int rows;
        int naks;
    };
    // Three bad-checksum copies fail the read after two NAKs, with no rows handed over. A single
    // bad or noisy copy costs one NAK and both rows still arrive. A repeated block is not handed
    // over twice and is not NAKed.
    const Case cases[] = {{Sharp227Emulator::BlockFault::BadChecksum, 3, 0, 0, 2},
                          {Sharp227Emulator::BlockFault::BadChecksum, 1, 1, 2, 1},
                          {Sharp227Emulator::BlockFault::Repeat, 1, 1, 2, 0},
                          {Sharp227Emulator::BlockFault::Noise, 1, 1, 2, 1}};
    for (const Case& c : cases) {
        // fault*10 + copies gives each case its own trace number, for example 11 and 13 for the
        // two checksum cases.
        SCOPED_TRACE(static_cast<int>(c.fault) * 10 + c.copies);
        // Gives the emulator time to finish answering the previous case, so its bytes are not
        // counted in this case's log after ClearLog.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));   // the last answers of the case before
        m_emu->ClearLog();
        m_emu->SpoilReplyBlock(1, c.fault, c.copies);
        int rows = 0;
        EXPECT_EQ(m_link.ReadAllPLUs([&](const SharpPluRow&) { ++rows; }), c.result);
        EXPECT_EQ(rows, c.rows);
        if (c.fault == Sharp227Emulator::BlockFault::Repeat) {
            // Both copies, B and the end block are acknowledged.
            EXPECT_TRUE(m_emu->WaitUntil([](const Bytes& b) { return CountByte(b, 0x06) >= 4; }, 2000));
            // The extra wait lets any fifth ACK arrive, so the check below proves exactly four.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(CountByte(m_emu->Received(), 0x06), 4);
        }
        EXPECT_EQ(CountByte(m_emu->Received(), 0x15), c.naks);
        // 9999 is expected only for the case that fails; the error is 0 after every read that
        // succeeds.
        EXPECT_EQ(m_link.m_nError, c.result == 0 ? 9999 : 0);
    }
}

// Each record read is announced by event 5 before the host gets it.
TEST_F(Sharp227Test, EachRecordReadIsAnnouncedBeforeItIsHandedOver) {
    Open();
    m_emu->SetGoods({{"00000000000001", "00000000000001,00000100,A               ,\"01\",\"0\""},
                     {"00000000000002", "00000000000002,00000200,B               ,\"01\",\"0\""}});
    m_emu->SetDepartments({{"01", "01,00000000,Pieczywo        ,\"000\",\"00\""},
                           {"02", "02,00000000,Nabial          ,\"000\",\"00\""}});
    m_emu->SetSales({"00000000000001,00000350,2.000", "00000000000002,00000100,1.000"});
    struct Case {
        const char* read;
        std::function<int(int& handed)> run;
    };
    const Case cases[] = {
        {"goods", [&](int& n) { return m_link.ReadAllPLUs([&](const SharpPluRow&) { ++n; }); }},
        {"departments", [&](int& n) { return m_link.ReadDepartments([&](const SharpDeptRow&) { ++n; }); }},
        {"sales", [&](int& n) { return m_link.ReadSales([&](const SharpSaleRow&) { ++n; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        // Clears the events and any hook of the previous case before this case installs its own.
        Host().Reset();
        int handed = 0;
        // handed is the number of records handed over; each event 5 notes the value it has at that
        // moment.
        std::vector<int> handedAtEvent;   // records handed over when each event 5 came
        Host().SetEventHook([&](const HostEvent& e) {
            if (e.code == 5) handedAtEvent.push_back(handed);
        });
        EXPECT_EQ(c.run(handed), 1) << m_link.m_nError;
        // Removed before the loop body ends, because the hook holds references to handed and
        // handedAtEvent, which die with this iteration.
        Host().SetEventHook({});
        EXPECT_EQ(handed, 2);
        // {0, 1} means each event 5 arrived before its own record was handed over, not after it.
        EXPECT_EQ(handedAtEvent, (std::vector<int>{0, 1}));
    }
}

TEST_F(Sharp227Test, NaksOnAFrameAndSilence) {
    Open();
    m_emu->NakHostFrames(2);
    ASSERT_EQ(m_link.ClearSales(), 1) << m_link.m_nError;
    // Two NAKs lead to a third send of the same frame, and the third one is accepted.
    EXPECT_EQ(Hex(m_emu->Received()), "02 50 41 45 03 02 50 41 45 03 02 50 41 45 03");
    m_emu->NakHostFrames(3);
    // Three NAKs exhaust the retries and the command fails with 9999.
    EXPECT_EQ(m_link.ClearSales(), 0);
    EXPECT_EQ(m_link.m_nError, 9999);
    m_emu->SetSilent(true);
    EXPECT_EQ(m_link.ClearSales(), 0);
    // A register that never answers gives -5, the same value NoAnswerCode reports.
    EXPECT_EQ(m_link.m_nError, -5);
    EXPECT_EQ(m_link.NoAnswerCode(), -5);
}

class Sharp227Exports : public Sharp227Test {
protected:
    void SetUp() override {
        Sharp227Test::SetUp();
        // The exports need the library created before any job can start.
        ASSERT_EQ(EcrCreate(nullptr), 1);
        m_dev = DeviceRecord(74, kSharpPort, 9600);
    }
    EcrDeviceRecord m_dev{};
};

TEST_F(Sharp227Exports, Type74ProgramsReadsAndRefusesWhatItCannotDo) {
    EcrItemRecord items[4] = {HostItemRecord({.number = 1, .name = "Chleb", .price = 3.5, .dept = 1}),
                              HostItemRecord({.number = 0, .name = "Pusty", .price = 1, .dept = 1}),
                              HostItemRecord({.number = 0, .name = "Kod", .code = "12345678", .price = 2, .dept = 2}),
                              HostItemRecord({.number = 9, .name = "Pominięty", .price = 2, .dept = 2})};
    // attr4 set to 1 keeps the item off the line and out of the confirmations.
    items[3].attr4 = 1;   // left out: no transfer, no confirmation
    // A return of 1 only means the job started; its outcome is read from EcrError once WaitEcrDone
    // sees it end.
    ASSERT_EQ(EcrPgmPLU(&m_dev, items, 4, &RecordingHost::OnItemProgram), 1);
    ASSERT_TRUE(WaitEcrDone(60000));
    EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
    auto conf = Host().Confirmations();
    ASSERT_EQ(conf.size(), 1u);
    // The only confirmation is 105, for the second item (number 0 and no code). The third item is
    // accepted on its code, so two goods are stored.
    EXPECT_EQ(conf[0].code, 105);
    EXPECT_EQ(m_emu->Goods().size(), 2u);

    Host().Reset();
    ASSERT_EQ(EcrReadAllPLU(&m_dev, &RecordingHost::OnItemRead), 1);
    ASSERT_TRUE(WaitEcrDone(60000));
    EXPECT_EQ(EcrError(), 0);
    ASSERT_EQ(Host().Items().size(), 2u);
    EXPECT_EQ(Host().Items()[0].number, 1u);
    // A code of 8 digits comes back zero-padded to 13.
    EXPECT_STREQ(Host().Items()[1].code, "0000012345678");

    EcrDeptRecord depts[2]{};
    depts[0].number = 1;
    std::strcpy(depts[0].name, "Pieczywo");
    depts[1].number = 0;
    Host().Reset();
    ASSERT_EQ(EcrPgmDEPT(&m_dev, depts, 2, &RecordingHost::OnDeptProgram), 1);
    ASSERT_TRUE(WaitEcrDone(60000));
    conf = Host().Confirmations();
    ASSERT_EQ(conf.size(), 1u);
    // The department with number 0 is refused with 110 and its text, and only department 1 is
    // stored.
    EXPECT_EQ(conf[0].code, 110);
    EXPECT_EQ(conf[0].text, PL("Błędny numer działu"));
    EXPECT_EQ(m_emu->Departments().size(), 1u);

    m_emu->SetSales({"00000000000001,00000350,2.000"});
    Host().Reset();
    ASSERT_EQ(EcrReadSale(&m_dev, &RecordingHost::OnSale), 1);
    ASSERT_TRUE(WaitEcrDone(60000));
    EXPECT_EQ(EcrError(), 0);
    ASSERT_EQ(Host().Sales().size(), 1u);
    EXPECT_EQ(Host().Sales()[0].sale.plu, 1u);
    EXPECT_DOUBLE_EQ(Host().Sales()[0].sale.quantity, 2.0);
    // The sale field 00000350 is read in hundredths, giving 3.5.
    EXPECT_DOUBLE_EQ(Host().Sales()[0].sale.value, 3.5);

    Host().Reset();
    ASSERT_EQ(EcrReadVAT(&m_dev, &RecordingHost::OnVat), 1);
    ASSERT_TRUE(WaitEcrDone(60000));
    // A VAT read on this type ends with 9999, and a single-item read with 25.
    EXPECT_EQ(EcrError(), 9999);
    Host().Reset();
    ASSERT_EQ(EcrReadPLU(&m_dev, items, 1, &RecordingHost::OnItemRead), 1);
    ASSERT_TRUE(WaitEcrDone(60000));
    EXPECT_EQ(EcrError(), 25);
}

// A register answers what it was asked even after the host has stopped
// waiting. Whatever comes late, or does not fit the step it comes in, the
// next job, started at once, meets the register's true records.
TEST_F(Sharp227Exports, AfterAFaultOrABreakTheNextJobReadsTheTrueRecords) {
    orv::platform::SetTimeScale(0.1);   // 5 s last 500 ms: room for an answer 3 s late
    using Kind = EmulatorBase::Fault;
    struct Case {
        const char* name;
        bool program;    // programs two goods, else reads all
        Kind kind;       // the fault of the nth answer of the job
        int nth, arg;
        int breakMs;     // a break this long after the job began, -1 none
        int code;
    };
    const Case cases[] = {
        {"a stray byte before the ACK of a read's command", false, Kind::StrayByte, 1, 'x', -1, 0},
        {"a stray byte before the ACK of a data block", true, Kind::StrayByte, 2, 0x41, -1, 0},
        {"the first block of a read 3 s late, broken off", false, Kind::Late, 2, 300, 150, -7},
        {"the ACK of a write's command 3 s late, broken off", true, Kind::Late, 1, 300, 150, -7},
    };
    // Builds a goods record whose first 14 characters, a 0 and then the number in 13 digits, serve
    // as the emulator's key.
    auto record = [](int n) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "0%013d,00000100,Towar %-10d,\"01\",\"0\"", n, n);
        return std::string(buf);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> goods;
        for (int n = 1; n <= 3; ++n) goods[record(n).substr(0, 14)] = record(n);
        m_emu->SetGoods(goods);
        Host().Reset();
        // ArmLineFault counts answers from 0, and the cases count from 1.
        m_emu->ArmLineFault(static_cast<size_t>(c.nth - 1), c.kind, c.arg);   // the nth answer from now
        EcrItemRecord fresh[2] = {HostItemRecord({.number = 4, .name = "Towar 4", .price = 1, .dept = 1}),
                                  HostItemRecord({.number = 5, .name = "Towar 5", .price = 1, .dept = 1})};
        ASSERT_EQ(c.program ? EcrPgmPLU(&m_dev, fresh, 2, &RecordingHost::OnItemProgram)
                            : EcrReadAllPLU(&m_dev, &RecordingHost::OnItemRead),
                  1);
        if (c.breakMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.breakMs));
            // The break lands 150 ms after the job began, before the late answer (300 ms at this
            // scale) comes; the broken job ends with -7.
            EcrBreakJob();
        }
        ASSERT_TRUE(WaitEcrDone(60000));
        EXPECT_EQ(EcrError(), c.code) << Utf8(EcrErrMsg());

        // The next job, at once.
        Host().Reset();
        ASSERT_EQ(EcrReadAllPLU(&m_dev, &RecordingHost::OnItemRead), 1);
        ASSERT_TRUE(WaitEcrDone(60000));
        EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
        std::set<uint32_t> got, stored;
        for (const auto& it : Host().Items()) got.insert(it.number);
        // substr(1) drops the leading 0 of the key, so "00000000000004" gives 4.
        for (const auto& g : m_emu->Goods()) stored.insert(static_cast<uint32_t>(std::stoul(g.first.substr(1))));
        // The sets must match exactly, so no stray byte or late answer was taken as a record of
        // this job.
        EXPECT_EQ(got, stored);
        EXPECT_EQ(Host().Items().size(), stored.size());
        // The three seeded goods are always there; a program case may have added 4 and 5 before
        // the fault or break, which is why the test compares against what was stored.
        EXPECT_GE(stored.size(), 3u);
    }
}

}  // namespace
}  // namespace orv::test
