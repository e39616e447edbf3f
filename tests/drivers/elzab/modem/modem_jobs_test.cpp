// The library driver's jobs: status and VAT, the modem question at the end,
// sales in the three option modes and their clearing, goods, departments
// and units read and written in one call per batch, and the same through
// the exports.
#include <atomic>
#include <thread>

#include "api/registry.h"
#include "drivers/elzab/modem/modem_fixture.h"
#include "util/chrarr.h"
#include "util/cp1250.h"

namespace orv::test {
namespace {

// Fixture that runs the library driver's jobs on a CEM_ECR object directly, without the exports.
// Each test calls Prepare for the job and device, then fills the shared g_jobBlock with items,
// departments or units, then calls Run. The fake library records each call's name and request, so
// the test can check what was sent and what reached the host.
class ModemJobs : public ModemTest {
protected:
    // Runs job on a fresh driver for the device; EcrError-like result.
    int Run(uint32_t job, const EcrDeviceRecord& dev) {
        // The device and its progress callback go into the shared job block before the job starts.
        // Run returns the logic's error code even when the job did not start, so a refusal shows
        // up both as a failed expectation and as the returned code.
        g_jobBlock.device = dev;
        g_jobBlock.progressCb = dev.progress;
        EXPECT_TRUE(Job(logic, job, dev)) << "not started: " << logic.GetErrorCode();
        return logic.GetErrorCode();
    }
    // Prepares the job block with an item array.
    void Items(std::vector<EcrItemRecord>& items, uint32_t kind = 0) {
        // The block keeps a raw pointer into the caller's vector, so the vector must stay alive
        // and unresized until Run returns. In these tests, kind 1 with job 6 leads to __ZCTowar,
        // and kind 2 with job 18 leads to __ZDBarkod.
        g_jobBlock.items = items.data();
        g_jobBlock.count = static_cast<uint32_t>(items.size());
        g_jobBlock.kind = kind;
    }
    // Keeps only the item number and code, in the order the confirmations came, so a test can
    // compare which items were confirmed and in what order; texts are checked on their own.
    std::vector<std::pair<uint32_t, int>> Confirms() const {
        std::vector<std::pair<uint32_t, int>> out;
        for (const HostConfirm& c : Host().Confirmations()) out.emplace_back(c.number, c.code);
        return out;
    }
    // Every item made here has department 1 and unit 1. vat is the group number; a group of 0 with
    // a rate set is resolved by the job, as item 4 below shows.
    static EcrItemRecord Goods(uint32_t number, const char* name, double price, uint32_t vat = 1,
                               const char* code = "") {
        EcrItemRecord r = HostItemRecord({.number = number, .name = name, .code = code, .price = price, .vat = vat,
                                          .dept = 1, .unit = 1});
        return r;
    }

    // One logic object serves every case of a test's loop; its error code after each job is what
    // Run returns.
    CEM_ECR logic;
};

TEST_F(ModemJobs, StatusOverTheModemAsksToCloseTheLinkAtTheEnd) {
    EcrDeviceRecord dev = Device(28, 8);
    // Answer 1 is tried first, then 0.
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        fake.Reset();
        Host().Reset();
        Answer(answer);
        Prepare(14, dev);
        ASSERT_EQ(Run(14, dev), 0) << logic.GetErrorMessage();
        auto status = Host().StatusCalls();
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].status.device_type, 14u);
        EXPECT_STREQ(status[0].status.unique_number, "ALFA");
        EXPECT_STREQ(status[0].status.date, "10-12-26");
        EXPECT_STREQ(status[0].status.time, "12:30");
        EXPECT_EQ(status[0].status.receipt_number, 123u);
        for (uint32_t s : status[0].status.status) EXPECT_EQ(s, 0u);
        EXPECT_EQ(status[0].vat[0], 23.0);
        EXPECT_EQ(status[0].vat[6], -1.0);
        EXPECT_EQ(status[0].vat[7], -3.0);
        // Questions() is not emptied by the resets above, so the second round expects two: one
        // question from each round. __ModStop is counted afresh after fake.Reset.
        EXPECT_EQ(Questions().size(), answer == 1 ? 1u : 2u);
        EXPECT_EQ(Questions().back(), PL("Czy zamknąć łącze modemowe ?"));
        EXPECT_EQ(fake.CountOf("__ModStop"), answer == 1 ? 1 : 0);
        EXPECT_TRUE(ExchangeFilesLeft().empty());
    }
}

TEST_F(ModemJobs, OnlyAStatusReadOverTheModemAsks) {
    struct Case {
        int type, kind;
        uint32_t job;
    } cases[] = {{28, 8, 15}, {92, 13, 14}, {28, 7, 14}, {28, 8, 12}};
    Answer(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.job));
        fake.Reset();
        EcrDeviceRecord dev = Device(c.type, c.kind);
        Prepare(c.job, dev);
        EXPECT_EQ(Run(c.job, dev), 0) << logic.GetErrorMessage();
        EXPECT_EQ(fake.CountOf("__ModStop"), 0);
    }
    EXPECT_TRUE(Questions().empty());
}

TEST_F(ModemJobs, ABreakDuringTheQuestionStopsNothing) {
    // The hook outlives the test on its helper thread: it touches no local.
    static std::atomic<int> asked{0};
    // The counter is static, so the hook can reach it without capturing anything. It is reset here
    // because a static keeps its value from any earlier run of the test.
    asked = 0;
    // The hook counts the question and holds it open for 300 ms before answering 1, which gives
    // the breaker time to break while the question is open.
    orv::platform::SetMessageHook([](orv::platform::MessageKind, const std::string&, int) {
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 1;
    });
    EcrDeviceRecord dev = Device(28, 8);
    Prepare(14, dev);
    g_jobBlock.device = dev;
    // The breaker polls every 5 ms for up to 2000 rounds, about 10 s, and then breaks whether or
    // not the question came, so the join below cannot hang.
    std::thread breaker([this] {
        // The break comes while the question is open.
        for (int i = 0; i < 2000 && asked.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        serial.Break();
    });
    Job(logic, 14, dev);
    breaker.join();
    // Although the hook answers 1, the break keeps __ModStop from being called, and no exchange
    // file is left behind.
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(fake.CountOf("__ModStop"), 0);
    EXPECT_TRUE(ExchangeFilesLeft().empty());
}

TEST_F(ModemJobs, SalesInTheThreeOptionModes) {
    fake.Do("sale", "", "17\t1.5\t375");
    fake.Do("sale", "", "18\t-2\t-1000");
    fake.Do("package", "", "3\t4\t200");
    // With flags 0 and job 1, the read uses __OTSpMax and __OOpak, and the package line adds a
    // third sale. Flags 2 uses __OPSprzed. Flags 1, or job 2, reads with __OSprzed and then clears
    // with __KSprOp.
    struct Case {
        uint32_t flags;
        uint32_t job;
        std::vector<std::string> calls;
        size_t sales;
    } cases[] = {
        {0, 1, {"__OZegar", "__OTSpMax", "__OOpak"}, 3},
        {2, 1, {"__OZegar", "__OPSprzed"}, 2},
        {1, 1, {"__OZegar", "__OSprzed", "__KSprOp"}, 2},
        {0, 2, {"__OZegar", "__OSprzed", "__KSprOp"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + "/" + std::to_string(c.job));
        // The script is reset and written again each round, so every mode reads the same three
        // lines.
        fake.Do("reset");
        fake.Do("sale", "", "17\t1.5\t375");
        fake.Do("sale", "", "18\t-2\t-1000");
        fake.Do("package", "", "3\t4\t200");
        Host().Reset();
        EcrDeviceRecord dev = Device(28, 7);
        dev.flags = c.flags;
        Prepare(c.job, dev);
        EXPECT_EQ(Run(c.job, dev), 0) << logic.GetErrorMessage();
        EXPECT_EQ(fake.Names(), c.calls);
        auto sales = Host().Sales();
        ASSERT_EQ(sales.size(), c.sales);
        EXPECT_EQ(sales[0].sale.plu, 17u);
        EXPECT_EQ(sales[0].item.number, 17u);
        // Quantities come through as written, and values are in hundredths: "17\t1.5\t375" gives
        // quantity 1.5 and value 3.75, and "18\t-2\t-1000" gives -2 and -10.0.
        EXPECT_EQ(Value(sales[0].sale.quantity), 1.5);
        EXPECT_EQ(Value(sales[0].sale.value), 3.75);
        EXPECT_EQ(Value(sales[1].sale.quantity), -2.0);
        EXPECT_EQ(Value(sales[1].sale.value), -10.0);
    }
}

// After a good read, job 2 clears sales with __KSprOp. Here each read is spoiled, and none may
// clear. A non-number or a missing field gives 6, a library result of 0x81 comes back as 129, and
// a header of another register gives 22.
TEST_F(ModemJobs, SalesAreNotClearedAfterABadOrFailedRead) {
    struct Case {
        const char* what;
        std::function<void(FakeWinip&)> script;
        int error;
    } cases[] = {
        {"bad line", [](FakeWinip& f) { f.Do("sale", "", "17\tx\t375"); }, 6},
        {"missing field", [](FakeWinip& f) { f.Do("sale", "", "17\t1"); }, 6},
        {"library error", [](FakeWinip& f) { f.Result("__OSprzed", 0x81); }, 129},
        {"other register", [](FakeWinip& f) { f.Do("header", "__OSprzed", "#6\r\n#\r\n#"); }, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.Reset();
        fake.Do("sale", "", "16\t1\t100");
        c.script(fake);
        EcrDeviceRecord dev = Device(28, 7);
        Prepare(2, dev);
        EXPECT_EQ(Run(2, dev), c.error);
        EXPECT_EQ(fake.CountOf("__KSprOp"), 0);
        EXPECT_TRUE(ExchangeFilesLeft().empty());
    }
}

TEST_F(ModemJobs, GoodsAreProgrammedInOneCallWithRefusalsConfirmed) {
    std::vector<EcrItemRecord> items = {
        Goods(1, "Chleb", 2.5, 1, "5901234123457"),
        Goods(2, "Drogi", -1.0),                      // refused: price
        Goods(3, "Zajety", 1.0),                      // refused by the register
        Goods(4, "Mleko", 3.1, 0),                    // group from its rate
        Goods(5, "Kod", 1.0, 1, "12345678901234"),    // a long code goes out whole
        Goods(6, "Ostatni", 0.5, 12),                 // refused: VAT group
        Goods(7, "Woda", 1.99),
    };
    // Item 4 has group 0 and rate 8.0. The job finds group 2 for that rate, sends it, and writes
    // it back into the caller's array.
    items[3].vat_rate = 8.0;
    // The fake refuses item 3 with 221, and that code comes back as item 3's confirmation.
    fake.Do("refuse", "", "3\t221");
    EcrDeviceRecord dev = Device(28, 7);
    Prepare(5, dev);
    Items(items);
    EXPECT_EQ(Run(5, dev), 0) << logic.GetErrorMessage();   // the last item went in
    EXPECT_EQ(fake.Names(), (std::vector<std::string>{"__OZegar", "__OPodatek", "__ZBPTowar"}));
    // Items refused before the call come first, in item order: 2 with 109 for its price and 6 with
    // 103 for group 12. Then comes the register's refusal of 3. Items that were taken get no
    // confirmation.
    EXPECT_EQ(Confirms(), (std::vector<std::pair<uint32_t, int>>{{2, 109}, {6, 103}, {3, 221}}));
    for (const HostConfirm& c : Host().Confirmations()) EXPECT_FALSE(c.text.empty());
    EXPECT_EQ(items[3].vat_group, 2u);   // written back

    // The third call, __ZBPTowar, holds one line per item sent, after a three-line header. Prices
    // go out in hundredths: 2.5 as 250 and 1.0 as 100.
    const std::string request = fake.Calls()[2].request;
    EXPECT_EQ(request.substr(0, request.find("\r\n$3")),
              "#5\r\n#\r\n#\r\n$1\tChleb              \t1\t1\t0\t1\t0\t5901234123457\t250\t0");
    EXPECT_NE(request.find("\r\n$4\tMleko              \t2\t"), std::string::npos);
    EXPECT_EQ(request.find("$2\t"), std::string::npos);
    EXPECT_NE(request.find("\t12345678901234\t100\t"), std::string::npos);
    EXPECT_EQ(fake.Query("goods").find("3\t"), std::string::npos);
    EXPECT_TRUE(ExchangeFilesLeft().empty());

    // Read back through the library.
    Host().Reset();
    Prepare(3, dev);
    // Job 3 reads back the four stored items 1, 4, 5 and 7: names padded as sent, item 4's
    // written-back group 2, and the 14-digit code unchanged.
    EXPECT_EQ(Run(3, dev), 0);
    auto read = Host().Items();
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].number, 1u);
    EXPECT_STREQ(read[0].name, "Chleb              ");
    EXPECT_STREQ(read[0].code, "5901234123457");
    EXPECT_EQ(Value(read[0].price), 2.5);
    EXPECT_EQ(read[1].vat_group, 2u);
    EXPECT_STREQ(read[2].code, "12345678901234");
    EXPECT_EQ(Value(read[3].price), 1.99);
}

TEST_F(ModemJobs, AFailedBatchCallConfirmsEveryItemInIt) {
    std::vector<EcrItemRecord> items = {Goods(1, "A", 1.0), Goods(2, "B", -5.0), Goods(3, "C", 1.0)};
    // The library's result 0xF9 becomes error 249. Each item that was in the failed call is
    // confirmed with it, after item 2's refusal made before the call.
    fake.Result("__ZBPTowar", 0xF9);
    EcrDeviceRecord dev = Device(28, 7);
    Prepare(5, dev);
    Items(items);
    EXPECT_EQ(Run(5, dev), 249);
    EXPECT_EQ(Confirms(), (std::vector<std::pair<uint32_t, int>>{{2, 109}, {1, 249}, {3, 249}}));
    EXPECT_TRUE(ExchangeFilesLeft().empty());

    // An answer that leaves an item out: that item is not known to be taken.
    fake.Reset();
    Host().Reset();
    // The answer holds a record for item 1 only. Item 3, the last, is confirmed with 6 and the job
    // ends with 6; item 1 was taken, so it gets no confirmation.
    fake.Do("raw", "__ZBPTowar", "#5\r\n#\r\n#\r\n$1\t0");
    Prepare(5, dev);
    Items(items);
    EXPECT_EQ(Run(5, dev), 6);
    EXPECT_EQ(Confirms(), (std::vector<std::pair<uint32_t, int>>{{2, 109}, {3, 6}}));

    // Every item refused before the call: nothing is sent.
    fake.Reset();
    Host().Reset();
    // When every item is refused before the call, __ZBPTowar is never called and the job's error
    // is the refusal code 109.
    std::vector<EcrItemRecord> bad = {Goods(1, "A", -1.0)};
    Prepare(5, dev);
    Items(bad);
    EXPECT_EQ(Run(5, dev), 109);
    EXPECT_EQ(fake.CountOf("__ZBPTowar"), 0);
}

TEST_F(ModemJobs, EachAnswerRecordConfirmsTheItemOfItsOwnNumber) {
    using Confirmed = std::vector<std::pair<uint32_t, int>>;
    // Records are matched to items by number, not position. A record for a number not asked for is
    // ignored, an item without a record gets 6, and items taken are not confirmed. In each case
    // the job's error is the last item's outcome: 0 when 300 is taken, 221 when the second 5 is
    // refused, 6 when 300's record is missing.
    const struct {
        const char* what;
        std::vector<uint32_t> numbers;
        const char* omit;     // a record the library leaves out of its answer
        const char* answer;   // or the answer's data lines as they stand
        int error;
        Confirmed confirms;
    } cases[] = {
        {"PLU 17's record left out", {5, 17, 300}, "17", nullptr, 0, {{17, 6}}},
        {"records in another order", {5, 17, 300}, nullptr, "$300\t0\r\n$5\t221", 0, {{5, 221}, {17, 6}}},
        {"a record of a PLU not asked for", {5, 17, 300}, nullptr, "$5\t0\r\n$999\t0\r\n$300\t0", 0, {{17, 6}}},
        {"the same PLU twice", {5, 5}, nullptr, "$5\t0\r\n$5\t221", 221, {{5, 221}}},
        {"the last item's record left out", {5, 17, 300}, "300", nullptr, 6, {{300, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.Reset();
        Host().Reset();
        // Either one record is left out of the fake's own answer, or the answer's data lines are
        // replaced after the usual three-line header.
        if (c.omit) fake.Do("omit", "", c.omit);
        if (c.answer) fake.Do("raw", "__ZBPTowar", std::string("#5\r\n#\r\n#\r\n") + c.answer);
        std::vector<EcrItemRecord> items;
        for (uint32_t n : c.numbers) items.push_back(Goods(n, "Towar", 1.0));
        EcrDeviceRecord dev = Device(28, 7);
        Prepare(5, dev);
        Items(items);
        EXPECT_EQ(Run(5, dev), c.error) << logic.GetErrorMessage();
        EXPECT_EQ(Confirms(), c.confirms);
        for (const HostConfirm& h : Host().Confirmations()) EXPECT_FALSE(h.text.empty());
        EXPECT_TRUE(ExchangeFilesLeft().empty());
    }
}

TEST_F(ModemJobs, ABreakWhileTheRequestIsBuiltSendsNothingAndConfirmsNothing) {
    std::vector<EcrItemRecord> items = {Goods(1, "A", 1.0), Goods(2, "B", -1.0), Goods(3, "C", 1.0)};
    // The hook breaks when the item event reaches 100 percent, which comes before the batch call
    // is made.
    Host().SetEventHook([this](const HostEvent& e) {
        if (e.code == ECR_EVENT_ITEM && e.percent == 100) serial.Break();
    });
    EcrDeviceRecord dev = Device(28, 7);
    Prepare(5, dev);
    Items(items);
    EXPECT_EQ(Run(5, dev), -7);
    // The hook is removed so that later jobs are not broken by it.
    Host().SetEventHook(nullptr);
    EXPECT_EQ(fake.CountOf("__ZBPTowar"), 0);
    EXPECT_EQ(Confirms(), (std::vector<std::pair<uint32_t, int>>{{2, 109}}));   // refused before the break
    EXPECT_TRUE(ExchangeFilesLeft().empty());
}

TEST_F(ModemJobs, UpdateBarcodesDeleteDepartmentsAndUnitsEachInOneCall) {
    EcrDeviceRecord dev = Device(700, 7);   // model 21: the short entry points
    std::vector<EcrItemRecord> items = {Goods(1, "A", 1.0, 1, "123"), Goods(2, "B", 2.0, 1, "456")};

    // On model 21, job 6 writes through __ZCTowar, and short codes are padded with zeros to 13
    // digits: "123" goes out as 0000000000123.
    Prepare(6, dev);
    Items(items, 1);
    EXPECT_EQ(Run(6, dev), 0);
    EXPECT_EQ(fake.Calls().back().name, "__ZCTowar");
    EXPECT_EQ(fake.Calls().back().request,
              "#5\r\n#\r\n#\r\n$1\tA                   \t1\t1\t0\t1\t0\t0000000000123\t100\t0"
              "\r\n$2\tB                   \t1\t1\t0\t1\t0\t0000000000456\t200\t0");

    // Barcode deletion sends only each item's number and padded code.
    Prepare(18, dev);
    Items(items, 2);
    EXPECT_EQ(Run(18, dev), 0);
    EXPECT_EQ(fake.Calls().back().name, "__ZDBarkod");
    EXPECT_EQ(fake.Calls().back().request, "#5\r\n#\r\n#\r\n$1\t0000000000123\r\n$2\t0000000000456");

    Prepare(5, dev);
    Items(items, 0);
    EXPECT_EQ(Run(5, dev), 0);
    EXPECT_EQ(fake.Calls().back().name, "__ZSTowar");

    // Job 7 sends only the item numbers, one per line.
    Prepare(7, dev);
    Items(items);
    EXPECT_EQ(Run(7, dev), 0);
    EXPECT_EQ(fake.Calls().back().name, "__KSTowar");
    EXPECT_EQ(fake.Calls().back().request, "#5\r\n#\r\n#\r\n$1\r\n$2");

    // Department names are padded to a fixed width. The byte \xB3 goes out as \x88 and comes back
    // as \xB3 in the read below, so names are converted in both directions.
    std::vector<EcrDeptRecord> depts(2);
    depts[0].number = 1;
    StrNCopyZ(depts[0].name, "Pieczywo", 47);
    depts[1].number = 2;
    StrNCopyZ(depts[1].name, "Nabia\xB3", 47);
    Prepare(11, dev);
    g_jobBlock.depts = depts.data();
    g_jobBlock.count = 2;
    EXPECT_EQ(Run(11, dev), 0);
    EXPECT_EQ(fake.Calls().back().name, "__ZGrupa");
    EXPECT_EQ(fake.Calls().back().request, "#5\r\n#\r\n#\r\n$1\tPieczywo           \r\n$2\tNabia\x88             ");

    // "kg" goes out padded to "kg  " and reads back the same.
    std::vector<EcrUnitRecord> units(1);
    units[0].number = 3;
    StrNCopyZ(units[0].name, "kg", 7);
    Prepare(13, dev);
    g_jobBlock.units = units.data();
    g_jobBlock.count = 0;   // counts as 1
    EXPECT_EQ(Run(13, dev), 0);
    EXPECT_EQ(fake.Calls().back().name, "__ZSJednos");
    EXPECT_EQ(fake.Calls().back().request, "#5\r\n#\r\n#\r\n$3\tkg  ");

    // Read back.
    Host().Reset();
    Prepare(9, dev);
    EXPECT_EQ(Run(9, dev), 0);
    ASSERT_EQ(Host().Depts().size(), 2u);
    EXPECT_STREQ(Host().Depts()[1].name, "Nabia\xB3             ");
    Prepare(12, dev);
    EXPECT_EQ(Run(12, dev), 0);
    EXPECT_EQ(fake.Calls().back().name, "__OSJednos");
    ASSERT_EQ(Host().Units().size(), 1u);
    EXPECT_EQ(Host().Units()[0].number, 3u);
    EXPECT_STREQ(Host().Units()[0].name, "kg  ");
    EXPECT_TRUE(ExchangeFilesLeft().empty());

    // A failing department write confirms both departments.
    Host().Reset();
    // With __ZGrupa failing, both departments in the call are confirmed; the second gets 110 and
    // that code's message.
    fake.Result("__ZGrupa", 110);
    Prepare(11, dev);
    g_jobBlock.depts = depts.data();
    g_jobBlock.count = 2;
    EXPECT_EQ(Run(11, dev), 110);
    ASSERT_EQ(Host().Confirmations().size(), 2u);
    EXPECT_EQ(Host().Confirmations()[1].code, 110);
    EXPECT_EQ(Host().Confirmations()[1].text, PL("Numer grupy towarowej poza dozwolonym zakresem"));
}

TEST_F(ModemJobs, ReadPluReportsEachFailureAndStopsAtASilentItem) {
    // Only goods 2 exists in the fake. Each item is read with its own call. Items 1 and 3 each
    // raise a device-error event, and the job ends with 202 because item 3, the last, is
    // undefined.
    fake.Do("goods", "", "2\tB                  \t1\t1\t0\t1\t0\t0000000000000\t150\t0");
    std::vector<EcrItemRecord> items = {Goods(1, "", 0), Goods(2, "", 0), Goods(3, "", 0)};
    EcrDeviceRecord dev = Device(28, 7);
    Prepare(4, dev);
    Items(items);
    EXPECT_EQ(Run(4, dev), 202);   // the last item is not defined
    ASSERT_EQ(Host().Items().size(), 1u);
    EXPECT_EQ(Host().Items()[0].number, 2u);
    EXPECT_STREQ(Host().Items()[0].code, "");
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_DEVICE_ERROR), 2);
    auto calls = fake.Calls();
    EXPECT_EQ(calls.back().request, "#5\r\n#\r\n#\r\n$3");

    // A register that does not answer (100) ends the read at once.
    fake.Reset();
    Host().Reset();
    // A library result of 100 ends the read after the first of six calls, with one device-error
    // event.
    fake.Result("__OTowar", 100);
    std::vector<EcrItemRecord> many(6, Goods(1, "", 0));
    Prepare(4, dev);
    Items(many);
    EXPECT_EQ(Run(4, dev), 100);
    EXPECT_EQ(fake.CountOf("__OTowar"), 1);
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_DEVICE_ERROR), 1);
}

// A break while the library's call for an item hangs: the call returns
// (the goods are not held), and the job ends with -7, without event 6 for
// that item and without a call for the next one.
TEST_F(ModemJobs, ABreakWhileACallHangsEndsTheReadWithMinus7) {
    EcrDeviceRecord dev = Device(28, 7);
    // With two items the break falls on the last item, and with three on a middle one; either way,
    // only two calls are made.
    for (size_t count : {2u, 3u}) {
        SCOPED_TRACE(count);
        fake.Reset();
        fake.Do("goods", "", "2\tB                  \t1\t1\t0\t1\t0\t0000000000000\t150\t0");
        fake.Do("delay", "__OTowar", "300");
        Host().Reset();
        // The previous round's break is cleared before each job, and once more after the loop.
        serial.ClearBreak();
        // Goods 2 is held, goods 3 is not; with three items a fourth follows.
        std::vector<EcrItemRecord> items = {Goods(2, "", 0), Goods(3, "", 0), Goods(4, "", 0)};
        items.resize(count);
        Prepare(4, dev);
        Items(items);
        // The breaker waits for the first call, in 2 ms steps for about 4 s at most, then 100 ms
        // more, so that the break falls inside the held second call.
        std::thread breaker([this] {
            // The first call has returned; the second one hangs.
            for (int i = 0; i < 2000 && fake.CountOf("__OTowar") < 1; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            serial.Break();
        });
        EXPECT_EQ(Run(4, dev), -7) << logic.GetErrorMessage();
        breaker.join();
        ASSERT_EQ(Host().Items().size(), 1u);
        EXPECT_EQ(Host().Items()[0].number, 2u);
        // The broken item raises no device-error event.
        EXPECT_EQ(Host().CountEvents(ECR_EVENT_DEVICE_ERROR), 0);
        EXPECT_EQ(fake.CountOf("__OTowar"), 2);
    }
    serial.ClearBreak();
}

// ---- through the exports ----

class ModemExports : public ModemTest {
protected:
    // The export layer is created once for the whole suite, before any of its tests.
    static void SetUpTestSuite() { EcrCreate(nullptr); }
    // An export that accepts a job returns 1 and runs the job in the background. RunExport waits
    // up to 30 s for it to finish and returns EcrError, which is 0 on success.
    int RunExport(const std::function<int()>& start) {
        EXPECT_EQ(start(), 1) << "refused: " << EcrError();
        EXPECT_TRUE(WaitEcrDone(30000));
        return EcrError();
    }
};

TEST_F(ModemExports, ProgramReadBackAndStatusOverTheModem) {
    Answer(1);
    EcrDeviceRecord dev = Device(28, 8);
    StrNCopyZ(dev.address, "0221234567", 63);
    EcrItemRecord items[2] = {
        HostItemRecord(
            {.number = 10, .name = "Ser", .code = "2900100000007", .price = 12.5, .vat = 2, .dept = 3, .unit = 2}),
        HostItemRecord({.number = 11, .name = "Mas\xB3o", .price = 0.99, .vat = 1, .dept = 1, .unit = 1}),
    };
    EXPECT_EQ(RunExport([&] { return EcrPgmPLU(&dev, items, 2, &RecordingHost::OnItemProgram); }), 0) << EcrErrMsg();
    EXPECT_TRUE(Host().Confirmations().empty());
    // The program job writes konfig.txt for the library; its line ends with the number given in
    // dev.address.
    EXPECT_EQ(ReadText("konfig.txt"), "$5\tCOM3:9600:MUX2:1\t20\tDELTA LUX 20479\t0221234567");

    EXPECT_EQ(RunExport([&] { return EcrReadAllPLU(&dev, &RecordingHost::OnItemRead); }), 0) << EcrErrMsg();
    auto read = Host().Items();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].number, 10u);
    EXPECT_STREQ(read[0].code, "2900100000007");
    EXPECT_EQ(Value(read[0].price), 12.5);
    EXPECT_EQ(read[0].vat_group, 2u);
    EXPECT_EQ(read[0].department, 3u);
    EXPECT_EQ(read[0].unit, 2u);
    EXPECT_STREQ(read[1].name, "Mas\xB3o              ");

    // Only the status read asks the modem question. Answered 1, it leads to one __ModStop, and the
    // job's last event is the close.
    EXPECT_EQ(RunExport([&] { return EcrReadStatus(&dev, &RecordingHost::OnStatus); }), 0) << EcrErrMsg();
    ASSERT_EQ(Host().StatusCalls().size(), 1u);
    EXPECT_EQ(Questions().size(), 1u);
    EXPECT_EQ(fake.CountOf("__ModStop"), 1);
    EXPECT_EQ(Host().EventCodes().back(), ECR_EVENT_CLOSED);
    EXPECT_TRUE(ExchangeFilesLeft().empty());
}

TEST_F(ModemExports, StatusAndVatOverTheNetworkRelay) {
    EcrDeviceRecord dev = Device(92, 13, 5, 0x0A000001);
    StrNCopyZ(dev.address, "AnyString:3001:255.255.255.250:x", 63);
    fake.Do("vat", "", "23\t8\t5\t0\tREZERWA\tREZERWA\tZWOLNIONA");
    EXPECT_EQ(RunExport([&] { return EcrReadStatus(&dev, &RecordingHost::OnStatus); }), 0) << EcrErrMsg();
    EXPECT_EQ(RunExport([&] { return EcrReadVAT(&dev, &RecordingHost::OnVat); }), 0) << EcrErrMsg();
    ASSERT_EQ(Host().VatCalls().size(), 1u);
    // The library's rate line maps to host rates: numbers stay as they are, REZERWA becomes -3,
    // ZWOLNIONA becomes -1, and the eighth rate, which is absent from the line, becomes -3.
    EXPECT_EQ(Host().VatCalls()[0], (VatRates{23, 8, 5, 0, -3, -3, -1, -3}));
    EXPECT_TRUE(Questions().empty());
    EXPECT_EQ(ReadText("konfig.txt"),
              "$5\tCOM1:115200:STX6:1\t20\tSIGMA\tAnyString:1002:10.20.30.6:8088:ELZABMUX:10:3");
}

TEST_F(ModemExports, Type700OnKind7AndALibraryErrorAtOpen) {
    // Type 700 on kind 7 reads units through __OSJednos alone, with no clock read first.
    EcrDeviceRecord dev = Device(700, 7);
    fake.Do("unit", "", "1\tszt ");
    EXPECT_EQ(RunExport([&] { return EcrReadAllUnit(&dev, &RecordingHost::OnUnitRead); }), 0) << EcrErrMsg();
    EXPECT_EQ(fake.Names(), (std::vector<std::string>{"__OSJednos"}));   // no clock on model 21
    ASSERT_EQ(Host().Units().size(), 1u);

    // Another register answers: the clock read of the open fails, so the
    // job is refused.
    Host().Reset();
    dev = Device(28, 7);
    // With the fake answering as register 6, the clock read at open fails. The export refuses the
    // job at once: it returns 0 instead of 1, EcrError is 22, and one device-error event is
    // raised, so RunExport cannot be used here.
    fake.Do("register", "", "6");
    EXPECT_EQ(EcrReadVAT(&dev, &RecordingHost::OnVat), 0);
    EXPECT_EQ(EcrError(), 22);
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_DEVICE_ERROR), 1);
    EXPECT_TRUE(Host().VatCalls().empty());
    EXPECT_TRUE(ExchangeFilesLeft().empty());
}

}  // namespace
}  // namespace orv::test
