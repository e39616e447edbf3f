// The job framework end to end with a scripted logic class: events and
// titles, the open paths, the result rules, the job block's areas and
// callbacks, the item loop and the sale log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "job/job_block.h"
#include "job/job_framework_fixture.h"
#include "fakes/fake_logic.h"
#include "fakes/recording_host.h"
#include "util/cp1250.h"

using orv::test::CFakeLogic;
using orv::test::ConfirmKind;
using orv::test::DeviceRecord;
using orv::test::Host;
using orv::test::JobFramework;
using orv::test::kNoCalls;
using orv::test::kPort;
using orv::test::PrepareJobBlock;
using orv::test::RunJob;
using orv::test::SlotScript;
using orv::test::Utf8;

namespace {

using Codes = std::vector<int>;

TEST_F(JobFramework, SuccessfulJobSendsItsEventsInOrder) {
    ASSERT_TRUE(Run(15));
    EXPECT_EQ(Host().EventCodes(), (Codes{1, 2, 4, 10, 11}));
    auto events = Host().Events();
    EXPECT_EQ(events[0].text, "");
    EXPECT_EQ(events[1].text, PL("Odczyt danych o stawkach podatkowych"));
    EXPECT_EQ(events[2].text, PL("Proszę czekać..."));
    for (const auto& e : events) {
        EXPECT_EQ(e.percent, 0);
        EXPECT_EQ(e.value, 0);
    }
    EXPECT_EQ(logic.Calls(), (std::vector<std::string>{"Open(3,type=1)", "ReadVAT(3)", "Close(3)"}));
    EXPECT_EQ(logic.GetErrorCode(), 0);
    EXPECT_STREQ(logic.GetErrorMessage(), "");
    ASSERT_EQ(Host().VatCalls().size(), 1u);
    EXPECT_EQ(Host().VatCalls()[0][0], 23.0);
    EXPECT_EQ(Host().VatCalls()[0][7], -3.0);
}

struct TitleCase {
    uint32_t job;
    uint32_t kind;
    const char* title;
    const char* slot;   // first characters of the slot call
};

// Each case runs one job code against the fake and checks three things: the single title text the
// host sees, the slot called between Open and Close, and the closing events. Jobs 5, 6 and 18 all
// reach PgmPLU, and the kind passed on decides the title. Job 5 with kind 1 therefore gets the
// update title, just as job 6 does.
TEST_F(JobFramework, EveryJobSendsItsTitleAndCallsItsSlot) {
    const TitleCase cases[] = {
        {1, 0, PL("Odczyt danych o sprzedaży"), "ReadSale(3)"},
        {2, 0, PL("Zerowanie liczników danych o sprzedaży"), "ClearSale(3)"},
        {3, 0, PL("Odczyt danych o towarach"), "ReadAllPLU(3)"},
        {4, 0, PL("Odczyt danych o towarach"), "ReadPLU(3,3)"},
        {5, 0, PL("Programowanie danych o towarach"), "PgmPLU(3,3,kind=0)"},
        {6, 1, PL("Aktualizacja danych o towarach"), "PgmPLU(3,3,kind=1)"},
        {18, 2, PL("Programowanie danych o towarach"), "PgmPLU(3,3,kind=2)"},
        {5, 1, PL("Aktualizacja danych o towarach"), "PgmPLU(3,3,kind=1)"},
        {7, 1, PL("Kasowanie danych o towarach"), "DelPLU(3,3)"},
        {9, 0, PL("Odczyt danych o działach (grupach) towarowych"), "ReadAllDEPT(3)"},
        {11, 0, PL("Programowanie danych o działach (grupach) towarach"), "PgmDEPT(3,3)"},
        {12, 0, PL("Odczyt danych o jednostkach miary"), "ReadAllUnit(3)"},
        {13, 0, PL("Programowanie danych o jednostkach miary"), "PgmUNIT(3,3)"},
        {14, 0, PL("Odczyt statusu i konfiguracji kasy"), "ReadStatus(3,"},
        {15, 0, PL("Odczyt danych o stawkach podatkowych"), "ReadVAT(3)"},
    };
    // SetUp is called again for each case so that every job starts with a fresh block, a fresh
    // host and an empty call list. The arrays and count are then put back, because SetUp resets
    // them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        SetUp();
        logic.ClearCalls();
        g_jobBlock.items = items;
        g_jobBlock.depts = depts;
        g_jobBlock.units = units;
        g_jobBlock.count = 3;
        g_jobBlock.kind = c.kind;
        ASSERT_TRUE(Run(c.job));
        EXPECT_EQ(Host().EventCodes().front(), 1);
        ASSERT_EQ(Titles().size(), 1u);
        EXPECT_EQ(Utf8(Titles()[0]), Utf8(c.title));
        auto calls = logic.Calls();
        ASSERT_EQ(calls.size(), 3u);
        // rfind with position 0 is a prefix test. ReadStatus is matched only up to its comma
        // because the rest of its call string carries flags.
        EXPECT_EQ(calls[1].rfind(c.slot, 0), 0u) << calls[1];
        // The closing event is the last event whether the slot failed or not, and success is
        // reported exactly once.
        EXPECT_EQ(Host().EventCodes().back(), ECR_EVENT_CLOSED);
        EXPECT_EQ(Host().CountEvents(ECR_EVENT_SUCCEEDED), 1);
    }
}

// Job 8 is a job that succeeds with no slot call at all: the sequence is Open, then Close, with
// success and closed events after the title event.
TEST_F(JobFramework, DeleteAllGoodsOpensAndClosesWithoutOtherWork) {
    ASSERT_TRUE(Run(8));
    EXPECT_EQ(Host().EventCodes(), (Codes{1, 10, 11}));
    EXPECT_EQ(logic.Calls(), (std::vector<std::string>{"Open(3,type=1)", "Close(3)"}));
    EXPECT_EQ(logic.GetErrorCode(), 0);
}

TEST_F(JobFramework, JobsWithoutWorkFailWithACodeTheHostCanSee) {
    // These codes include 0, codes past the highest known job and a very large value. Each opens
    // the device, fails with code 25 and its fixed text, and still closes.
    for (uint32_t job : {10u, 16u, 17u, 0u, 19u, 1000u}) {
        SCOPED_TRACE(job);
        SetUp();
        logic.ClearCalls();
        ASSERT_TRUE(Run(job));
        EXPECT_EQ(Host().EventCodes(), (Codes{1, 7, 11}));
        EXPECT_EQ(logic.GetErrorCode(), 25);
        EXPECT_STREQ(logic.GetErrorMessage(), PL("Rozkaz niedostępny w tej wersji programu kasy"));
        auto failed = Host().EventsWithCode(ECR_EVENT_FAILED);
        // The failed event carries the same code and the same text that GetErrorCode and
        // GetErrorMessage later return.
        EXPECT_EQ(failed[0].value, 25);
        EXPECT_EQ(failed[0].text, logic.GetErrorMessage());
        EXPECT_EQ(logic.Calls(), (std::vector<std::string>{"Open(3,type=1)", "Close(3)"}));
    }
}

struct OpenCase {
    int code;
    int openEvent;
};

TEST_F(JobFramework, OpenFailureSendsItsEventAndThenEightWithoutAWorker) {
    // Open codes -1 to -4 produce event 8, while -5, -7 and any positive code produce event 6.
    // Either way, a second event 8 follows.
    const OpenCase cases[] = {{-1, 8}, {-2, 8}, {-3, 8}, {-4, 8}, {-5, 6}, {-7, 6}, {5, 6}, {9999, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        logic.ClearCalls();
        logic.open = SlotScript{0, c.code, "open failed"};
        EXPECT_FALSE(Run(15));
        EXPECT_EQ(Host().EventCodes(), (Codes{1, c.openEvent, 8}));
        for (const auto& e : Host().Events()) {
            // Event 1 is the job's first event and carries none of the open failure's code or
            // text, so it is skipped.
            if (e.code == 1) continue;
            EXPECT_EQ(e.value, c.code);
            EXPECT_EQ(e.text, "open failed");
        }
        EXPECT_EQ(logic.GetErrorCode(), c.code);
        EXPECT_FALSE(logic.IsConnected());
        EXPECT_EQ(logic.Calls(), (std::vector<std::string>{"Open(3,type=1)"}));   // no Close, no slot
        // A failed open leaves the framework not running, and it makes no Close call because the
        // device never opened.
        EXPECT_EQ(logic.IsRunning(), 0);
    }
}

// Open succeeds only when it returns exactly 1. A return of 2 with no code set in either place is
// a failure, and it falls back to the system error 999999.
TEST_F(JobFramework, OpenCountsOnlyExactlyOne) {
    logic.open = SlotScript{2, 0, ""};
    logic.Protocol().m_nError = 0;
    EXPECT_FALSE(Run(15));
    EXPECT_EQ(Host().EventCodes(), (Codes{1, 6, 8}));
    EXPECT_EQ(logic.Calls().size(), 1u);
    // A failure without a code is still reported as one.
    EXPECT_EQ(logic.GetErrorCode(), 999999);
    EXPECT_STREQ(logic.GetErrorMessage(), PL("System kas fiskalnych - błąd systemu !"));
}

// The first run leaves protocol code 77 behind after a successful read. The second run's open
// fails without a code, and the result is still 999999 rather than 77. This shows that a protocol
// code from an earlier job is not carried into the next job's open.
TEST_F(JobFramework, OpenFailureWithoutACodeIgnoresAnEarlierJobsProtocolCode) {
    logic.readVat = SlotScript{0, 0, "", 77};   // an earlier job leaves 77 in the protocol
    ASSERT_TRUE(Run(15));
    ASSERT_EQ(logic.GetErrorCode(), 77);
    Host().Reset();
    logic.open = SlotScript{0, 0, ""};
    EXPECT_FALSE(Run(15));
    EXPECT_EQ(logic.GetErrorCode(), 999999);
    EXPECT_STREQ(logic.GetErrorMessage(), PL("System kas fiskalnych - błąd systemu !"));
    EXPECT_EQ(Host().EventCodes(), (Codes{1, 6, 8}));
}

// When open fails with no code of its own but the protocol was set to -3 during this open, the job
// reports -3 and the text the logic gives for that code. Because -3 maps to event 8, both events
// are 8.
TEST_F(JobFramework, OpenFailureWithoutACodeTakesTheProtocolsCode) {
    logic.open = SlotScript{0, 0, "", -3};
    logic.errorTexts[-3] = "port not open";
    EXPECT_FALSE(Run(15));
    EXPECT_EQ(logic.GetErrorCode(), -3);
    EXPECT_STREQ(logic.GetErrorMessage(), "port not open");
    EXPECT_EQ(Host().EventCodes(), (Codes{1, 8, 8}));
}

TEST_F(JobFramework, EventsSentThroughTheSocketReachTheJobsCallback) {
    // A logic subclass sends its item event through the socket object instead of the serial one.
    // The host still receives it with its text and percent, which shows that both paths end in the
    // job's callback.
    class OverTcp : public CFakeLogic {
    public:
        int ReadAllPLU(int, EcrItemReadCallback) override {
            GetSocket()->Notify(ECR_EVENT_ITEM, "over tcp", 50, 0);
            return 1;
        }
    } tcp;
    ASSERT_TRUE(RunJob(tcp, 3, &serial, &socket));
    auto items = Host().EventsWithCode(ECR_EVENT_ITEM);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "over tcp");
    EXPECT_EQ(items[0].percent, 50);
}

TEST_F(JobFramework, WithoutASerialObjectTheJobIsRefusedWithASystemError) {
    // Without a serial object the framework has no event sink. It refuses before calling Open and
    // sets only the system error.
    EXPECT_FALSE(RunJob(logic, 15, nullptr, &socket));
    EXPECT_EQ(logic.GetErrorCode(), 999999);
    EXPECT_STREQ(logic.GetErrorMessage(), PL("System kas fiskalnych - błąd systemu !"));
    EXPECT_TRUE(logic.Calls().empty());
    EXPECT_TRUE(Host().Events().empty());   // no event sink without the serial object
}

TEST_F(JobFramework, FailedStatusOrVatReadCallsNoCallback) {
    for (uint32_t job : {14u, 15u}) {
        SCOPED_TRACE(job);
        SetUp();
        // Both slots are scripted, so the same setup serves job 14 and job 15 alike.
        logic.readVat = SlotScript{0, 7, "no rates"};
        logic.readStatus = SlotScript{0, 7, "no rates"};
        ASSERT_TRUE(Run(job));
        // A failed read must not hand partial or stale status or rates to the host, so the read
        // callback count stays at zero.
        EXPECT_EQ(Host().ReadCallbackCount(), 0);
        EXPECT_EQ(Host().EventCodes(), (Codes{1, 2, 4, 7, 11}));
        auto failed = Host().EventsWithCode(ECR_EVENT_FAILED);
        EXPECT_EQ(failed[0].value, 7);
        EXPECT_EQ(failed[0].text, "no rates");
        EXPECT_EQ(logic.GetErrorCode(), 7);
    }
}

TEST_F(JobFramework, StatusReadGetsAZeroedAreaAndUndefinedRates) {
    // The status area is first filled with 0x5A bytes and every rate is set to 1.0. This proves
    // the framework clears the area and resets the rates before the slot runs, as the fake's
    // zeroed=1 and vat=1 flags record.
    std::memset(&g_jobBlock.status, 0x5A, sizeof g_jobBlock.status);
    for (double& r : g_jobBlock.vat.rate) r = 1.0;
    std::strcpy(logic.status.device_text, "ECR 1");
    logic.writeVatInStatus = false;   // a device that reports no rates
    ASSERT_TRUE(Run(14));
    ASSERT_EQ(logic.Calls()[1], "ReadStatus(3,zeroed=1,vat=1)");
    auto calls = Host().StatusCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_STREQ(calls[0].status.device_text, "ECR 1");
    // The device writes no rates, so every rate the host receives is still the -3.0 the framework
    // put there.
    for (double r : calls[0].vat) EXPECT_EQ(r, -3.0);
}

TEST_F(JobFramework, VatReadStartsFromUndefinedRates) {
    // A device that writes only the first rate leaves -3.0 in the others.
    class OneRate : public CFakeLogic {
    public:
        // The override records what the framework passed in before it writes only rate 0. This
        // shows that the array arrives already filled with -3.0 rather than the block's 1.0
        // values.
        int ReadVAT(int, double vat[8]) override {
            for (int i = 0; i < 8; ++i) seen[i] = vat[i];
            vat[0] = 23.0;
            return 1;
        }
        double seen[8] = {};
    } one;
    for (double& r : g_jobBlock.vat.rate) r = 1.0;
    ASSERT_TRUE(RunJob(one, 15, &serial, &socket));
    for (double r : one.seen) EXPECT_EQ(r, -3.0);
    auto vat = Host().VatCalls();
    ASSERT_EQ(vat.size(), 1u);
    EXPECT_EQ(vat[0][0], 23.0);
    EXPECT_EQ(vat[0][1], -3.0);
}

// A slot that fails with code 0, while the protocol holds 5 set during this job, reports 5
// together with the logic's text for 5. The failed event and GetErrorMessage use that same pair.
TEST_F(JobFramework, FailedSlotWithoutACodeTakesTheProtocolsCodeAndText) {
    logic.readAllDept = SlotScript{0, 0, "", 5};
    logic.errorTexts[5] = "device said no";
    ASSERT_TRUE(Run(9));
    EXPECT_EQ(logic.GetErrorCode(), 5);
    EXPECT_STREQ(logic.GetErrorMessage(), "device said no");
    auto failed = Host().EventsWithCode(ECR_EVENT_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value, 5);
    EXPECT_EQ(failed[0].text, "device said no");
}

// Protocol code 77 was set before the job began, so it is not taken. The slot's uncoded failure
// falls back to 25 and its fixed text.
TEST_F(JobFramework, StaleProtocolCodeFromAnEarlierJobIsNotTaken) {
    logic.Protocol().m_nError = 77;       // left by an earlier job
    logic.readAllDept = SlotScript{0, 0, ""};
    ASSERT_TRUE(Run(9));
    EXPECT_EQ(logic.GetErrorCode(), 25);
    EXPECT_STREQ(logic.GetErrorMessage(), PL("Rozkaz niedostępny w tej wersji programu kasy"));
}

// For slots too, only 1 counts as success. A return of 2 with no code still ends in the failed
// event and a nonzero code.
TEST_F(JobFramework, SlotReturningNeitherZeroNorOneFails) {
    logic.readAllPlu = SlotScript{2, 0, ""};
    ASSERT_TRUE(Run(3));
    EXPECT_EQ(Host().EventCodes(), (Codes{1, 2, 4, 7, 11}));
    EXPECT_NE(logic.GetErrorCode(), 0);
}

// The block's arrays are left null while the count is 3. Every job that needs an array must then
// fail with -1 and the parameter text, before its slot is ever called.
TEST_F(JobFramework, NullArraysFailTheJobWithoutReadingThem) {
    struct Case {
        uint32_t job;
        const char* slot;
    } cases[] = {{4, "ReadPLU"}, {5, "PgmPLU"}, {6, "PgmPLU"}, {7, "DelPLU"},
                 {18, "PgmPLU"}, {11, "PgmDEPT"}, {13, "PgmUNIT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        SetUp();
        logic.ClearCalls();
        g_jobBlock.count = 3;
        ASSERT_TRUE(Run(c.job));
        EXPECT_EQ(Host().EventCodes(), (Codes{1, 2, 4, 7, 11}));
        EXPECT_EQ(logic.GetErrorCode(), -1);
        EXPECT_STREQ(logic.GetErrorMessage(), PL("Niewłaściwe parametry zadania"));
        for (const auto& call : logic.Calls()) EXPECT_EQ(call.find(c.slot), std::string::npos) << call;
        EXPECT_TRUE(Host().Confirmations().empty());
    }
}

TEST_F(JobFramework, NegativeCountIsRefusedLikeAMissingArray) {
    g_jobBlock.items = items;
    // Cast to unsigned, -2 becomes 4294967294. The framework refuses this count just as it refuses
    // a null array, so only Open and Close run.
    g_jobBlock.count = static_cast<uint32_t>(-2);
    ASSERT_TRUE(Run(5));
    EXPECT_EQ(logic.GetErrorCode(), -1);
    EXPECT_EQ(logic.Calls().size(), 2u);   // Open and Close only
}

TEST_F(JobFramework, NullHostCallbacksAreEmptyFunctions) {
    // Value-initialising the block leaves every host callback null, and progress is nulled as
    // well. Jobs that read, write or fail an item must then run without a crash and record
    // nothing.
    g_jobBlock = EcrJobBlock{};
    g_jobBlock.device = DeviceRecord(1, kPort);
    g_jobBlock.device.progress = nullptr;
    logic.plus.resize(2);
    logic.depts.resize(2);
    logic.units.resize(1);
    logic.sales.resize(1);
    logic.itemFailures[0] = SlotScript{0, 8, "refused"};
    g_jobBlock.items = items;
    g_jobBlock.depts = depts;
    g_jobBlock.units = units;
    g_jobBlock.count = 2;
    for (uint32_t job : {1u, 2u, 3u, 4u, 5u, 9u, 11u, 12u, 13u, 14u, 15u}) {
        SCOPED_TRACE(job);
        ASSERT_TRUE(Run(job));
    }
    EXPECT_TRUE(Host().Events().empty());
}

// Each read job hands every record the fake holds to the matching host callback, in order: items
// for job 3, departments for 9, units for 12 and sales for 1.
TEST_F(JobFramework, ReadRecordsReachTheReadCallbacks) {
    logic.plus.resize(2);
    logic.plus[0].number = 1;
    logic.plus[1].number = 2;
    logic.depts.resize(1);
    logic.depts[0].number = 4;
    logic.units.resize(1);
    logic.units[0].number = 5;
    logic.sales.resize(1);
    logic.sales[0].second.plu = 6;
    ASSERT_TRUE(Run(3));
    ASSERT_TRUE(Run(9));
    ASSERT_TRUE(Run(12));
    ASSERT_TRUE(Run(1));
    ASSERT_EQ(Host().Items().size(), 2u);
    EXPECT_EQ(Host().Items()[1].number, 2u);
    ASSERT_EQ(Host().Depts().size(), 1u);
    EXPECT_EQ(Host().Depts()[0].number, 4u);
    ASSERT_EQ(Host().Units().size(), 1u);
    EXPECT_EQ(Host().Units()[0].number, 5u);
    ASSERT_EQ(Host().Sales().size(), 1u);
    EXPECT_EQ(Host().Sales()[0].sale.plu, 6u);
}

TEST_F(JobFramework, ConfirmationTextIsCutTo63Characters) {
    // An item failure text of 100 characters reaches the host cut to 63, and this holds for item,
    // department and unit confirmations alike.
    const std::string longText(100, 'x');
    g_jobBlock.items = items;
    g_jobBlock.depts = depts;
    g_jobBlock.units = units;
    g_jobBlock.count = 1;
    logic.itemFailures[0] = SlotScript{0, 12, longText};
    ASSERT_TRUE(Run(5));
    ASSERT_TRUE(Run(11));
    ASSERT_TRUE(Run(13));
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 3u);
    EXPECT_EQ(confirms[0].kind, ConfirmKind::Item);
    EXPECT_EQ(confirms[1].kind, ConfirmKind::Dept);
    EXPECT_EQ(confirms[2].kind, ConfirmKind::Unit);
    for (const auto& c : confirms) {
        EXPECT_EQ(c.code, 12);
        EXPECT_EQ(c.text, std::string(63, 'x'));
    }
}

TEST_F(JobFramework, ErrorTextKeepsItsBufferAcrossJobs) {
    // The message pointer is taken before the job runs. A 2000-character text must be cut to 511
    // in the same buffer, so pointers the host kept earlier stay valid.
    const char* before = logic.GetErrorMessage();
    logic.readAllPlu = SlotScript{0, 3, std::string(2000, 'e')};
    ASSERT_TRUE(Run(3));
    EXPECT_EQ(logic.GetErrorMessage(), before);
    EXPECT_EQ(std::strlen(logic.GetErrorMessage()), 511u);
}

TEST_F(JobFramework, ExceptionInASlotEndsTheJobAsAFailureAndClosesTheDevice) {
    // An exception thrown in the slot is turned into the system error 999999. The device is still
    // closed and the running flag is cleared.
    logic.throwInSlot = true;
    ASSERT_TRUE(Run(3));
    EXPECT_EQ(Host().EventCodes(), (Codes{1, 2, 4, 7, 11}));
    EXPECT_EQ(logic.GetErrorCode(), 999999);
    EXPECT_EQ(logic.Calls().back(), "Close(3)");
    EXPECT_EQ(logic.IsRunning(), 0);
}

// ---- the item loop ----

class ItemLoop : public JobFramework {
protected:
    // Every item-loop test starts with the fixture's three items: the two lines below put them
    // back after the base SetUp.
    void SetUp() override {
        JobFramework::SetUp();
        g_jobBlock.items = items;
        g_jobBlock.count = 3;
    }
    // Gathers the percent of each item event, in order, so that the progress steps can be compared
    // as a list.
    std::vector<int> Percents() {
        std::vector<int> p;
        for (const auto& e : Host().EventsWithCode(ECR_EVENT_ITEM)) p.push_back(e.percent);
        return p;
    }
};

TEST_F(ItemLoop, EachItemSendsItsProgress) {
    ASSERT_TRUE(Run(5));
    // The percent is item index times 100 divided by the count, with the fraction dropped:
    // 100/3=33, 200/3=66, 300/3=100.
    EXPECT_EQ(Percents(), (std::vector<int>{33, 66, 100}));
    auto ev = Host().EventsWithCode(ECR_EVENT_ITEM);
    EXPECT_EQ(ev[0].text, "#10");
    EXPECT_EQ(ev[2].text, "#12");
    EXPECT_TRUE(Host().Confirmations().empty());   // only failures are confirmed
    // Each item sends one event 5 between the wait event 4 and the success event 10.
    EXPECT_EQ(Host().EventCodes(), (Codes{1, 2, 4, 5, 5, 5, 10, 11}));
}

TEST_F(ItemLoop, CountZeroCountsAsOne) {
    // A count of 0 is treated as one item, so a single step of 100 percent is sent.
    g_jobBlock.count = 0;
    ASSERT_TRUE(Run(7));
    EXPECT_EQ(Percents(), (std::vector<int>{100}));
}

TEST_F(ItemLoop, PercentagesForSevenItems) {
    EcrItemRecord seven[7]{};
    g_jobBlock.items = seven;
    g_jobBlock.count = 7;
    ASSERT_TRUE(Run(5));
    // These values show that the product is taken before the division: 400/7 gives 57. Dividing
    // first would give 14*4=56.
    EXPECT_EQ(Percents(), (std::vector<int>{14, 28, 42, 57, 71, 85, 100}));
}

TEST_F(ItemLoop, FailedItemIsConfirmedAndTheLastItemDecides) {
    // The middle item, number 11, fails and is confirmed with its own code and text. Because the
    // last item succeeded, the job as a whole succeeds with code 0.
    logic.itemFailures[1] = SlotScript{0, 40, "bad item"};
    ASSERT_TRUE(Run(5));
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].number, 11u);
    EXPECT_EQ(confirms[0].code, 40);
    EXPECT_EQ(confirms[0].text, "bad item");
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_SUCCEEDED), 1);   // the last item went through
    EXPECT_EQ(logic.GetErrorCode(), 0);

    // Second half: only the last item fails, and its code 41 becomes the job's result.
    SetUp();
    logic.itemFailures.clear();
    logic.itemFailures[2] = SlotScript{0, 41, "last bad"};
    ASSERT_TRUE(Run(5));
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_FAILED), 1);
    EXPECT_EQ(logic.GetErrorCode(), 41);
}

TEST_F(ItemLoop, FailedItemWithoutACodeGetsOne) {
    // An item that fails with neither a code nor a text is still confirmed with a nonzero code and
    // a non-empty text.
    logic.itemFailures[0] = SlotScript{0, 0, ""};
    ASSERT_TRUE(Run(7));
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_NE(confirms[0].code, 0);
    EXPECT_FALSE(confirms[0].text.empty());
}

TEST_F(ItemLoop, FirstFailureNotOnTheLastItemSendsEventSixWhenAsked) {
    // With the option on, only the first failure sends event 6, and it carries that item's code
    // and text. The second failure is confirmed without a further event 6.
    logic.loopOptions.event6OnFirstFailure = true;
    logic.itemFailures[0] = SlotScript{0, 50, "first"};
    logic.itemFailures[1] = SlotScript{0, 51, "second"};
    ASSERT_TRUE(Run(5));
    auto six = Host().EventsWithCode(ECR_EVENT_DEVICE_ERROR);
    ASSERT_EQ(six.size(), 1u);
    EXPECT_EQ(six[0].value, 50);
    EXPECT_EQ(six[0].text, "first");
    EXPECT_EQ(Host().Confirmations().size(), 2u);

    // Without the option no event 6; a failure on the last item alone neither.
    SetUp();
    logic.itemFailures.clear();
    // Here the failure is on the last item only, so no event 6 is sent. The final line turns the
    // option back off so that it cannot leak into later tests.
    logic.itemFailures[2] = SlotScript{0, 52, "last"};
    ASSERT_TRUE(Run(5));
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_DEVICE_ERROR), 0);
    logic.loopOptions.event6OnFirstFailure = false;
}

TEST_F(ItemLoop, BreakEndsTheLoopAtOnceWithoutAConfirmation) {
    // The break code -7 on the second item ends the loop after its progress step, so the third
    // item never runs. The item is not confirmed, and the job fails with -7 and a non-empty text.
    logic.itemFailures[1] = SlotScript{0, -7, ""};
    ASSERT_TRUE(Run(5));
    EXPECT_EQ(Percents(), (std::vector<int>{33, 66}));
    EXPECT_TRUE(Host().Confirmations().empty());
    EXPECT_EQ(logic.GetErrorCode(), -7);
    auto failed = Host().EventsWithCode(ECR_EVENT_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value, -7);
    EXPECT_FALSE(failed[0].text.empty());
}

// The host breaks the job off while the last item's exchange runs, and the
// exchange ends its own way (a spoilt answer, the family's code): the job
// reports -7, whatever the link was doing when the break came.
TEST_F(ItemLoop, AJobABreakEndedReportsMinus7WhateverTheItemEndedWith) {
    logic.itemFailures[2] = SlotScript{0, 23, "bad answer"};
    // The hook calls Break once the last item's 100 percent event arrives, that is, during that
    // item's exchange. Even though that exchange fails with its own code 23, the job reports -7.
    Host().SetEventHook([this](const orv::test::HostEvent& e) {
        if (e.code == ECR_EVENT_ITEM && e.percent == 100) logic.Break();
    });
    ASSERT_TRUE(Run(5));
    EXPECT_EQ(logic.GetErrorCode(), -7);
    auto failed = Host().EventsWithCode(ECR_EVENT_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value, -7);
}

TEST_F(ItemLoop, BreakLeftOnlyInTheProtocolAlsoEndsTheLoop) {
    // The item function fails without copying the protocol's -7.
    logic.itemFailures[0] = SlotScript{0, 0, "", -7};
    ASSERT_TRUE(Run(5));
    EXPECT_EQ(Percents(), (std::vector<int>{33}));
    EXPECT_TRUE(Host().Confirmations().empty());
    EXPECT_EQ(logic.GetErrorCode(), -7);
    auto failed = Host().EventsWithCode(ECR_EVENT_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value, -7);
}

TEST_F(ItemLoop, AcceptedItemsAreConfirmedWhenAsked) {
    // With confirmSuccess on, every accepted item is confirmed too, each with code 0 and an empty
    // text.
    logic.loopOptions.confirmSuccess = true;
    ASSERT_TRUE(Run(5));
    auto confirms = Host().Confirmations();
    ASSERT_EQ(confirms.size(), 3u);
    for (const auto& c : confirms) {
        EXPECT_EQ(c.code, 0);
        EXPECT_EQ(c.text, "");
    }
}

}  // namespace
