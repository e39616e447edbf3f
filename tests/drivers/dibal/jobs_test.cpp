// CDI_ECR jobs run as the dispatcher runs them, against the Dibal emulator:
// the bulk transfer of type 103, the item-by-item transfer of type 104,
// reading goods back, breaks, and through the exports.
#include <gtest/gtest.h>

#include <thread>

#include "dibal_fixture.h"
#include "orvanta/ecr.h"

namespace orv::test {
namespace {

class DibalJobs : public DibalTest {};

std::vector<std::string> Kinds(const std::vector<std::string>& frames) {
    std::vector<std::string> k;
    for (const std::string& f : frames)
        k.push_back(f.substr(0, 2) == "KB" ? f.substr(0, 8) : f.substr(0, f.substr(0, 2) == "X1" ? 11 : 10));
    return k;
}

std::vector<uint32_t> Confirmed(std::vector<int>* codes = nullptr) {
    std::vector<uint32_t> n;
    for (const HostConfirm& c : Host().Confirmations()) {
        n.push_back(c.number);
        if (codes) codes->push_back(c.code);
        EXPECT_NE(c.code, 0);
        EXPECT_FALSE(c.text.empty());
    }
    return n;
}

TEST_F(DibalJobs, Type103SendsEveryItemBetweenStartAndEnd) {
    DibalEmulator& emu = StartScale(false);
    std::vector<EcrItemRecord> items = {DibalHostItem(1, "  Chleb ", 4.99), DibalHostItem(2, PL("Masło"), 7.5),
                                        DibalHostItem(3, "Ser", 1.15)};
    std::strcpy(items[0].scale_text[0], "opis 1");
    ASSERT_TRUE(RunItems(103, kJobPgmPlu, items)) << Utf8(m_logic.GetErrorMessage());
    EXPECT_EQ(Kinds(emu.Frames()), (std::vector<std::string>{"KB000201", "X100M000001", "X200000001", "X100M000002",
                                                             "X200000002", "X100M000003", "X200000003", "KB000203"}));
    // Byte for byte: the whole line as the scale got it.
    Bytes expected;
    for (const std::string& f : emu.Frames()) {
        const Bytes frame = DibalEmulator::PlainFrame(f);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(emu.Received(), expected);
    EXPECT_EQ(emu.Frames()[1].substr(14, 24), "Chleb" + std::string(19, ' '));   // trimmed in the bulk
    EXPECT_EQ(emu.Frames()[3].substr(14, 5), "Mas\x88o");
    EXPECT_EQ(emu.Frames()[5].substr(62, 6), "000115");
    EXPECT_EQ(emu.Frames()[2].substr(11, 6), "opis 1");
    EXPECT_TRUE(Host().Confirmations().empty());
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_BULK), 1);
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_ITEM), 3);
    EXPECT_FALSE(emu.InBulk());
    // 8N1 for the bulk line.
    EXPECT_EQ(m_spy->Requested().front().parity, 'N');
}

TEST_F(DibalJobs, Type103RefusedItemsAndUnansweredRecords) {
    struct Case {
        const char* what;
        std::function<void(DibalEmulator&, std::vector<EcrItemRecord>&)> setup;
        std::vector<std::string> frames;
        std::vector<uint32_t> confirmed;
        int error;
    };
    const std::vector<Case> cases = {
        {"refused middle item",
         [](DibalEmulator&, std::vector<EcrItemRecord>& it) { it[1].price = 10000.0; },
         {"KB000201", "X100M000001", "X200000001", "X100M000003", "X200000003", "KB000203"}, {2}, 109},
        {"NAK storm on an X1 mid-way",
         [](DibalEmulator& e, std::vector<EcrItemRecord>&) {
             e.Script("X1:000002", {DAnswer::Nak, DAnswer::Nak, DAnswer::Nak});
         },
         {"KB000201", "X100M000001", "X200000001", "X100M000002", "X100M000002", "X100M000002", "KB000203"},
         {2, 3}, 999},
        {"NAK storm on an X2",
         [](DibalEmulator& e, std::vector<EcrItemRecord>&) {
             e.Script("X2:000001", {DAnswer::Nak, DAnswer::Nak, DAnswer::Nak});
         },
         {"KB000201", "X100M000001", "X200000001", "X200000001", "X200000001", "X100M000002", "X200000002",
          "X100M000003", "X200000003", "KB000203"},
         {1}, 999},
        {"end record refused",
         [](DibalEmulator& e, std::vector<EcrItemRecord>&) { e.Script("KB000203", {DAnswer::WrongByte}); },
         {"KB000201", "X100M000001", "X200000001", "X100M000002", "X200000002", "X100M000003", "X200000003",
          "KB000203"},
         {1, 2, 3}, 999},   // the transfer was not taken
        {"start record refused",
         [](DibalEmulator& e, std::vector<EcrItemRecord>&) { e.Script("KB000201", {DAnswer::Silence}); },
         {"KB000201"}, {}, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host().Reset();
        DibalEmulator& emu = StartScale(false);
        std::vector<EcrItemRecord> items = {DibalHostItem(1, "A", 1.0), DibalHostItem(2, "B", 2.0),
                                            DibalHostItem(3, "C", 3.0)};
        c.setup(emu, items);
        EXPECT_FALSE(RunItems(103, kJobPgmPlu, items));
        EXPECT_EQ(m_logic.GetErrorCode(), c.error);
        EXPECT_EQ(Kinds(emu.Frames()), c.frames);
        EXPECT_EQ(Confirmed(), c.confirmed);
    }
}

// The scale keeps a bulk transfer aside and stores it only at the end
// record. A transfer it did not take (the job broken off, the end record
// refused or unanswered) confirms every item the job had reached with the
// code that ended it, so that no announced item is left neither stored
// nor confirmed; the items not reached get nothing.
TEST_F(DibalJobs, Type103TransferNotTakenConfirmsEveryItemOfIt) {
    constexpr size_t kFrame = 131;
    struct Case {
        const char* what;
        std::function<void(DibalEmulator&)> setup;
        size_t breakAfter;   // bytes the scale has when the job is broken off (0: no break)
        std::vector<uint32_t> confirmed;
        int error;
    };
    const std::vector<Case> cases = {
        {"break after the first item", [](DibalEmulator& e) { e.Script("X1:000002", {DAnswer::Silence}); },
         4 * kFrame, {1, 2}, -7},
        {"break at the end record", [](DibalEmulator& e) { e.Script("KB000203", {DAnswer::Silence}); },
         8 * kFrame, {1, 2, 3}, -7},
        {"end record refused", [](DibalEmulator& e) { e.Script("KB000203", {DAnswer::WrongByte}); }, 0,
         {1, 2, 3}, 999},
        {"end record unanswered", [](DibalEmulator& e) { e.Script("KB000203", {DAnswer::Silence}); }, 0,
         {1, 2, 3}, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host().Reset();
        DibalEmulator& emu = StartScale(false);
        emu.SetStoreAtEnd(true);
        c.setup(emu);
        std::vector<EcrItemRecord> items = {DibalHostItem(1, "A", 1.0), DibalHostItem(2, "B", 2.0),
                                            DibalHostItem(3, "C", 3.0)};
        const bool ok = c.breakAfter ? RunItemsBreaking(103, items, c.breakAfter) : RunItems(103, kJobPgmPlu, items);
        EXPECT_FALSE(ok);
        EXPECT_EQ(m_logic.GetErrorCode(), c.error);
        EXPECT_TRUE(Eventually([&] { return !emu.Frames().empty(); }));
        EXPECT_TRUE(emu.Goods().empty());
        std::vector<int> codes;
        EXPECT_EQ(Confirmed(&codes), c.confirmed);
        EXPECT_EQ(codes, std::vector<int>(c.confirmed.size(), c.error));
        // Every item announced is among them.
        EXPECT_LE(static_cast<size_t>(Host().CountEvents(ECR_EVENT_ITEM)), c.confirmed.size());
    }
}

TEST_F(DibalJobs, Type103WithNoItemsSendsStartAndEnd) {
    DibalEmulator& emu = StartScale(false);
    std::vector<EcrItemRecord> items = {DibalHostItem(1, "A", 1.0)};
    PrepareJobBlock(kJobPgmPlu, Device(103));
    g_jobBlock.items = items.data();
    g_jobBlock.count = 0;
    ASSERT_TRUE(RunJob(m_logic, kJobPgmPlu, m_serial.get(), nullptr));
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_SUCCEEDED), 1);
    EXPECT_EQ(Kinds(emu.Frames()), (std::vector<std::string>{"KB000201", "KB000203"}));

    // No array at all: nothing is read or sent.
    Host().Reset();
    PrepareJobBlock(kJobPgmPlu, Device(103));
    g_jobBlock.items = nullptr;
    g_jobBlock.count = 2;
    ASSERT_TRUE(RunJob(m_logic, kJobPgmPlu, m_serial.get(), nullptr));
    EXPECT_EQ(m_logic.GetErrorCode(), -1);
    EXPECT_EQ(emu.Frames().size(), 2u);
}

TEST_F(DibalJobs, Type103SilentScaleStopsAfterThreeItems) {
    DibalEmulator& emu = StartScale(false);
    emu.Script("X2", std::vector<DAnswer>(9, DAnswer::Silence));
    std::vector<EcrItemRecord> items;
    for (uint32_t i = 1; i <= 6; ++i) items.push_back(DibalHostItem(i, "A", 1.0));
    EXPECT_FALSE(RunItems(103, kJobPgmPlu, items));
    std::vector<int> codes;
    EXPECT_EQ(Confirmed(&codes), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(codes, std::vector<int>(6, 999));
    EXPECT_EQ(Kinds(emu.Frames()), (std::vector<std::string>{"KB000201", "X100M000001", "X200000001", "X100M000002",
                                                             "X200000002", "X100M000003", "X200000003", "KB000203"}));
}

TEST_F(DibalJobs, Type104SendsItemByItemAndConfirmsRefusals) {
    DibalEmulator& emu = StartScale(true, 3);
    std::vector<EcrItemRecord> items = {DibalHostItem(1, "  A", 1.0), DibalHostItem(0, "B", 2.0),
                                        DibalHostItem(3, "C", 3.0)};
    ASSERT_TRUE(RunItems(104, kJobPgmPlu, items, 3)) << Utf8(m_logic.GetErrorMessage());
    std::vector<int> codes;
    EXPECT_EQ(Confirmed(&codes), std::vector<uint32_t>{0});
    EXPECT_EQ(codes, std::vector<int>{105});
    EXPECT_EQ(Kinds(emu.Frames()), (std::vector<std::string>{"X100M000001", "X100M000003"}));
    EXPECT_EQ(emu.Frames()[0].substr(14, 3), "  A");   // copied unchanged here
    EXPECT_EQ(emu.Polls(), 2);
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_ITEM), 3);
    EXPECT_EQ(Host().EventsWithCode(ECR_EVENT_ITEM)[1].text, "Nazwa - B");
    EXPECT_EQ(m_spy->Requested().front().parity, 'E');

    // The last item refused: the job fails with its code.
    Host().Reset();
    std::vector<EcrItemRecord> last = {DibalHostItem(1, "A", 1.0), DibalHostItem(2, "B", -1.0)};
    EXPECT_FALSE(RunItems(104, kJobPgmPlu, last, 3));
    EXPECT_EQ(m_logic.GetErrorCode(), 109);
}

// An addressed item counts as programmed only when the scale acknowledged
// its own frame: a frame left unanswered, or answered with a byte of no
// meaning, goes again within the three sends. (The scale's ACK to an
// enquiry acknowledges the last frame it took, which may be another.)
TEST_F(DibalJobs, Type104ItemCountsOnlyOnTheAcknowledgementOfItsOwnFrame) {
    struct Case {
        const char* what;
        std::vector<DAnswer> answers;   // to the item's frames, in order
        size_t sends;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"one frame unanswered", {DAnswer::Silence}, 2, true},
        {"a wrong byte", {DAnswer::WrongByte}, 2, true},
        {"noise", {DAnswer::Garbage}, 2, true},
        {"unanswered, then NAK", {DAnswer::Silence, DAnswer::Nak}, 3, true},
        {"three frames unanswered", {DAnswer::Silence, DAnswer::Silence, DAnswer::Silence}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host().Reset();
        DibalEmulator& emu = StartScale(true, 1);
        emu.Script("X1", c.answers);
        std::vector<EcrItemRecord> items = {DibalHostItem(1, "A", 1.0)};
        EXPECT_EQ(RunItems(104, kJobPgmPlu, items), c.stored);
        EXPECT_EQ(emu.Goods().count(1), c.stored ? 1u : 0u);
        EXPECT_EQ(emu.Frames().size(), c.sends);
        std::vector<int> codes;
        EXPECT_EQ(Confirmed(&codes), (c.stored ? std::vector<uint32_t>{} : std::vector<uint32_t>{1}));
        EXPECT_EQ(codes, c.stored ? std::vector<int>{} : std::vector<int>{999});
    }
}

// A scale that answers an item's frame with a byte other than ACK or NAK
// is asked with ENQ whether it took the frame: ACK, it did (the item counts
// and is not sent again, which a scale that took it would refuse); NAK, it
// did not, and the frame goes again; five enquiries without either end the
// link and the item fails. A frame with no answer at all goes again.
TEST_F(DibalJobs, Type104AnotherByteForAnItemIsAnsweredByAnEnquiry) {
    struct Case {
        const char* what;
        std::vector<DAnswer> x1;     // to the item's frames, in order
        std::vector<DAnswer> enq;    // to the enquiries, before the scale's own answer
        size_t sends;
        int enquiries;
        bool stored, ok;
    };
    const std::vector<Case> cases = {
        {"taken, the ACK spoilt", {DAnswer::TakenWrongByte}, {}, 1, 1, true, true},
        {"taken, the first enquiry unanswered", {DAnswer::TakenWrongByte}, {DAnswer::Silence}, 1, 2, true, true},
        {"taken, the first enquiry answered with noise", {DAnswer::TakenWrongByte}, {DAnswer::Garbage}, 1, 2, true,
         true},
        {"taken, noise before the enquiry's ACK", {DAnswer::TakenWrongByte}, {DAnswer::StrayFirst}, 1, 1, true, true},
        {"not taken", {DAnswer::WrongByte}, {}, 2, 1, true, true},
        {"not taken, noise", {DAnswer::Garbage}, {}, 2, 1, true, true},
        {"taken, no answer to five enquiries", {DAnswer::TakenWrongByte}, std::vector<DAnswer>(5, DAnswer::Silence),
         1, 5, true, false},
        {"no answer at all", {DAnswer::Silence}, {}, 2, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host().Reset();
        DibalEmulator& emu = StartScale(true, 1);
        emu.SetRefuseRepeat(true);
        emu.Script("X1", c.x1);
        emu.Script("enq", c.enq);
        std::vector<EcrItemRecord> items = {DibalHostItem(1, "A", 1.0)};
        EXPECT_EQ(RunItems(104, kJobPgmPlu, items), c.ok);
        EXPECT_EQ(emu.Goods().count(1), c.stored ? 1u : 0u);
        EXPECT_EQ(emu.Frames().size(), c.sends);
        EXPECT_TRUE(Eventually([&] { return emu.Enquiries() >= c.enquiries; }));
        EXPECT_EQ(emu.Enquiries(), c.enquiries);
        std::vector<int> codes;
        EXPECT_EQ(Confirmed(&codes), (c.ok ? std::vector<uint32_t>{} : std::vector<uint32_t>{1}));
        EXPECT_EQ(codes, c.ok ? std::vector<int>{} : std::vector<int>{999});
        // The link ends with EOT whatever came.
        EXPECT_TRUE(emu.WaitUntil([](const Bytes& b) { return !b.empty() && b.back() == 0x04; }, 2000));
    }
}

TEST_F(DibalJobs, Type104AddressOutOfRangeFailsTheOpen) {
    StartScale(true, 1);
    std::vector<EcrItemRecord> items = {DibalHostItem(1, "A", 1.0)};
    PrepareJobBlock(kJobPgmPlu, Device(104, 99));
    g_jobBlock.items = items.data();
    g_jobBlock.count = 1;
    RunJob(m_logic, kJobPgmPlu, m_serial.get(), nullptr);
    EXPECT_EQ(Host().CountEvents(ECR_EVENT_SUCCEEDED), 0);
    EXPECT_EQ(m_logic.GetErrorCode(), 19);
    EXPECT_STREQ(m_logic.GetErrorMessage(), "Numer kasy poza zakresem");
}

TEST_F(DibalJobs, Type104SilentScaleStopsAfterThreeItems) {
    DibalEmulator& emu = StartScale(true, 1);
    emu.Script("poll", {DAnswer::Ack, DAnswer::Nak, DAnswer::Ack});
    std::vector<EcrItemRecord> items;
    for (uint32_t i = 1; i <= 5; ++i) items.push_back(DibalHostItem(i, "A", 1.0));
    EXPECT_FALSE(RunItems(104, kJobPgmPlu, items));
    std::vector<int> codes;
    EXPECT_EQ(Confirmed(&codes), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(codes, std::vector<int>(5, 999));
    EXPECT_EQ(emu.Polls(), 3);
}

TEST_F(DibalJobs, BreakEndsTheJob) {
    for (int type : {103, 104}) {
        SCOPED_TRACE(type);
        Host().Reset();
        DibalEmulator& emu = StartScale(type == 104, 1);
        emu.Script("X1:000002", {DAnswer::Silence});
        emu.Script("poll", {DAnswer::Usual, DAnswer::Silence});
        orv::platform::SetTimeScale(1.0);
        std::vector<EcrItemRecord> items = {DibalHostItem(1, "A", 1.0), DibalHostItem(2, "B", 2.0),
                                            DibalHostItem(3, "C", 3.0)};
        PrepareJobBlock(kJobPgmPlu, Device(type));
        g_jobBlock.items = items.data();
        g_jobBlock.count = 3;
        g_jobBlock.job = kJobPgmPlu;
        m_logic.SetSerial(m_serial.get());
        m_serial->ClearBreak();
        ASSERT_TRUE(m_logic.Start(nullptr, 0));
        const size_t before = type == 103 ? 4 * 131 : 4 + 136 + 1 + 4;
        ASSERT_TRUE(emu.WaitForCount(before, 5000));
        const int64_t t0 = orv::platform::MonotonicMillis();
        m_logic.Break();
        m_serial->Break();
        ASSERT_TRUE(WaitJobEnd(m_logic, 5000));
        EXPECT_LT(orv::platform::MonotonicMillis() - t0, 1000);
        EXPECT_EQ(m_logic.GetErrorCode(), -7);
        // 103: the transfer's items, which the scale stores only with the
        // end record, are confirmed with -7 (Type103TransferNotTaken...).
        std::vector<int> codes;
        EXPECT_EQ(Confirmed(&codes), (type == 103 ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{}));
        EXPECT_EQ(codes, std::vector<int>(type == 103 ? 2 : 0, -7));
        EXPECT_TRUE(Eventually([&] { return emu.Frames().size() >= (type == 103 ? 4u : 1u); }));
        EXPECT_EQ(Kinds(emu.Frames()).back(), type == 103 ? "X100M000002" : "X100M000001");
        orv::platform::SetTimeScale(kTimeScale);
    }
}

TEST_F(DibalJobs, ReadingGivesTheHostTheScalesGoods) {
    for (int type : {103, 104}) {
        SCOPED_TRACE(type);
        Host().Reset();
        DibalEmulator& emu = StartScale(type == 104);
        std::vector<EcrItemRecord> items = {DibalHostItem(4, PL("Żurek"), 3.2, 2, 1)};
        std::strcpy(items[0].text236, "01.02.25");
        ASSERT_TRUE(RunItems(type, kJobPgmPlu, items));
        Host().Reset();
        emu.QueueRecordFaults({DFault::BadCheck});
        ASSERT_TRUE(RunRead(type)) << Utf8(m_logic.GetErrorMessage());
        const auto got = Host().Items();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].number, 4u);
        EXPECT_EQ(std::string(got[0].name), std::string(PL("Żurek")) + std::string(19, ' '));
        EXPECT_DOUBLE_EQ(got[0].price, 3.2);
        EXPECT_EQ(got[0].department, 2u);
        EXPECT_EQ(got[0].unit, 1u);
        EXPECT_STREQ(got[0].text236, "01.02.25");
        EXPECT_STREQ(got[0].text252, "00.00.00");

        // Three bad frames: the job fails with 999.
        Host().Reset();
        emu.QueueRecordFaults({DFault::BadCheck, DFault::MissingEtx, DFault::BadCheck});
        EXPECT_FALSE(RunRead(type));
        EXPECT_EQ(m_logic.GetErrorCode(), 999);
        EXPECT_TRUE(Host().Items().empty());
    }
}

std::string GoodsRecord(uint32_t plu) {
    CDibal link;
    CChrArr x1;
    EXPECT_EQ(link.BuildItemRecord(MakeDibalItem(plu, "Towar", 1.0 + plu), x1), 1);
    return Str(x1);
}

std::vector<uint32_t> ReadNumbers() {
    std::vector<uint32_t> numbers;
    for (const EcrItemRecord& it : Host().Items()) numbers.push_back(it.number);
    return numbers;
}

// The records have no end mark: a silence once records have begun may be a
// scale waiting on an acknowledgement that never reached it. The read sends
// its acknowledgement once more before it takes the silence for the end.
TEST_F(DibalJobs, ReadingAsksOnceMoreBeforeTakingASilenceForTheEnd) {
    struct Case {
        const char* what;
        std::vector<DFault> faults;
    };
    const std::vector<Case> cases = {
        {"no acknowledgement lost", {}},
        {"the first record's lost", {DFault::AckLost}},
        {"a middle one's", {DFault::None, DFault::None, DFault::AckLost}},
        {"the last one's", {DFault::None, DFault::None, DFault::None, DFault::AckLost}},
        {"two lost", {DFault::AckLost, DFault::None, DFault::AckLost}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host().Reset();
        DibalEmulator& emu = StartScale(true);
        for (uint32_t plu = 1; plu <= 4; ++plu) emu.SetGoods(plu, GoodsRecord(plu));
        emu.QueueRecordFaults(c.faults);
        ASSERT_TRUE(RunRead(104)) << Utf8(m_logic.GetErrorMessage());
        EXPECT_EQ(ReadNumbers(), (std::vector<uint32_t>{1, 2, 3, 4}));
    }
}

// A scale that sends a record twice (its ACK lost on the line), or whose
// record comes again after noise before it: each record reaches the host
// once. Every record of a read in turn (sending 0 is the scale's ACK to the
// request), on both kinds of scale.
TEST_F(DibalJobs, ARecordSentAgainIsHandedOnce) {
    for (const bool addressed : {false, true}) {
        for (const EmulatorBase::Fault fault : {EmulatorBase::Fault::Twice, EmulatorBase::Fault::StrayByte}) {
            for (size_t at = 1; at <= 3; ++at) {
                SCOPED_TRACE(std::string(addressed ? "104" : "103") + ", send " + std::to_string(at) +
                             (fault == EmulatorBase::Fault::Twice ? " twice" : " after a stray byte"));
                Host().Reset();
                DibalEmulator& emu = StartScale(addressed);
                for (uint32_t plu = 1; plu <= 3; ++plu) emu.SetGoods(plu, GoodsRecord(plu));
                emu.ArmLineFault(at, fault, 'Z');
                ASSERT_TRUE(RunRead(addressed ? 104 : 103)) << Utf8(m_logic.GetErrorMessage()) << "\nPC: " << Hex(emu.Received()) << "\nscale: " << Hex(emu.Sent());
                EXPECT_EQ(ReadNumbers(), (std::vector<uint32_t>{1, 2, 3}));
            }
        }
    }
}

// A read that failed on three spoilt copies of one record: the scale's
// answer to the last NAK comes some 70 ms after the job gave up. The next
// job lets the line go quiet before its request and gets the scale's true
// records.
TEST_F(DibalJobs, AJobAfterASpoiltReadGetsTheScalesTrueRecords) {
    orv::platform::SetTimeScale(0.2);   // the family's quiet line (100 ms) outlasts the late answer
    DibalEmulator& emu = StartScale(false);
    for (uint32_t plu = 1; plu <= 2; ++plu) emu.SetGoods(plu, GoodsRecord(plu));
    emu.QueueRecordFaults({DFault::BadCheck, DFault::BadCheck, DFault::BadCheck});
    emu.SetNakAnswerDelay(70);
    EXPECT_FALSE(RunRead(103));
    EXPECT_EQ(m_logic.GetErrorCode(), 999);
    Host().Reset();
    ASSERT_TRUE(RunRead(103)) << m_logic.GetErrorCode() << " " << Utf8(m_logic.GetErrorMessage());
    EXPECT_EQ(ReadNumbers(), (std::vector<uint32_t>{1, 2}));
}

// A goods record whose PLU field holds a negative number reaches the host
// as no item at all (not as item 4294967291); the records around it do.
TEST_F(DibalJobs, ARecordWithANegativeNumberIsLeftOutOfTheRead) {
    DibalEmulator& emu = StartScale(false);
    std::vector<EcrItemRecord> items = {DibalHostItem(4, "Chleb", 3.2, 2, 1), DibalHostItem(6, "Woda", 1.5, 2, 1)};
    ASSERT_TRUE(RunItems(103, kJobPgmPlu, items));
    std::string bad = emu.Goods().at(4);
    ASSERT_EQ(bad.substr(5, 6), "000004");
    bad.replace(5, 6, "-00005");
    emu.SetGoods(5, bad);
    Host().Reset();
    ASSERT_TRUE(RunRead(103)) << Utf8(m_logic.GetErrorMessage());
    std::vector<uint32_t> numbers;
    for (const EcrItemRecord& it : Host().Items()) numbers.push_back(it.number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{4, 6}));
}

TEST_F(DibalJobs, SlotsWithoutWork) {
    StartScale(false);
    struct Case {
        uint32_t job;
        bool ok;
    };
    // 1 sales, 2 clearing, 4 one item, 7 deleting, 9 departments, 11
    // programming departments, 14 status, 15 VAT.
    for (const Case c : {Case{1, false}, Case{2, true}, Case{7, false}, Case{9, false}, Case{11, true},
                         Case{14, false}, Case{15, false}}) {
        SCOPED_TRACE(c.job);
        Host().Reset();
        std::vector<EcrItemRecord> items = {DibalHostItem(1, "A", 1.0)};
        std::vector<EcrDeptRecord> depts(1);
        PrepareJobBlock(c.job, Device(103));
        g_jobBlock.items = items.data();
        g_jobBlock.depts = depts.data();
        g_jobBlock.count = 1;
        ASSERT_TRUE(RunJob(m_logic, c.job, m_serial.get(), nullptr));
        EXPECT_EQ(Host().CountEvents(ECR_EVENT_SUCCEEDED) == 1, c.ok);
        if (!c.ok) {
            EXPECT_NE(m_logic.GetErrorCode(), 0);
        }
    }
    EXPECT_TRUE(m_emu->Frames().empty());
}

TEST_F(DibalJobs, ThroughTheExports) {
    ASSERT_EQ(EcrCreate(nullptr), 1);
    for (int type : {103, 104}) {
        SCOPED_TRACE(type);
        Host().Reset();
        DibalEmulator& emu = StartScale(type == 104, 2);
        EcrDeviceRecord dev = Device(type, 2);
        std::vector<EcrItemRecord> items = {DibalHostItem(10, "Bułka", 0.6), DibalHostItem(11, "Woda", 1.99)};
        ASSERT_EQ(EcrPgmPLU(&dev, items.data(), 2, &RecordingHost::OnItemProgram), 1);
        ASSERT_TRUE(WaitEcrDone(30000));
        EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
        EXPECT_EQ(emu.Goods().size(), 2u);
        EXPECT_EQ(emu.Texts().size(), type == 103 ? 2u : 0u);

        Host().Reset();
        ASSERT_EQ(EcrReadAllPLU(&dev, &RecordingHost::OnItemRead), 1);
        ASSERT_TRUE(WaitEcrDone(30000));
        EXPECT_EQ(EcrError(), 0) << Utf8(EcrErrMsg());
        EXPECT_EQ(Host().Items().size(), 2u);
    }
}

}  // namespace
}  // namespace orv::test
