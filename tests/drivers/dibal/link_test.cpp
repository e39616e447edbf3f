// The Dibal link against the emulator on a pseudo-terminal: frames byte for
// byte, the NAK, repeat and poll rules, the reading of records, and what a
// silent, refusing or vanished scale leaves in the error field.
#include <gtest/gtest.h>

#include <thread>

#include "dibal_fixture.h"

namespace orv::test {
namespace {

// Adds nothing to DibalTest: each test starts its own emulator with StartScale and opens a CDibal
// on it with OpenLink, whose second argument is the mode flag (1 for the bulk line, 0 for the
// addressed line) and whose third is the address.
class DibalLink : public DibalTest {};

// The X1 record the link builds for MakeDibalItem(5, "", 2.5), as the addressed test checks
// against the goods the scale stored. It has 128 characters (14 + 48 + 6 + 12 + 1 + 6 + 6 + 5 + 2
// + 6 + 4 + 2 + 1 + 4 + 11), the same length as a control record padded with 120 spaces.
// Characters 5 to 10 hold the goods number, 000005.
const std::string kX1Record = std::string("X100M000005000") + std::string(48, ' ') + "000250" + "000000000000" + "0" +
                              "000000" + "000000" + "00000" + "00" + "000000" + "0001" + "01" + "0" + "0000" +
                              "00000000000";

// On the bulk line a control record goes out as STX, the 128-character payload (the 8-character
// record and 120 spaces), ETX and one check byte, and the emulator parses it back to the payload
// alone.
TEST_F(DibalLink, PlainFramesGoOutByteForByte) {
    DibalEmulator& emu = StartScale(false);
    CDibal link;
    OpenLink(link, 1);
    ASSERT_EQ(link.SendFrame(CDibal::ControlRecord("KB000201")), 1);
    const std::string payload = "KB000201" + std::string(120, ' ');
    // The check byte is the XOR of every payload byte, seeded with the closing 0x03, so the ETX is
    // folded into the check.
    uint8_t check = 0x03;
    for (char c : payload) check ^= static_cast<uint8_t>(c);
    EXPECT_EQ(Str(emu.Received()), "\x02" + payload + "\x03" + std::string(1, static_cast<char>(check)));
    EXPECT_EQ(emu.Frames(), std::vector<std::string>{payload});
}

TEST_F(DibalLink, AddressedItemIsPolledFramedAndEnded) {
    // Addressed line at address 1.
    DibalEmulator& emu = StartScale(true, 1);
    CDibal link;
    OpenLink(link, 0, 1);
    DibalItem d = MakeDibalItem(5, "", 2.5);
    ASSERT_EQ(link.SendItem(d), 1) << link.m_nError;
    // The count is the bytes the PC sends: a 4-byte poll, a 136-byte frame (SOH, "01", "80", STX,
    // 128 characters, ETX, check) and the closing EOT, 4 + 136 + 1 = 141.
    emu.WaitForCount(4 + 136 + 1, 2000);
    const std::string body = kX1Record + "\x03";
    // The poll carries the address plus one ("02" for address 1) while the frame header carries
    // the address itself ("01"), as the address-41 test also shows with "42" and "41".
    EXPECT_EQ(Str(emu.Received()), std::string("\x04" "02" "\x07") + "\x01" "01" "80" "\x02" + body +
                                       std::string(1, static_cast<char>(DibalEmulator::Check(body))) + "\x04");
    EXPECT_EQ(emu.Goods().at(5), kX1Record);
    EXPECT_TRUE(emu.Texts().empty());   // no X2 in this mode
}

// Each NAK brings a repeat, and the third NAK ends the send with 0 and error 999; the text for 999
// is the one CTelepathyECR gives.
TEST_F(DibalLink, ThreeNaksGiveThreeSendsAnd999) {
    DibalEmulator& emu = StartScale(false);
    emu.Script("KB000201", {DAnswer::Nak, DAnswer::Nak, DAnswer::Nak});
    CDibal link;
    OpenLink(link, 1);
    EXPECT_EQ(link.SendFrame(CDibal::ControlRecord("KB000201")), 0);
    EXPECT_EQ(link.m_nError, 999);
    EXPECT_EQ(emu.Frames().size(), 3u);
    EXPECT_EQ(link.GetErrorText(999), CTelepathyECR().GetErrorText(999));

    // Two NAKs and an ACK: the third send is taken.
    emu.Script("KB000203", {DAnswer::Nak, DAnswer::Nak});
    EXPECT_EQ(link.SendFrame(CDibal::ControlRecord("KB000203")), 1);
    EXPECT_EQ(emu.Frames().size(), 6u);
}

// Unlike a NAK, silence, a wrong byte or garbage fails a plain frame after its first send, with no
// repeat.
TEST_F(DibalLink, AnyOtherAnswerToAPlainFrameFailsIt) {
    for (DAnswer a : {DAnswer::Silence, DAnswer::WrongByte, DAnswer::Garbage}) {
        DibalEmulator& emu = StartScale(false);
        emu.Script("X1", {a});
        CDibal link;
        OpenLink(link, 1);
        EXPECT_EQ(link.SendFrame(CChrArr(kX1Record)), 0);
        EXPECT_EQ(link.m_nError, 999);
        EXPECT_EQ(emu.Frames().size(), 1u);
        // The port is closed and the emulator stopped so that the next answer's StartScale begins
        // on a fresh line.
        link.ClosePort();
        m_emu->Stop();
    }
}

// A byte of line noise before the scale's answer is no answer: it is
// dropped and the answer that follows decides, for a plain frame and an
// addressed one (which is not sent again for it).
TEST_F(DibalLink, NoiseBeforeTheAnswerIsDropped) {
    for (bool addressed : {false, true}) {
        SCOPED_TRACE(addressed);
        DibalEmulator& emu = StartScale(addressed, 1);
        emu.Script("X1", {DAnswer::StrayFirst});
        CDibal link;
        // Mode flag 0 for the addressed line, 1 for the bulk line, both at address 1.
        OpenLink(link, addressed ? 0 : 1, 1);
        if (addressed) {
            EXPECT_EQ(link.SendItem(MakeDibalItem(5, "", 2.5)), 1);
        } else {
            EXPECT_EQ(link.SendFrame(CChrArr(kX1Record)), 1);
        }
        EXPECT_EQ(link.m_nError, 0);
        // One frame on the line proves that the stray byte caused no repeat in either mode.
        EXPECT_EQ(emu.Frames().size(), 1u);
        EXPECT_EQ(emu.Goods().count(5), 1u);
        link.ClosePort();
        m_emu->Stop();
    }
}

// A wrong answer to an addressed frame is met by an enquiry (ENQ): the
// scale that did not take the frame answers NAK and the frame goes again,
// byte for byte, within the three sends; then EOT ends the link.
TEST_F(DibalLink, AWrongAnswerToAnAddressedFrameIsMetByAnEnquiry) {
    // x1 is the scripted answers to the X1 frame; result and error are what SendItem and m_nError
    // must show; sends is how many frames the scale must see.
    struct Case {
        std::vector<DAnswer> x1;
        int result, error;
        size_t sends;
    };
    // Case one: a wrong byte, then an ENQ that the scale answers NAK, and the second send is
    // taken. Case two: three wrong answers use up the three sends and the item fails with 999.
    const std::vector<Case> cases = {
        {{DAnswer::WrongByte}, 1, 0, 2},
        {{DAnswer::WrongByte, DAnswer::Garbage, DAnswer::WrongByte}, 0, 999, 3},
    };
    for (const Case& c : cases) {
        DibalEmulator& emu = StartScale(true, 1);
        emu.Script("X1", c.x1);
        CDibal link;
        OpenLink(link, 0, 1);
        EXPECT_EQ(link.SendItem(MakeDibalItem(5, "", 2.5)), c.result);
        EXPECT_EQ(link.m_nError, c.error);
        // The bytes are compared only once the closing EOT has reached the emulator.
        EXPECT_TRUE(emu.WaitUntil([](const Bytes& b) { return !b.empty() && b.back() == 0x04; }, 2000));
        const std::string body = kX1Record + "\x03";
        const std::string frame = std::string("\x01" "01" "80" "\x02") + body +
                                  std::string(1, static_cast<char>(DibalEmulator::Check(body)));
        std::string expected = "\x04" "02" "\x07";
        // An ENQ (0x05) follows each send that got a scripted wrong answer; the send after the
        // scripted answers is taken and has no ENQ. Case one gives frame, ENQ, frame; case two
        // gives frame and ENQ three times.
        for (size_t i = 0; i < c.sends; ++i) expected += frame + (i < c.x1.size() ? "\x05" : "");
        EXPECT_EQ(Str(emu.Received()), expected + "\x04");
        EXPECT_EQ(emu.Enquiries(), static_cast<int>(c.x1.size()));
        link.ClosePort();
        m_emu->Stop();
    }
}

// A NAK is a clear refusal, so it brings no enquiry: three sends, then 999 and the EOT.
TEST_F(DibalLink, ThreeNaksToAnAddressedFrameEndTheLink) {
    DibalEmulator& emu = StartScale(true, 1);
    emu.Script("X1", {DAnswer::Nak, DAnswer::Nak, DAnswer::Nak});
    CDibal link;
    OpenLink(link, 0, 1);
    EXPECT_EQ(link.SendItem(MakeDibalItem(5, "", 2.5)), 0);
    EXPECT_EQ(link.m_nError, 999);
    EXPECT_EQ(emu.Frames().size(), 3u);
    EXPECT_EQ(emu.Enquiries(), 0);
    EXPECT_TRUE(emu.WaitUntil([](const Bytes& b) { return !b.empty() && b.back() == 0x04; }, 2000));
}

// A poll answered with ACK or with NAK is no valid answer. The link sends only the poll and an
// EOT, 5 bytes, and never sends the frame.
TEST_F(DibalLink, PollAnsweredAckOrNakEndsTheLinkWith999) {
    for (DAnswer a : {DAnswer::Ack, DAnswer::Nak}) {
        DibalEmulator& emu = StartScale(true, 1);
        emu.Script("poll", {a});
        CDibal link;
        OpenLink(link, 0, 1);
        EXPECT_EQ(link.SendItem(MakeDibalItem(5, "", 2.5)), 0);
        EXPECT_EQ(link.m_nError, 999);
        emu.WaitForCount(5, 2000);
        EXPECT_EQ(Str(emu.Received()), std::string("\x04" "02" "\x07" "\x04"));
        link.ClosePort();
        m_emu->Stop();
    }
}

TEST_F(DibalLink, SevenUnansweredPollsGive999) {
    // Time scaled to a hundredth so that the seven answer waits and six pauses pass quickly.
    orv::platform::SetTimeScale(0.01);   // seven answer waits and six pauses
    DibalEmulator& emu = StartScale(true, 1);
    // Scripts queue up for the same key: three silences, three wrong bytes and one garbage answer,
    // seven unanswered polls in all.
    emu.Script("poll", std::vector<DAnswer>(3, DAnswer::Silence));
    emu.Script("poll", std::vector<DAnswer>(3, DAnswer::WrongByte));
    emu.Script("poll", {DAnswer::Garbage});
    CDibal link;
    OpenLink(link, 0, 1);
    EXPECT_EQ(link.SendItem(MakeDibalItem(5, "", 2.5)), 0);
    EXPECT_EQ(link.m_nError, 999);
    // The last poll's silence may have been waited out before the emulator
    // thread counted it.
    EXPECT_TRUE(Eventually([&] { return emu.Polls() >= 7; }));
    EXPECT_EQ(emu.Polls(), 7);
    EXPECT_TRUE(emu.Frames().empty());

    // The sixth poll answered: the item goes out.
    emu.Script("poll", std::vector<DAnswer>(5, DAnswer::Silence));
    EXPECT_EQ(link.SendItem(MakeDibalItem(5, "", 2.5)), 1) << link.m_nError;
    EXPECT_EQ(emu.Polls(), 13);
}

TEST_F(DibalLink, AddressesOfTheAddressedLine) {
    DibalEmulator& emu = StartScale(true, 41);
    CDibal link;
    OpenLink(link, 0, 41);
    EXPECT_EQ(Str(link.PollBytes()), std::string("\x04" "42" "\x07"));
    ASSERT_EQ(link.SendItem(MakeDibalItem(5, "", 2.5)), 1) << link.m_nError;
    // substr(4, 5) skips the 4 poll bytes and takes the frame header: SOH, the address "41" and
    // "80".
    EXPECT_EQ(Str(emu.Received()).substr(4, 5), std::string("\x01" "41" "80"));
    link.ClosePort();

    // On the addressed line (mode 0), Open refuses each of -1, 99 and 1000 with 0 and error 19.
    for (int address : {-1, 99, 1000}) {
        CDibal other;
        other.SetSerial(m_serial.get());
        other.SetModeFlag(0);
        EXPECT_EQ(other.Open(kDibalPort, 9600, address), 0);
        EXPECT_EQ(other.m_nError, 19);
    }
    // The bulk line has no address to check.
    CDibal bulk;
    OpenLink(bulk, 1, 99);
}

TEST_F(DibalLink, LineSettingsFollowTheMode) {
    StartScale(false);
    // The bulk, addressed and flag-2 modes are opened in turn, and the spy records the line
    // settings each one asks for.
    for (uint32_t flag : {1u, 0u, 2u}) {
        CDibal link;
        OpenLink(link, flag);
        link.ClosePort();
    }
    const auto s = m_spy->Requested();
    ASSERT_GE(s.size(), 3u);
    // The first request (flag 1) asks for 8N1 and the last (flag 2) for even parity with 8 data
    // bits.
    EXPECT_EQ(s.front().parity, 'N');
    EXPECT_EQ(s.front().dataBits, 8);
    EXPECT_EQ(s.front().stopBits, 1);
    EXPECT_EQ(s.back().parity, 'E');
    EXPECT_EQ(s.back().dataBits, 8);
    bool even = false;
    for (const auto& x : s) even = even || x.parity == 'E';
    EXPECT_TRUE(even);
}

TEST_F(DibalLink, ReadingTakesRecordsUntilSilence) {
    DibalEmulator& emu = StartScale(false);
    emu.SetGoods(5, kX1Record);
    // The copy keeps kX1Record but puts 000006 in characters 5 to 10, so it reads as goods 6.
    emu.SetGoods(6, "X1" + kX1Record.substr(2, 3) + "000006" + kX1Record.substr(11));
    // A 128-character record of another type, Y7, which gives an event but no item.
    emu.SetGoods(9, "Y7" + std::string(126, '0'));
    // One fault per record send, in order. The read still delivers goods 5 and 6, and the last
    // code-5 event names the Y7 record, at 75 percent.
    emu.QueueRecordFaults({DFault::BadCheck, DFault::MissingEtx, DFault::None, DFault::StrayByte, DFault::None});
    CDibal link;
    OpenLink(link, 1);
    std::vector<uint32_t> got;
    EXPECT_EQ(link.ReadRegisters([&](const DibalItem& d) { got.push_back(d.plu); }), 1) << link.m_nError;
    EXPECT_EQ(got, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(Host().CountEvents(5), 3);
    const auto other = Host().EventsWithCode(5).back();
    EXPECT_EQ(other.text, "Rejestr - Y7");
    EXPECT_EQ(other.percent, 75);
}

TEST_F(DibalLink, ReadingEndsAfterThreeAttempts) {
    struct Case {
        std::vector<DFault> faults;
        int result, error;
        size_t items;
    };
    // Three bad records in a row cut the read with 999, even after a good one (case two). A good
    // record after two bad ones resets the count, so the read ends well (case four). Silence after
    // a bad record is no clean end (case six). Silence right away is a clean end with no items
    // (case seven).
    const std::vector<Case> cases = {
        {{DFault::BadCheck, DFault::BadCheck, DFault::BadCheck}, 0, 999, 0},
        {{DFault::None, DFault::MissingEtx, DFault::Garbage, DFault::BadCheck}, 0, 999, 1},
        // Bytes that are no record are no end of the records, before the
        // first record as after it: three in a row cut the read.
        {{DFault::StrayByte, DFault::StrayByte, DFault::StrayByte}, 0, 999, 0},
        {{DFault::StrayByte, DFault::Garbage, DFault::None}, 1, 0, 2},
        {{DFault::None, DFault::StrayByte, DFault::StrayByte, DFault::StrayByte}, 0, 999, 1},
        {{DFault::None, DFault::BadCheck, DFault::Silence}, 0, 999, 1},
        {{DFault::Silence}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        DibalEmulator& emu = StartScale(false);
        emu.SetGoods(5, kX1Record);
        emu.SetGoods(6, "X1" + kX1Record.substr(2, 3) + "000006" + kX1Record.substr(11));
        emu.QueueRecordFaults(c.faults);
        CDibal link;
        OpenLink(link, 1);
        size_t items = 0;
        EXPECT_EQ(link.ReadRegisters([&](const DibalItem&) { ++items; }), c.result);
        EXPECT_EQ(link.m_nError, c.error);
        EXPECT_EQ(items, c.items);
        link.ClosePort();
        m_emu->Stop();
    }
}

// The read request KB000202 is sent as a plain frame, so three NAKs to it end the read with 999
// before any record comes in.
TEST_F(DibalLink, RefusedReadRequestFails) {
    DibalEmulator& emu = StartScale(false);
    emu.Script("KB000202", {DAnswer::Nak, DAnswer::Nak, DAnswer::Nak});
    CDibal link;
    OpenLink(link, 1);
    EXPECT_EQ(link.ReadRegisters([](const DibalItem&) {}), 0);
    EXPECT_EQ(link.m_nError, 999);
}

TEST_F(DibalLink, TransportFailuresKeepTheirCodes) {
    DibalEmulator& emu = StartScale(false);
    emu.Script("X1", {DAnswer::Silence});
    CDibal link;
    OpenLink(link, 1);
    // At full time the answer's wait lasts longer than the thread needs to break the line, so the
    // break, not the timeout, ends the send.
    orv::platform::SetTimeScale(1.0);   // the answer's wait must outlast the break
    std::thread breaker([&] {
        // 131 bytes is one X1 frame on the bulk line (STX, 128 characters, ETX, check). The break
        // comes once the frame is wholly sent, while the link waits for its answer.
        emu.WaitForCount(131, 5000);
        m_serial->Break();
    });
    EXPECT_EQ(link.SendFrame(CChrArr(kX1Record)), 0);
    breaker.join();
    // A break leaves -7 in m_nError, not 999.
    EXPECT_EQ(link.m_nError, -7);
    // The break is lifted before the second send.
    m_serial->ClearBreak();

    emu.Script("X1", {DAnswer::Silence});
    std::thread unplug([&] {
        // 262 is two frames, the first send's bytes plus the second's, so the scale vanishes while
        // the second send waits.
        emu.WaitForCount(262, 5000);
        emu.Disconnect();
    });
    EXPECT_EQ(link.SendFrame(CChrArr(kX1Record)), 0);
    unplug.join();
    EXPECT_EQ(link.m_nError, -6);
}

}  // namespace
}  // namespace orv::test
