// Elzab jobs through the exports: item loops, walks, status, sales and the
// clearing of sales counters.
#include "elzab_fixture.h"

#include "util/cp1250.h"

namespace orv::test {
namespace {

// Adds nothing to ElzabTest; Register, Run, Item, reg and device come from that fixture, and each
// test compares Run's result with the error the job should end with.
class ElzabJobsTest : public ElzabTest {};

// ---------------------------------------------------------- item loops ----

TEST_F(ElzabJobsTest, ItemLoopConfirmsFailuresAndSendsEvent6Once) {
    Register(27, 13);
    // The next two 0xA9 writes get status 0x05, which the loop confirms as code 105 per item
    // before going on, so item 3 is still written and the job ends with 0.
    reg->QueueStatus(0xA9, 0x05, 2);   // the first two writes refused
    EcrItemRecord items[] = {Item(1, "A", 1, 1, 1.0), Item(2, "B", 1, 1, 1.0), Item(3, "C", 1, 1, 1.0)};
    EXPECT_EQ(Run([&] { return EcrPgmPLU(&device, items, 3, RecordingHost::OnItemProgram); }), 0);
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(confirms[i].number, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(confirms[i].code, 105);
        EXPECT_EQ(confirms[i].text, PL("Błędny numer towaru"));
    }
    // Two refused items still give a single device-error event for the whole job.
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_DEVICE_ERROR), 1);
    auto progress = Host().EventsWithCode(ECR_EVENT_ITEM);
    // One progress event per item, its percent taken from the item's place in the count: item 1 of
    // 3 gives 33, item 3 of 3 gives 100.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].text, "Programowanie danych PLU 1");
    EXPECT_EQ(progress[0].percent, 33);
    EXPECT_EQ(progress[2].percent, 100);
    EXPECT_TRUE(reg->GetPlu(3));
}

TEST_F(ElzabJobsTest, ItemLoopCountZeroProgramsTheFirstItem) {
    Register(27, 13);
    EcrItemRecord items[] = {Item(4, "A", 1, 1, 1.0), Item(5, "B", 1, 1, 1.0)};
    // A count of 0 still programs one item: item 4 is written, item 5 is not.
    EXPECT_EQ(Run([&] { return EcrPgmPLU(&device, items, 0, RecordingHost::OnItemProgram); }), 0);
    EXPECT_TRUE(reg->GetPlu(4));
    EXPECT_FALSE(reg->GetPlu(5));
}

TEST_F(ElzabJobsTest, BreakEndsTheItemLoopWithoutConfirmation) {
    Register(27, 13);
    std::vector<EcrItemRecord> items;
    for (uint32_t i = 1; i <= 3; ++i) items.push_back(Item(i, "A", 1, 1, 1.0));
    // Queued answers go to the 0xA9 commands in turn: this status is for the first write, the
    // silence below for the second.
    reg->QueueStatus(0xA9, 0x00);   // the first write goes through
    reg->QueueSilence(0xA9);        // the second is never answered
    // Declared before the hook and joined after Run, so the thread the hook starts never outlives
    // the test.
    std::thread breaker;   // the host's thread breaks the job off while the register stays silent
    Host().SetEventHook([&](const HostEvent& e) {
        // The break is timed from the second item's progress event, so it lands while the register
        // is silent about the second write.
        if (e.code == ECR_EVENT_ITEM && e.text == "Programowanie danych PLU 2")
            breaker = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EcrBreakJob();
            });
    });
    // A break ends the job with -7 and is not confirmed as a per-item failure; the third item
    // never reaches the line, as the command list shows.
    EXPECT_EQ(Run([&] { return EcrPgmPLU(&device, items.data(), 3, RecordingHost::OnItemProgram); }, 5000), -7);
    if (breaker.joinable()) breaker.join();
    EXPECT_TRUE(Host().Confirmations().empty());
    EXPECT_EQ(Host().EventsWithCode(ECR_EVENT_ITEM).size(), 2u);
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xD0, 0xA9, 0xA9}));
}

TEST_F(ElzabJobsTest, NullArraysFailWithoutTraffic) {
    Register(27, 13);
    // Each loop refuses a null array with -1 for any count, and the register receives no byte at
    // all, not even the opening commands.
    EXPECT_EQ(Run([&] { return EcrPgmPLU(&device, nullptr, 3, RecordingHost::OnItemProgram); }), -1);
    EXPECT_EQ(Run([&] { return EcrDelPLU(&device, nullptr, 3, RecordingHost::OnItemProgram); }), -1);
    EXPECT_EQ(Run([&] { return EcrReadPLU(&device, nullptr, 3, RecordingHost::OnItemRead); }), -1);
    EXPECT_EQ(Run([&] { return EcrPgmDEPT(&device, nullptr, 3, RecordingHost::OnDeptProgram); }), -1);
    EXPECT_EQ(Run([&] { return EcrPgmUNIT(&device, nullptr, 3, RecordingHost::OnUnitProgram); }), -1);
    EXPECT_TRUE(reg->Received().empty());
}

// Values that do not fit their one- or two-byte fields are refused for the
// item, never wrapped.
TEST_F(ElzabJobsTest, OutOfRangeValuesAreRefusedPerItem) {
    // 10240 is one past the capacity and 65537 does not fit two bytes (105). 256 and 300 give the
    // codes the department and unit loops give for number 256 below (110, 111), and 257 gives 103,
    // the code the VAT test confirms.
    Register(27, 13);   // capacity 10239
    EcrItemRecord items[] = {
        Item(10240, "A", 1, 1, 1.0), Item(65537, "B", 1, 1, 1.0), Item(3, "C", 1, 256, 1.0),
        Item(4, "D", 1, 1, 1.0, "", 300), Item(5, "E", 257, 1, 1.0), Item(6, "F", 1, 1, 1.0),
    };
    EXPECT_EQ(Run([&] { return EcrPgmPLU(&device, items, 6, RecordingHost::OnItemProgram); }), 0);
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 5u);
    const int codes[] = {105, 105, 110, 111, 103};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(confirms[i].code, codes[i]) << i;
        EXPECT_FALSE(confirms[i].text.empty());
    }
    // Only item 6 is sent: every refusal is decided before any write, so only one 0xA9 reaches the
    // line.
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xD0, 0xA9}));
    EXPECT_TRUE(reg->GetPlu(6));

    // The other item loops check their fields too.
    Host().Reset();
    EcrDeptRecord d{};
    d.number = 256;
    // With the refused item last, here the only one, the job ends with that item's code, not 0 as
    // in the six-item loop above.
    EXPECT_EQ(Run([&] { return EcrPgmDEPT(&device, &d, 1, RecordingHost::OnDeptProgram); }), 110);
    EcrUnitRecord u{};
    u.number = 256;
    EXPECT_EQ(Run([&] { return EcrPgmUNIT(&device, &u, 1, RecordingHost::OnUnitProgram); }), 111);
    EcrItemRecord del = Item(70000, "", 0, 0, 0);
    EXPECT_EQ(Run([&] { return EcrDelPLU(&device, &del, 1, RecordingHost::OnItemProgram); }), 105);
    EXPECT_EQ(Host().Confirmations().size(), 3u);
}

// VAT group 0: the group comes from the rate, and the host's item learns it.
TEST_F(ElzabJobsTest, VatGroupFromRate) {
    // vat_rate 8.0 matches the second rate and becomes group 2. The rate 7.0 matches none, so that
    // item is refused with 103 before any traffic.
    Register(27, 13);   // rates 23, 8, 5, 0
    EcrItemRecord items[] = {Item(1, "A", 0, 1, 1.0), Item(2, "B", 0, 1, 1.0)};
    items[0].vat_rate = 8.0;
    items[1].vat_rate = 7.0;   // not a rate of this register
    EXPECT_EQ(Run([&] { return EcrPgmPLU(&device, items, 2, RecordingHost::OnItemProgram); }), 103);
    // The found group is written back into the host's own record, which the update below then
    // reuses.
    EXPECT_EQ(items[0].vat_group, 2u);
    EXPECT_EQ(reg->GetPlu(1)->vat, 2);
    EXPECT_FALSE(reg->GetPlu(2));
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].code, 103);
    EXPECT_EQ(confirms[0].text, PL("Błąd w stawce podatkowej towaru"));
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xD0, 0xA9}));

    // An update carries no VAT group and goes ahead; only its fallback to
    // the full write needs one.
    Host().Reset();
    // With PLU 2 held by the register, the 0xA6 update succeeds without a VAT group.
    reg->AddPlu(2, "B", 1, 1, 1.0);
    reg->ClearFrames();
    EXPECT_EQ(Run([&] { return EcrUpDatePLU(&device, &items[1], 1, RecordingHost::OnItemProgram); }), 0);
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xD0, 0xA6}));
    reg->ClearPlus();
    reg->ClearFrames();
    // Once the PLU is gone the same update gets no further than 0xA6: its fallback to a full write
    // needs a group that items[1] lacks, so it fails with 103 and sends no 0xA9.
    EXPECT_EQ(Run([&] { return EcrUpDatePLU(&device, &items[1], 1, RecordingHost::OnItemProgram); }), 103);
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xD0, 0xA6}));
}

TEST_F(ElzabJobsTest, Model20MakesABarcodeFromThePluNumber) {
    // For this register a code that is not a full 13-digit barcode is replaced by one built from
    // the PLU number: 17 gives 2900170000000, and the four-digit "0123" of PLU 18 is replaced the
    // same way.
    Register(102, 20);
    EcrItemRecord items[] = {Item(17, "A", 1, 1, 1.0), Item(18, "B", 1, 1, 1.0, "0123"),
                             Item(19, "C", 1, 1, 1.0, "5901234123457")};
    EXPECT_EQ(Run([&] { return EcrPgmPLU(&device, items, 3, RecordingHost::OnItemProgram); }), 0);
    EXPECT_EQ(reg->GetPlu(17)->barcode, 2900170000000ull);
    EXPECT_EQ(reg->GetPlu(18)->barcode, 2900180000000ull);
    EXPECT_EQ(reg->GetPlu(19)->barcode, 5901234123457ull);
    EXPECT_STREQ(items[0].code, "");   // the host's item is not changed
}

// ------------------------------------------------------------ reading ----

TEST_F(ElzabJobsTest, PluWalkSkipsUndefinedAndRetriesFailures) {
    // Capacity 511: the walk asks for every number from 1 to 511, defined or not.
    Register(53, 23);   // capacity 511
    reg->AddPlu(1, "Jeden", 1, 1, 1.0);
    reg->AddPlu(5, PL("Pięć"), 2, 3, 5.5, 5901234123457ull, 2);
    reg->AddPlu(511, "Ostatni", 1, 1, 0.01);
    // Five NAKs (0x15) on PLU 1; the sixth try is answered.
    reg->QueueAnswer(0xAC, 0x15, 5);   // five failures of PLU 1, the sixth attempt succeeds
    EXPECT_EQ(Run([&] { return EcrReadAllPLU(&device, RecordingHost::OnItemRead); }), 0);
    auto items = Host().Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].number, 1u);
    EXPECT_EQ(items[1].number, 5u);
    EXPECT_EQ(std::string(items[1].name).substr(0, 4), PL("Pięć"));
    EXPECT_STREQ(items[1].code, "5901234123457");
    EXPECT_EQ(items[2].number, 511u);
    EXPECT_DOUBLE_EQ(Value(items[2].price), 0.01);
    auto progress = Host().EventsWithCode(ECR_EVENT_ITEM);
    ASSERT_EQ(progress.size(), 511u);
    EXPECT_EQ(progress[0].text, "Pobieranie danych PLU - 1");
    EXPECT_EQ(progress.back().percent, 100);
    // One opening command, five retries of PLU 1, then one 0xAC for each of the 511 numbers.
    EXPECT_EQ(reg->Commands().size(), 1u + 5u + 511u);
}

TEST_F(ElzabJobsTest, PluWalkGivesUpAfterSixFailures) {
    Register(53, 23);
    reg->AddPlu(1, "Jeden", 1, 1, 1.0);
    reg->AddPlu(2, "Dwa", 1, 1, 1.0);
    // Six NAKs use up every try for PLU 1: the walk ends with 121 and never asks for PLU 2.
    reg->QueueAnswer(0xAC, 0x15, 6);   // PLU 1: six failures
    EXPECT_EQ(Run([&] { return EcrReadAllPLU(&device, RecordingHost::OnItemRead); }), 121);
    EXPECT_TRUE(Host().Items().empty());
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_DEVICE_ERROR), 1);
    // The opening command plus six tries, and nothing after them.
    EXPECT_EQ(reg->Commands().size(), 1u + 6u);
}

TEST_F(ElzabJobsTest, LongNameModelsWalkTheReportedCapacity) {
    Register(94, 28);   // table capacity 16383
    // The walk stops at the 20 the register reports, not at the table's 16383: 20 progress events.
    reg->SetCapacityReply(20);
    reg->AddPlu(20, "Kawa ziarnista Arabica 1kg", 1, 1, 45.0);
    EXPECT_EQ(Run([&] { return EcrReadAllPLU(&device, RecordingHost::OnItemRead); }), 0);
    auto items = Host().Items();
    ASSERT_EQ(items.size(), 1u);
    // The 26-character name comes back padded with spaces to 32.
    EXPECT_EQ(std::string(items[0].name), "Kawa ziarnista Arabica 1kg      ");
    EXPECT_EQ(Host().EventsWithCode(ECR_EVENT_ITEM).size(), 20u);
}

TEST_F(ElzabJobsTest, ReadPluReportsFailuresByEvents) {
    Register(27, 13);
    reg->AddPlu(1, "Jeden", 1, 1, 1.0);
    // PLU 1 is read, PLU 2 is not defined (event 202), 99999 is out of range (event 105, no
    // confirmation), and the repeated 1 is read again, so two items reach the host and the job
    // ends with 0.
    EcrItemRecord items[] = {Item(1, "", 0, 0, 0), Item(2, "", 0, 0, 0), Item(99999, "", 0, 0, 0),
                             Item(1, "", 0, 0, 0)};
    EXPECT_EQ(Run([&] { return EcrReadPLU(&device, items, 4, RecordingHost::OnItemRead); }), 0);
    EXPECT_EQ(Host().Items().size(), 2u);
    auto errors = Host().EventsWithCode(ECR_EVENT_DEVICE_ERROR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].value, 202);
    EXPECT_EQ(errors[1].value, 105);
    EXPECT_TRUE(Host().Confirmations().empty());
}

// Only the register's own "not defined" lets a read by list go on: a held
// PLU whose read fails on the line (no answer, NAKs, a wrong byte in place of
// the ACK) ends the read with its code, event 6 and event 7; the PLU after
// it is not asked for, and the job never ends with 0 without that record.
TEST_F(ElzabJobsTest, ReadPluEndsAtAHeldItemItCouldNotRead) {
    orv::platform::SetTimeScale(0.05);
    const struct {
        const char* name;
        std::function<void(ElzabEmulator&)> fault;   // on the second 0xAC
        // An error of 0 here means any code other than 0 or 202 passes, since a wrong byte in
        // place of the ACK has no single expected code.
        int error;                                   // 0: any code but 202
    } cases[] = {
        {"no answer", [](ElzabEmulator& r) { r.QueueSilence(0xAC, 20); }, 100},
        {"NAK on every try", [](ElzabEmulator& r) { r.QueueAnswer(0xAC, 0x15, 20); }, 121},
        {"noise in place of the ACK", [](ElzabEmulator& r) { r.QueueAnswer(0xAC, 0x41, 20); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host().Reset();
        Register(27, 13);
        for (uint32_t n : {1u, 2u, 3u}) reg->AddPlu(n, "Towar " + std::to_string(n), 1, 1, 1.0 * n);
        // An answer with no delay is queued first, so the fault below falls on the second 0xAC,
        // the one for PLU 2.
        reg->QueueDelay(0xAC, 0);   // the first read goes through
        c.fault(*reg);
        EcrItemRecord items[] = {Item(1, "", 0, 0, 0), Item(2, "", 0, 0, 0), Item(3, "", 0, 0, 0)};
        const int error = Run([&] { return EcrReadPLU(&device, items, 3, RecordingHost::OnItemRead); });
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << ErrMsg();
        } else {
            EXPECT_TRUE(error != 0 && error != 202) << error;
        }
        ASSERT_EQ(Host().Items().size(), 1u);
        EXPECT_EQ(Host().Items()[0].number, 1u);
        // Event 6 and event 7 each arrive exactly once and carry the same code the job ends with.
        const auto sixes = Host().EventsWithCode(ECR_EVENT_DEVICE_ERROR);
        ASSERT_EQ(sixes.size(), 1u);
        EXPECT_EQ(sixes[0].value, error);
        const auto failed = Host().EventsWithCode(ECR_EVENT_FAILED);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].value, error);
        for (const auto& f : reg->Frames()) {
            if (f.command == 0xAC) {
                // The 0xAC request for PLU 3 carries the data {3, 0}; no such frame may appear
                // once PLU 2 has failed.
                EXPECT_NE(f.data, (Bytes{3, 0})) << "PLU 3 was asked for";
            }
        }
    }
}

// The six barcode bytes of a reply can hold fifteen digits (a register never
// takes more than thirteen from us, but a reply may hold any bytes): the host
// gets the whole number, never its first thirteen digits as another barcode.
TEST_F(ElzabJobsTest, ReadBarcodeKeepsEveryDigitTheSixBytesHold) {
    Register(27, 13);
    // A fourteen-digit number: more than the thirteen a barcode we write may have.
    reg->AddPlu(1, "Jeden", 1, 1, 1.0, 35322350018592ull);    // six spaces on the wire
    // 281474976710655 is 2^48 - 1, the largest number six bytes hold, with fifteen digits.
    reg->AddPlu(2, "Dwa", 1, 1, 1.0, 281474976710655ull);     // six bytes 0xFF
    EcrItemRecord items[] = {Item(1, "", 0, 0, 0), Item(2, "", 0, 0, 0)};
    EXPECT_EQ(Run([&] { return EcrReadPLU(&device, items, 2, RecordingHost::OnItemRead); }), 0);
    auto read = Host().Items();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_STREQ(read[0].code, "35322350018592");
    EXPECT_STREQ(read[1].code, "281474976710655");
}

TEST_F(ElzabJobsTest, DepartmentWalkTreatsBothNotDefinedFormsAlike) {
    // The register gets both not-defined bytes in turn; each must skip the department, not end the
    // walk.
    for (uint8_t form : {uint8_t{102}, uint8_t{202}}) {
        SCOPED_TRACE(form);
        Register(27, 13);   // 99 departments
        reg->SetNotDefinedByte(form);
        reg->SetDept(1, "Pieczywo");
        reg->SetDept(99, PL("Ryby wędzone"));
        Host().Reset();
        EXPECT_EQ(Run([&] { return EcrReadAllDEPT(&device, RecordingHost::OnDeptRead); }), 0);
        auto depts = Host().Depts();
        ASSERT_EQ(depts.size(), 2u);
        EXPECT_EQ(depts[0].number, 1u);
        EXPECT_EQ(std::string(depts[1].name), std::string(PL("Ryby wędzone")) + std::string(7, ' '));
        auto progress = Host().EventsWithCode(ECR_EVENT_ITEM);
        ASSERT_EQ(progress.size(), 99u);
        // Department 50 of 99: 50 * 100 / 99 rounds down to 50 percent.
        EXPECT_EQ(progress[49].text, "Pobieranie danych grupy tow. - 50");
        EXPECT_EQ(progress[49].percent, 50);
    }
    // Another status ends the walk.
    reg->QueueStatus(0xC7, 0x07);
    EXPECT_EQ(Run([&] { return EcrReadAllDEPT(&device, RecordingHost::OnDeptRead); }), 107);
}

TEST_F(ElzabJobsTest, UnitsAreReadInOneCommand) {
    Register(27, 13);
    reg->SetUnit(16, PL("paczka"));
    EXPECT_EQ(Run([&] { return EcrReadAllUnit(&device, RecordingHost::OnUnitRead); }), 0);
    // All units come in one 0xC5 answer, with no command per unit.
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xC5}));
    auto units = Host().Units();
    ASSERT_EQ(units.size(), 16u);
    EXPECT_EQ(units[0].number, 1u);
    // Unit names are four bytes: "paczka" arrives cut to "pacz", and a shorter name is padded with
    // spaces.
    EXPECT_STREQ(units[0].name, "szt ");
    EXPECT_STREQ(units[15].name, "pacz");
    EXPECT_EQ(Host().EventsWithCode(ECR_EVENT_ITEM).back().text, "Pobieranie danych jednostki - 16");
}

TEST_F(ElzabJobsTest, StatusFillsTheRecord) {
    Register(27, 13);
    reg->SetStatus(0x42, "AB123456789", {2, 6, 1, 2, 0, 9, 1, 4, 3, 5}, 0x1234, {1, 2, 3, 0xFE});
    EXPECT_EQ(Run([&] { return EcrReadStatus(&device, RecordingHost::OnStatus); }), 0);
    // The status read sends this exact sequence of commands after the opening 0xC0.
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xFF, 0x71, 0x35, 0x66, 0xD0, '[', 'T', 'U', 'V'}));
    auto calls = Host().StatusCalls();
    ASSERT_EQ(calls.size(), 1u);
    const EcrStatusRecord& s = calls[0].status;
    // The record is checked at raw byte offsets, so its layout is pinned down as well as its
    // values.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&s);
    auto u32 = [&](size_t off) {
        uint32_t v;
        std::memcpy(&v, raw + off, 4);
        return v;
    };
    EXPECT_EQ(u32(0), 0x42u);
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 56), "AB123456789");
    // The ten digits passed to SetStatus come back as a day-first date string and an hour:minute
    // time.
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 88), "09.12.26");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 104), "14:35");
    EXPECT_EQ(u32(120), 0x1234u);
    EXPECT_EQ(u32(156), 1u);
    EXPECT_EQ(u32(160), 2u);
    EXPECT_EQ(u32(164), 3u);
    EXPECT_EQ(u32(168), 0xFEu);
    EXPECT_EQ(s.device_text[0], 0);
    EXPECT_EQ(s.information[0], 0);
    // Groups without a rate come back as negative values, not zeros.
    EXPECT_EQ(calls[0].vat, (VatRates{23.0, 8.0, 5.0, 0.0, -3.0, -3.0, -1.0, -3.0}));
}

TEST_F(ElzabJobsTest, StatusFailureCallsNoCallback) {
    Register(27, 13);
    // A NAK on 'U' ends the read with 121 before the status callback is ever called.
    reg->QueueAnswer('U', 0x15);
    EXPECT_EQ(Run([&] { return EcrReadStatus(&device, RecordingHost::OnStatus); }), 121);
    EXPECT_TRUE(Host().StatusCalls().empty());
}

// -------------------------------------------------------------- sales ----

TEST_F(ElzabJobsTest, ReadSaleMode0ReadsStreamsThenCounters) {
    // ScratchTmp collects the sales log files this job writes.
    ScratchTmp tmp;
    Register(53, 23);
    reg->AddPlu(3, "Chleb", 1, 1, 3.5, 5901234123457ull);
    reg->AddPlu(7, "Mleko", 1, 1, 2.79);
    reg->AddPlu(9, "Bez sprzedazy", 1, 1, 2.79);
    reg->SetCounter(3, {12345, 3, 4321});    // 12.345 for 43.21
    reg->SetCounter(7, {-2, 0, -558});       // a return
    // The second field is the number of decimals: 15 with 1 decimal is 1.5, and the value 1234 is
    // 12.34.
    reg->AddStreamRecord(ElzabEmulator::kA5Pass2, {400, 15, 1, 1234, 0, 0});
    // Two NAKs on PLU 1's counter read still leave four tries, so the walk goes on.
    reg->QueueAnswer(0xCB, 0x15, 2);         // PLU 1: two failed attempts
    EXPECT_EQ(Run([&] { return EcrReadSale(&device, RecordingHost::OnSale); }), 0);

    auto cmds = reg->Commands();
    ASSERT_GE(cmds.size(), 6u);
    // Mode 0 reads the stream in four 0xA5 passes before walking the counters with 0xCB.
    EXPECT_EQ(std::vector<uint8_t>(cmds.begin(), cmds.begin() + 5),
              (std::vector<uint8_t>{0xC0, 0xA5, 0xA5, 0xA5, 0xA5}));
    auto sales = Host().Sales();
    // The stream record comes first, then one sale per counter; PLU 9 has no counter and gives
    // none.
    ASSERT_EQ(sales.size(), 3u);
    EXPECT_EQ(sales[0].sale.plu, 400u);
    EXPECT_DOUBLE_EQ(sales[0].sale.quantity, 1.5);
    EXPECT_DOUBLE_EQ(sales[0].sale.value, 12.34);
    EXPECT_EQ(sales[1].item.number, 3u);
    EXPECT_STREQ(sales[1].item.code, "5901234123457");
    EXPECT_EQ(std::string(sales[1].item.name).substr(0, 5), "Chleb");
    EXPECT_EQ(sales[1].sale.plu, 3u);
    // The counter {12345, 3, 4321} is 12.345 with 3 decimals, for a value of 43.21.
    EXPECT_DOUBLE_EQ(sales[1].sale.quantity, 12.345);
    EXPECT_DOUBLE_EQ(sales[1].sale.value, 43.21);
    EXPECT_EQ(sales[2].sale.plu, 7u);
    EXPECT_DOUBLE_EQ(sales[2].sale.quantity, -2.0);
    EXPECT_DOUBLE_EQ(sales[2].sale.value, -5.58);
    // Counters are not cleared by reading.
    EXPECT_TRUE(reg->GetCounter(3));
    // Reading leaves the counters in place: not one clear is done.
    EXPECT_EQ(reg->ClearsDone(), 0);

    auto logs = tmp.Files("XWSALE_");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs.begin()->second, "#1\r\n#\r\n#\r\n$3\t12.345\t4321\t\r\n$7\t-2.000\t-558\t");
}

TEST_F(ElzabJobsTest, SaleCounterWalkGivesUpAfterSixFailures) {
    Register(53, 23);
    reg->AddPlu(1, "A", 1, 1, 1.0);
    reg->QueueAnswer(0xCB, 0x15, 6);
    EXPECT_EQ(Run([&] { return EcrReadSale(&device, RecordingHost::OnSale); }), 121);
    // The opening command, four 0xA5 passes, then six tries at PLU 1's counter before it gives up
    // with 121.
    EXPECT_EQ(reg->Commands().size(), 1u + 4u + 6u);
}

TEST_F(ElzabJobsTest, SaleCounterNotDefinedInBothForms) {
    for (uint8_t form : {uint8_t{102}, uint8_t{202}}) {
        SCOPED_TRACE(form);
        Register(53, 23);
        // With either not-defined byte, the empty counters of PLU 1 to 510 are skipped and the
        // walk reaches 511.
        reg->SetNotDefinedByte(form);
        reg->AddPlu(511, "A", 1, 1, 1.0);
        reg->SetCounter(511, {1, 0, 100});
        Host().Reset();
        EXPECT_EQ(Run([&] { return EcrReadSale(&device, RecordingHost::OnSale); }), 0);
        ASSERT_EQ(Host().Sales().size(), 1u);
        EXPECT_EQ(Host().Sales()[0].sale.plu, 511u);
    }
}

TEST_F(ElzabJobsTest, ReadSaleMode1ClearsInstead) {
    Register(53, 23);
    // Flag bit 0 alone makes the job a clear (0xA8) with no reading at all.
    device.flags = 1;
    EXPECT_EQ(Run([&] { return EcrReadSale(&device, RecordingHost::OnSale); }), 0);
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xA8}));
}

TEST_F(ElzabJobsTest, ReadSaleMode2ReadsTheLongRecords) {
    Register(53, 23);
    // With both bits set, bit 1 chooses the long-record read: 0xAD then 0xAE, with no clear.
    device.flags = 3;   // bit 1 wins
    reg->AddStreamRecord(ElzabEmulator::kAD, {12, 2500, 3, 1250, 500, 2});
    reg->AddStreamRecord(ElzabEmulator::kAE, {13, 1, 0, 99, 99, 1});
    EXPECT_EQ(Run([&] { return EcrReadSale(&device, RecordingHost::OnSale); }), 0);
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xAD, 0xAE}));
    auto sales = Host().Sales();
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_EQ(sales[0].sale.plu, 12u);
    // 2500 with 3 decimals is 2.5, the value 1250 is 12.5, and the price 500 is 5.0.
    EXPECT_DOUBLE_EQ(sales[0].sale.quantity, 2.5);
    EXPECT_DOUBLE_EQ(sales[0].sale.value, 12.5);
    EXPECT_DOUBLE_EQ(Value(sales[0].item.price), 5.0);
    EXPECT_EQ(sales[0].item.vat_group, 2u);
    EXPECT_EQ(sales[1].sale.plu, 13u);
}

// The first clear answered 201 is followed by at most three rounds of
// reading what remains and clearing again; what they read reaches the host.
TEST_F(ElzabJobsTest, ClearSaleReadsTheRemainingSalesThenClears) {
    Register(53, 23);
    // The first clear is refused once (201), which starts one round: 0xA2, 0xA3, four 0xA5 passes,
    // then the clear again.
    reg->SetNotAllRead(1);
    reg->AddStreamRecord(ElzabEmulator::kA2, {5, 2, 0, 700, 0, 0});
    reg->AddStreamRecord(ElzabEmulator::kA5Pass0, {6, 1, 0, 100, 0, 0});
    EXPECT_EQ(Run([&] { return EcrClearSale(&device, RecordingHost::OnSale); }), 0);
    EXPECT_EQ(reg->Commands(), (std::vector<uint8_t>{0xC0, 0xA8, 0xA2, 0xA3, 0xA5, 0xA5, 0xA5, 0xA5, 0xA8}));
    auto sales = Host().Sales();
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_EQ(sales[0].sale.plu, 5u);
    EXPECT_EQ(sales[1].sale.plu, 6u);
    // The job ends only after the register is sent a final 0x06.
    ASSERT_TRUE(reg->WaitUntil([](const Bytes& b) { return !b.empty() && b.back() == 0x06; }, 2000));
}

// The bound: the first clear and three rounds, each ending in a clear, so
// four clears in all; the fourth 201 (the third of the rounds) fails the job.
// Every round's sales reach the host.
TEST_F(ElzabJobsTest, ClearSaleGivesUpAfterThreeRounds) {
    struct Case {
        int notAllRead;   // clears answered 201
        int code;
        int rounds;
    };
    // 2 or 3 refusals are overcome within that many rounds; at 4 or more the clear after the third
    // round is refused too and the job ends with 201.
    const Case cases[] = {{2, 0, 2}, {3, 0, 3}, {4, 201, 3}, {100, 201, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notAllRead);
        Register(53, 23);
        Host().Reset();
        reg->SetNotAllRead(c.notAllRead);
        reg->AddStreamRecord(ElzabEmulator::kA3, {5, 2, 0, 700, 0, 0});
        EXPECT_EQ(Run([&] { return EcrClearSale(&device, RecordingHost::OnSale); }), c.code);
        int clears = 0, rounds = 0;
        for (uint8_t cmd : reg->Commands()) {
            clears += cmd == 0xA8;
            rounds += cmd == 0xA2;
        }
        EXPECT_EQ(rounds, c.rounds);
        EXPECT_EQ(clears, c.rounds + 1);
        // A record stays in the stream until a clear succeeds, so each round reads it again: one
        // sale per round.
        EXPECT_EQ(Host().Sales().size(), static_cast<size_t>(c.rounds));   // the stream stays until a clear
        // One bulk event, then three for each round.
        EXPECT_EQ(Host().CountEvents(ECR_EVENT_BULK), 1 + 3 * c.rounds);
        if (c.code == 0) {
            ASSERT_TRUE(reg->WaitUntil([](const Bytes& b) { return !b.empty() && b.back() == 0x06; }, 2000));
            continue;
        }
        EXPECT_EQ(ErrMsg(), std::string(PL("Nie możliwe do wykonania ponieważ nie wszytkie dane zostały przeczytane")));
        // No clear took effect while the job failed.
        EXPECT_EQ(reg->ClearsDone(), 0);
    }
}

}  // namespace
}  // namespace orv::test
