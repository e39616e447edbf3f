// CPF_ECR jobs run the way the dispatcher runs them, against the Perfekt
// emulator on a pseudo-terminal, with the recording host's callbacks.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "perfekt_fixture.h"
#include "util/cp1250.h"

namespace orv::test {
namespace {

// Field separator of the expected command strings, kept as a std::string so it joins with + in the
// comparisons.
const std::string kFe = "\xFE";

// Every PerfektTest of this program (this file's and the protocol tests)
// runs against both kinds of register.
INSTANTIATE_TEST_SUITE_P(Refusals, PerfektTest, ::testing::ValuesIn(kRefusalEnds), RefusalEndName);

// ---------------------------------------------------------------- variants

TEST_P(PerfektTest, ShortLayoutAndNoDepartmentsOnType45) {
    StartDevice(3);
    std::vector<EcrItemRecord> items = {PerfektItem(7, PL("Mąka"), 2.99, 2, "590123412345")};
    EXPECT_TRUE(RunItems(kJobPgmPlu, 45, items));
    ASSERT_EQ(m_emu->Frames().size(), 1u);
    // On type 45 the item goes out in the short layout: the name padded to 16 characters, the
    // 12-digit code given a leading zero to make 13, and 2.99 sent as 299 hundredths.
    EXPECT_EQ(m_emu->Commands()[0],
              "#p5" + kFe + "1" + kFe + "7\tM\x86ka            \n0590123412345\n299\t0\t0" + kFe + "1" + kFe);

    // On type 45, department and unit jobs are refused with code 25 before any frame is sent, and
    // no host confirmation is made.
    const uint32_t jobs[] = {kJobReadAllDept, kJobPgmDept, kJobReadAllUnit, kJobPgmUnit};
    for (uint32_t job : jobs) {
        SCOPED_TRACE(job);
        Host().Reset();
        m_emu->ClearFrames();
        std::vector<EcrDeptRecord> depts(1);
        depts[0].number = 1;
        std::vector<EcrUnitRecord> units(1);
        // The record arrays are attached to g_jobBlock after Prepare. They live only for this
        // iteration, which also holds the Run call.
        Prepare(job, 45);
        g_jobBlock.depts = depts.data();
        g_jobBlock.units = units.data();
        g_jobBlock.count = 1;
        EXPECT_FALSE(Run(job));
        EXPECT_EQ(JobError(), 25);
        EXPECT_EQ(JobText(), PL("Rozkaz niedostępny w tej wersji programu kasy"));
        EXPECT_TRUE(m_emu->Frames().empty());
        EXPECT_TRUE(Host().Confirmations().empty());
    }
}

TEST_P(PerfektTest, ItemConversionsBothWays) {
    StartDevice(4);
    EcrItemRecord item = PerfektItem(31, "Ser", 12.5, 3, "5901234123457");
    item.attr2 = 1;        // flag A
    item.attr1 = 1;        // flag B
    item.linked_plu = 40;
    std::vector<EcrItemRecord> items = {item};
    ASSERT_TRUE(RunItems(kJobPgmPlu, 54, items));
    // On the stored side, the price is in hundredths (12.5 becomes "1250") and the VAT is "2" for
    // the group that reads back as 3. attr2 lands in flag A, attr1 in flag B, and linked_plu in
    // the link.
    auto stored = m_emu->Plu(31);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->flagA, "1");
    EXPECT_EQ(stored->flagB, "1");
    EXPECT_EQ(stored->link, "40");
    EXPECT_EQ(stored->vat, "2");
    EXPECT_EQ(stored->price, "1250");

    Host().Reset();
    Prepare(kJobReadAllPlu, 54);
    ASSERT_TRUE(Run(kJobReadAllPlu));
    // On the read side, the name comes back padded to 16, the department as 0 and the unit as 1.
    // The whole read raises one bulk event.
    auto read = Host().Items();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].number, 31u);
    EXPECT_STREQ(read[0].code, "5901234123457");
    EXPECT_STREQ(read[0].name, "Ser             ");
    EXPECT_EQ(read[0].vat_group, 3u);
    EXPECT_EQ(read[0].department, 0u);
    EXPECT_DOUBLE_EQ(read[0].price, 12.5);
    EXPECT_EQ(read[0].attr1, 3u);    // flag B reads back as 3
    EXPECT_EQ(read[0].attr2, 1u);
    EXPECT_EQ(read[0].unit, 1u);
    EXPECT_EQ(read[0].linked_plu, 40u);
    EXPECT_EQ(read[0].attr3, 0u);
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_BULK), 1);
}

TEST_P(PerfektTest, ItemsTheRegisterCannotTakeAreRefusedBeforeTraffic) {
    StartDevice(1);
    // The bounds in this table: numbers 0 and 1000000 are out of range, and a 14-digit code is too
    // long where 13 digits fit. 21474836.48 is 2147483648 hundredths, which is 2^31, one past the
    // largest 32-bit signed value.
    const struct {
        EcrItemRecord item;
        int code;
        const char* text;
    } cases[] = {
        {PerfektItem(0, "Zero", 1.0), 105, "Numer PLU poza zakresem"},
        {PerfektItem(1000000, "Milion", 1.0), 105, "Numer PLU poza zakresem"},
        {PerfektItem(5, "Kod", 1.0, 1, "59012341234567"), 108, "Za duży kod kreskowy"},
        {PerfektItem(5, "Cena", -0.01), 109, "Cena towaru poza zakresem"},
        {PerfektItem(5, "NaN", std::numeric_limits<double>::quiet_NaN()), 109, "Cena towaru poza zakresem"},
        {PerfektItem(5, "Duza", 21474836.48), 109, "Cena towaru poza zakresem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.name);
        Host().Reset();
        std::vector<EcrItemRecord> items = {c.item};
        EXPECT_FALSE(RunItems(kJobPgmPlu, 38, items));
        EXPECT_EQ(JobError(), c.code);
        auto confirms = Host().Confirmations();
        ASSERT_EQ(confirms.size(), 1u);
        EXPECT_EQ(confirms[0].code, c.code);
        EXPECT_EQ(Utf8(confirms[0].text), c.text);
    }
    // A code with blanks fits once they are gone.
    std::vector<EcrItemRecord> spaced = {PerfektItem(5, "Kod", 1.0, 1, " 5901 2341 2345 7 ")};
    // Blanks are dropped before the length check, so " 5901 2341 2345 7 " leaves 13 digits.
    EXPECT_TRUE(RunItems(kJobPgmPlu, 38, spaced));
    EXPECT_EQ(m_emu->Plu(5)->code, "5901234123457");
    // The whole test sends a single #p, the spaced code's, so none of the refused cases reached
    // the register.
    EXPECT_EQ(m_emu->CountCommand("#p"), 1);
}

// ---------------------------------------------------------------- item loops

TEST_P(PerfektTest, ARefusedItemIsConfirmedAndTheLoopGoesOn) {
    // refused picks the item whose #p the injection refuses, as confirms[0].number checks: 2 is
    // the middle item and 3 the last. The job's result turns on whether the last item failed.
    for (int refused : {2, 3}) {
        SCOPED_TRACE(refused);
        StartDevice(1);
        m_emu->Inject(Inj("#p", PFault::Refuse, 19, "", 1, refused - 1));
        std::vector<EcrItemRecord> items = {PerfektItem(1, "Jeden", 1.0), PerfektItem(2, "Dwa", 2.0),
                                            PerfektItem(3, "Trzy", 3.0)};
        EXPECT_EQ(RunItems(kJobPgmPlu, 38, items), refused == 2);
        auto progress = Host().EventsWithCode(ECR_EVENT_ITEM);
        ASSERT_EQ(progress.size(), 3u);
        EXPECT_EQ(progress[0].text, "Nazwa - Jeden");
        // Percent is items done out of three, truncated: 1/3 gives 33 and 2/3 gives 66.
        EXPECT_EQ(progress[0].percent, 33);
        EXPECT_EQ(progress[1].percent, 66);
        EXPECT_EQ(progress[2].percent, 100);
        // Event 6 only for a failure that is not on the last item.
        auto sixes = Host().EventsWithCode(ECR_EVENT_DEVICE_ERROR);
        ASSERT_EQ(sixes.size(), refused == 2 ? 1u : 0u);
        if (refused == 2) {
            EXPECT_EQ(sixes[0].value, 19);
            EXPECT_EQ(sixes[0].text, PL("Błąd wartości CENA (syntaktyka, zakres lub brak)"));
        }
        auto confirms = Host().Confirmations();
        ASSERT_EQ(confirms.size(), 1u);
        EXPECT_EQ(confirms[0].number, static_cast<uint32_t>(refused));
        EXPECT_EQ(confirms[0].code, 19);
        EXPECT_EQ(confirms[0].text, PL("Błąd wartości CENA (syntaktyka, zakres lub brak)"));
        // Only the two accepted items are stored.
        EXPECT_EQ(m_emu->PluCount(), 2u);
    }
}

TEST_P(PerfektTest, DeletingGoods) {
    StartDevice(1);
    // PLU 4 exists and PLU 5 does not. Both deletions are sent and the register ends empty, yet a
    // single confirmation with 49 fails the job.
    m_emu->SetPlu(4, EmuPlu("A", "0000000000000", "100"));
    std::vector<EcrItemRecord> items = {PerfektItem(4, "A", 1.0), PerfektItem(5, "B", 1.0)};
    EXPECT_FALSE(RunItems(kJobDelPlu, 38, items));
    EXPECT_EQ(m_emu->PluCount(), 0u);
    auto progress = Host().EventsWithCode(ECR_EVENT_ITEM);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].text, "PLU - 4");
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].code, 49);
    EXPECT_EQ(JobError(), 49);
}

// Five items go to a register that leaves #p unanswered. The limit of three unanswered items, not
// the item count, is what ends the job.
TEST_P(PerfektTest, ThreeUnansweredItemsEndTheJob) {
    StartDevice(1);
    m_emu->Inject(Inj("#p", PFault::Silence, 0, "", -1));
    std::vector<EcrItemRecord> items;
    for (uint32_t n = 1; n <= 5; ++n) items.push_back(PerfektItem(n, "X", 1.0));
    EXPECT_FALSE(RunItems(kJobPgmPlu, 38, items));
    EXPECT_EQ(JobError(), -5);
    // Three frames went out; the last two items were confirmed unsent, their
    // progress still reaching 100 %.
    EXPECT_EQ(m_emu->Frames().size(), 3u);
    const auto progress = Host().EventsWithCode(ECR_EVENT_ITEM);
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress.back().percent, 100);
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 5u);
    for (const auto& c : confirms) {
        EXPECT_EQ(c.code, -5);
        EXPECT_EQ(c.text, SerialErrorText(-5));
    }
}

TEST_P(PerfektTest, ALateAcceptanceIsNotTakenForTheNextItem) {
    orv::platform::SetTimeScale(0.05);
    StartDevice(1);
    // The first acceptance arrives late, past the item's wait on the faster clock, so item 1 ends
    // with -5. That late acceptance must not be taken as item 2's answer, whose real reply is the
    // refusal 41.
    m_emu->Inject(Inj("#p", PFault::Late, 400));
    m_emu->Inject(Inj("#p", PFault::Refuse, 41));
    std::vector<EcrItemRecord> items = {PerfektItem(1, "Jeden", 1.0), PerfektItem(2, "Dwa", 2.0)};
    EXPECT_FALSE(RunItems(kJobPgmPlu, 38, items));
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 2u);
    EXPECT_EQ(confirms[0].code, -5);
    EXPECT_EQ(confirms[1].code, 41);
}

TEST_P(PerfektTest, ABreakInACallbackEndsTheLoopWithoutAConfirmation) {
    StartDevice(1);
    m_emu->Inject(Inj("#p", PFault::Refuse, 19));
    CTelepathy* serial = m_serial.get();
    // The hook breaks the serial line on the device-error event raised for the refused first item.
    // Items 2 and 3 are therefore neither sent nor confirmed, and the job ends with -7.
    Host().SetEventHook([&](const HostEvent& e) {
        if (e.code == ECR_EVENT_DEVICE_ERROR) serial->Break();
    });
    std::vector<EcrItemRecord> items = {PerfektItem(1, "Jeden", 1.0), PerfektItem(2, "Dwa", 2.0),
                                        PerfektItem(3, "Trzy", 3.0)};
    EXPECT_FALSE(RunItems(kJobPgmPlu, 38, items));
    EXPECT_EQ(JobError(), -7);
    EXPECT_EQ(m_emu->Frames().size(), 1u);
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 1u);   // the refused first item only
    EXPECT_EQ(confirms[0].code, 19);
}

// ---------------------------------------------------------------- reading goods by number

TEST_P(PerfektTest, ReadingGoodsByNumber) {
    // The columns are: whether the line is broken when progress reaches PLU 3, the fault to
    // inject, then the expected result, error, records read and frames sent.
    const struct {
        const char* what;
        bool breakOnThird;
        PerfektEmulator::Injection injection;
        bool ok;
        int code;
        size_t records;
        int frames;
    } cases[] = {
        // PLU 2 is missing: reported once, the loop goes on.
        {"missing item", false, Inj("", PFault::Silence, 0, "", 0), true, 20, 2, 3},
        {"another code", false, Inj("$r", PFault::Refuse, 55, "", 1, 1), false, 55, 1, 2},
        {"a break after a missing item", true, Inj("", PFault::Silence, 0, "", 0), false, -7, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartDevice(1);
        m_emu->SetPlu(1, EmuPlu("Jeden", "0000000000000", "100"));
        m_emu->SetPlu(3, EmuPlu("Trzy", "0000000000000", "300"));
        // An injection with times 0 is not injected, and those cases rest on PLU 2 being absent
        // from the register.
        if (c.injection.times != 0) m_emu->Inject(c.injection);
        if (c.breakOnThird) {
            CTelepathy* serial = m_serial.get();
            Host().SetEventHook([serial](const HostEvent& e) {
                if (e.code == ECR_EVENT_ITEM && e.text == "PLU - 3") serial->Break();
            });
        }
        std::vector<EcrItemRecord> items = {PerfektItem(1, "", 0), PerfektItem(2, "", 0), PerfektItem(3, "", 0)};
        // Code 20 for the missing PLU 2 is reported once as event 6, and the loop goes on to PLU 3
        // (three frames). The refusal 55 on the second $r stops the loop after two frames with one
        // record. A break at PLU 3's progress ends the job with -7 before its frame is sent.
        EXPECT_EQ(RunItems(kJobReadPlu, 38, items), c.ok);
        EXPECT_EQ(JobError(), c.code);
        EXPECT_EQ(Host().Items().size(), c.records);
        EXPECT_EQ(static_cast<int>(m_emu->Frames().size()), c.frames);
        if (c.code == 20) {
            auto sixes = Host().EventsWithCode(ECR_EVENT_DEVICE_ERROR);
            ASSERT_EQ(sixes.size(), 1u);
            EXPECT_EQ(sixes[0].value, 20);
        }
    }
}

// A register that sends the last answer of a whole read twice, on a line
// at its own pace: the copy is still coming in when the next job opens the
// line, and that job reads the register's goods once each, with error 0.
TEST_P(PerfektTest, TheJobAfterAnAnswerSentTwiceReadsEachRecordOnce) {
    // The slower clock and a line paced at 9600 keep the doubled $b answer still arriving when job
    // 2 opens the line. Each job must still list PLUs 1 to 3 exactly once.
    orv::platform::SetTimeScale(0.1);
    StartDevice(1);
    m_emu->SetLineSpeed(9600);
    for (uint32_t n = 1; n <= 3; ++n)
        m_emu->SetPlu(n, EmuPlu("Towar " + std::to_string(n), "200000000000" + std::to_string(n), "100"));
    m_emu->Inject(Inj("$b", PFault::Twice, 0, "", 1, 2));
    for (int job = 1; job <= 2; ++job) {
        SCOPED_TRACE(job);
        Host().Reset();
        Prepare(kJobReadAllPlu, 38);
        EXPECT_TRUE(Run(kJobReadAllPlu)) << JobError() << " " << JobText();
        EXPECT_EQ(JobError(), 0);
        std::vector<uint32_t> numbers;
        for (const EcrItemRecord& it : Host().Items()) numbers.push_back(it.number);
        EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3}));
    }
}

// A host whose read callbacks break the job off.
CTelepathy* g_breakingSerial = nullptr;
// These read callbacks break the job from inside the host's callback. g_breakingSerial must be set
// before a job that uses them runs.
void ECR_CALL BreakOnItem(const EcrItemRecord*) { g_breakingSerial->Break(); }
void ECR_CALL BreakOnDept(const EcrDeptRecord*) { g_breakingSerial->Break(); }

TEST_P(PerfektTest, ABreakInAReadCallbackEndsTheJobAlsoAfterTheLastRecord) {
    StartDevice(4);
    m_emu->SetPlu(1, EmuPlu("Jeden", "0000000000000", "100"));
    m_emu->SetDept(1, "Og\xA2lny          ");
    g_breakingSerial = m_serial.get();
    std::vector<EcrItemRecord> items = {PerfektItem(1, "", 0)};
    Prepare(kJobReadPlu, 54);
    g_jobBlock.items = items.data();
    g_jobBlock.count = 1;
    g_jobBlock.itemReadCb = &BreakOnItem;
    EXPECT_FALSE(Run(kJobReadPlu));
    // PLU 1 is the only record requested, so the break lands after the last record and still fails
    // the job with -7.
    EXPECT_EQ(JobError(), -7);

    // The first job's break is cleared so that the department read fails only through BreakOnDept.
    m_serial->ClearBreak();
    Host().Reset();
    Prepare(kJobReadAllDept, 54);
    g_jobBlock.deptReadCb = &BreakOnDept;
    EXPECT_FALSE(Run(kJobReadAllDept));
    EXPECT_EQ(JobError(), -7);
    EXPECT_EQ(m_emu->CountCommand("$r"), 2);   // PLU 1, department 1; nothing after the break
}

// A break when the register sees its k-th frame ends every job with -7,
// and nothing more is sent.
TEST_P(PerfektTest, ABreakAtAnyFrameEndsTheJob) {
    const uint32_t jobs[] = {kJobPgmPlu, kJobReadAllPlu, kJobClearSale, kJobReadAllDept, kJobReadStatus};
    for (uint32_t job : jobs) {
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(std::to_string(job) + " at frame " + std::to_string(k));
            StartDevice(4);
            for (uint32_t n = 1; n <= 4; ++n) {
                PerfektEmuPlu p = EmuPlu("P" + std::to_string(n), "0000000000000", "100");
                // A sold quantity of 1000 (that is 1.0, since 3000 reads as 3.0 in the sales test)
                // gives the clear-sale job records to rewrite.
                p.quantity = 1000;
                m_emu->SetPlu(n, p);
                m_emu->SetDept(n, "D" + std::to_string(n) + "              ");
            }
            CTelepathy* serial = m_serial.get();
            // The counter is shared with the hook's copy, so the test can see afterwards how many
            // frames arrived.
            auto seen = std::make_shared<int>(0);
            m_emu->SetFrameHook([serial, seen, k](const PerfektEmulator::Frame&) {
                if (++*seen == k) serial->Break();
            });
            std::vector<EcrItemRecord> items;
            for (uint32_t n = 1; n <= 5; ++n) items.push_back(PerfektItem(n, "X", 1.0));
            Prepare(job, 54);
            g_jobBlock.items = items.data();
            g_jobBlock.count = static_cast<uint32_t>(items.size());
            const bool ok = Run(job);
            if (*seen < k) continue;   // the job ended before its k-th frame
            EXPECT_FALSE(ok);
            EXPECT_EQ(JobError(), -7);
            // Exactly k frames means nothing was sent after the break, and no item was confirmed.
            EXPECT_EQ(static_cast<int>(m_emu->Frames().size()), k);
            EXPECT_TRUE(Host().Confirmations().empty());
        }
    }
}

// ---------------------------------------------------------------- departments

TEST_P(PerfektTest, Departments) {
    StartDevice(4);
    std::vector<EcrDeptRecord> depts(3);
    const char* names[] = {PL("Nabiał"), "Pieczywo", "Napoje i soki owocowe"};
    for (uint32_t i = 0; i < 3; ++i) {
        depts[i].number = i + 1;
        std::strcpy(depts[i].name, names[i]);
    }
    // The third name is longer than 16 characters and is stored cut to its first 16, "Napoje i
    // soki ow".
    ASSERT_TRUE(RunDepts(kJobPgmDept, 62, depts));
    auto progress = Host().EventsWithCode(ECR_EVENT_ITEM);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].text, PL("Grupa tow. 1 - Nabiał"));
    EXPECT_EQ(m_emu->Dept(3), "Napoje i soki ow");

    Host().Reset();
    m_emu->ClearFrames();
    Prepare(kJobReadAllDept, 62);
    ASSERT_TRUE(Run(kJobReadAllDept));
    auto read = Host().Depts();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_STREQ(read[0].name, PL("Nabiał          "));
    EXPECT_EQ(read[2].number, 3u);
    // Three departments take four $r requests, since reading goes on to a fourth. Progress steps
    // by 10 per request, from 10 to 40.
    EXPECT_EQ(m_emu->CountCommand("$r"), 4);
    auto events = Host().EventsWithCode(ECR_EVENT_ITEM);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].text, "Pobieranie danych grupy tow. - 1");
    EXPECT_EQ(events[0].percent, 10);
    EXPECT_EQ(events[3].percent, 40);

    // No department at all: the register's 111 fails the job.
    StartDevice(4);
    Prepare(kJobReadAllDept, 54);
    EXPECT_FALSE(Run(kJobReadAllDept));
    EXPECT_EQ(JobError(), 111);
    EXPECT_EQ(JobText(), PL("Błędny numer rekordu"));

    std::vector<EcrDeptRecord> bad(1);
    bad[0].number = 11;
    // Department 11 is refused before traffic with the same code 111, and no #p is sent.
    EXPECT_FALSE(RunDepts(kJobPgmDept, 54, bad));
    EXPECT_EQ(JobError(), 111);
    EXPECT_EQ(m_emu->CountCommand("#p"), 0);
}

// ---------------------------------------------------------------- status, VAT, sales

TEST_P(PerfektTest, StatusAndVat) {
    StartDevice(1);
    Prepare(kJobReadStatus, 38);
    ASSERT_TRUE(Run(kJobReadStatus));
    auto calls = Host().StatusCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The status information joins its fields with CRLF, one field per line.
    EXPECT_STREQ(calls[0].status.information,
                 "Typ kasy : ECR Perfekt\r\nTryb pracy fiskalny\r\nTotalizery zerowe\r\n"
                 "Numer unikatowy : ABC12345678\r\nWersja software'u : 3.01\r\n");
    EXPECT_DOUBLE_EQ(calls[0].vat[0], 23.0);
    EXPECT_DOUBLE_EQ(calls[0].vat[4], -1.0);
    EXPECT_DOUBLE_EQ(calls[0].vat[7], -3.0);
    auto waits = Host().EventsWithCode(ECR_EVENT_WAIT);
    ASSERT_FALSE(waits.empty());
    // On success the last wait event reports 100 percent.
    EXPECT_EQ(waits.back().percent, 100);

    // A failed status read asks nothing more.
    Host().Reset();
    m_emu->ClearFrames();
    m_emu->Inject(Inj("$z", PFault::Refuse, 9));
    Prepare(kJobReadStatus, 38);
    EXPECT_FALSE(Run(kJobReadStatus));
    EXPECT_EQ(JobError(), 9);
    EXPECT_EQ(m_emu->CountCommand("$s"), 0);

    Host().Reset();
    Prepare(kJobReadVat, 38);
    ASSERT_TRUE(Run(kJobReadVat));
    ASSERT_EQ(Host().VatCalls().size(), 1u);
    // The VAT job hands all rates to the host in one call, so index 1 holds the second rate.
    EXPECT_DOUBLE_EQ(Host().VatCalls()[0][1], 8.0);
}

TEST_P(PerfektTest, SalesAreReadAndCleared) {
    StartDevice(1);
    m_emu->SetPlu(2, EmuPlu("Chleb", "0000000000000", "350"));
    PerfektEmuPlu sold = EmuPlu("Piwo", "5900000000024", "499", "7");
    sold.quantity = 3000;
    sold.value = 1497;
    m_emu->SetPlu(5, sold);

    // PLU 2 has no sale and is left out. PLU 5's quantity 3000 and value 1497 come out as 3.0 and
    // 14.97.
    Prepare(kJobReadSale, 38);
    ASSERT_TRUE(Run(kJobReadSale));
    auto sales = Host().Sales();
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0].item.number, 5u);
    EXPECT_STREQ(sales[0].item.code, "5900000000024");
    EXPECT_EQ(sales[0].sale.kind, 0u);
    EXPECT_EQ(sales[0].sale.number, 0u);
    EXPECT_EQ(sales[0].sale.plu, 5u);
    EXPECT_STREQ(sales[0].sale.name, "Piwo            ");
    EXPECT_DOUBLE_EQ(sales[0].sale.quantity, 3.0);
    EXPECT_DOUBLE_EQ(sales[0].sale.value, 14.97);

    Host().Reset();
    Prepare(kJobClearSale, 38);
    // Clearing reports the sales again, then rewrites PLU 5 with one #p that zeroes its quantity
    // and keeps its VAT "7".
    ASSERT_TRUE(Run(kJobClearSale));
    EXPECT_EQ(Host().Sales().size(), 1u);
    EXPECT_EQ(m_emu->Plu(5)->quantity, 0);
    EXPECT_EQ(m_emu->Plu(5)->vat, "7");
    EXPECT_EQ(m_emu->CountCommand("#p"), 1);

    // A refused rewrite fails the job with its code.
    m_emu->SetSale(5, 1000, 499);
    m_emu->Inject(Inj("#p", PFault::Refuse, 57));
    Host().Reset();
    Prepare(kJobClearSale, 38);
    EXPECT_FALSE(Run(kJobClearSale));
    EXPECT_EQ(JobError(), 57);
    EXPECT_EQ(JobText(), PL("Błąd modyfikacji rekordu"));

    // A sold item whose price lies beyond what can be written back: the
    // rewrite is not sent and the job fails with the price's own text, as a
    // programming job does.
    PerfektEmuPlu dear = EmuPlu("Zloto", "0000000000000", "2147483648");
    dear.quantity = 1000;
    dear.value = 1;
    m_emu->SetPlu(5, dear);
    Host().Reset();
    Prepare(kJobClearSale, 38);
    EXPECT_FALSE(Run(kJobClearSale));
    EXPECT_EQ(JobError(), 109);
    EXPECT_EQ(JobText(), PL("Cena towaru poza zakresem"));
    EXPECT_EQ(m_emu->Plu(5)->quantity, 1000);
    std::vector<EcrItemRecord> items = {PerfektItem(6, "Zloto", 21474836.48)};
    Host().Reset();
    EXPECT_FALSE(RunItems(kJobPgmPlu, 38, items));
    EXPECT_EQ(JobError(), 109);
    EXPECT_EQ(JobText(), PL("Cena towaru poza zakresem"));
}

}  // namespace
}  // namespace orv::test
