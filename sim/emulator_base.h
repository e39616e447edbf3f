// Base class of the device emulators: a thread on the master side of a
// pseudo-terminal pair that records every byte the library sends and answers
// through a virtual hook.
//
//   class MyDevice : public orv::test::EmulatorBase {
//   public:
//       using EmulatorBase::EmulatorBase;
//       ~MyDevice() override { Stop(); }          // required: stop before members die
//   protected:
//       void OnReceive(const uint8_t* data, size_t n) override {
//           m_frame.insert(m_frame.end(), data, data + n);
//           if (frame complete) Reply(answer);     // Reply applies queued faults
//       }
//   };
//   MyDevice dev(1);          // port 1 -> ECR_COM1 names the slave
//   dev.Start();
//   ... run the library against port 1 ...
//   EXPECT_EQ(dev.Received(), expectedBytes);
//
// Threads: OnReceive runs on the emulator thread. Everything public may be
// called from any thread. Stop() returns within 50 ms; subclasses that
// override OnReceive must call Stop() in their own destructor (the base
// destructor calls it too, but by then the subclass part is gone).
//
// Faults: QueueFault() arms a fault for the next Reply() call (in order,
// one per reply): Silence sends nothing, Garbage sends `arg` bytes of noise
// instead of the answer, Nak sends NakBytes() instead, Short sends only the
// first `arg` bytes, Delay sends the answer `arg` ms later, Late holds the
// answer and everything sent after it for `arg` ms (a busy device: the order
// stays), StrayByte puts the byte `arg` before the answer, Twice sends the
// answer twice, Spoil sends it with one bit of its `arg`-th byte from the end
// flipped (a spoilt checksum or field), Noise puts `arg` stray bytes on the
// line, one every 200 ms, before the answer (which, and everything sent after
// it, then follows in order), Chatter sends, instead of the answer, a noise
// byte every 60 ms for `arg` ms (the chattering line of SetChatter, for a
// while), and Dead kills the line both ways for `arg` ms from this answer
// on (the dead line of DeadLine, from now). SetSilent(true) stops all
// answers (bytes are still recorded). ArmLineFault() puts one fault on the
// line itself: it meets the n-th Send from now, whatever the emulator is
// sending (an answer, an ACK, an unasked frame), so a test can hit any
// exchange of any family.
// DeadLine() cuts the line itself for a while: every byte that would cross
// it in either direction meanwhile is lost (the device goes on as if it
// had sent its bytes; what the library sends never reaches the device, yet
// Received() still shows it as sent).
//
// Pace: by default bytes pass at memory speed. SetLineSpeed(baud, bits) or
// SetLineSpeedFromPort() make the emulator a real line: each byte towards
// the library is written when it would have crossed the wire, and request
// bytes reach OnReceive (and Received()) only as fast as the line brings
// them. Answers, unasked frames, SendAfter and delayed replies share the
// one line, in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty_pair.h"

namespace orv::test {

using Bytes = std::vector<uint8_t>;

// Bytes from text (for readable expectations: B("\x02" "ABC")).
Bytes B(const std::string& text);
// Hex dump "02 41 42" for failure messages.
std::string Hex(const Bytes& bytes);

class EmulatorBase {
public:
    struct ByteRecord {
        int64_t ms;     // monotonic milliseconds (steady clock) at reception
        uint8_t byte;
        // The same in nanoseconds: on a paced line the bytes of one write
        // arrive one byte time apart, the first one byte time after it.
        int64_t ns = 0;
    };
    enum class Fault { None, Silence, Garbage, Nak, Short, Delay, Late, StrayByte, Twice, Spoil, Noise, Chatter, Dead };
    static constexpr int kNoiseGapMs = 200;     // Noise: between the stray bytes
    static constexpr int kChatterGapMs = 60;    // Chatter: between the noise bytes
    // A plain function answering received bytes, for tests that need no
    // subclass. Called on the emulator thread by the default OnReceive.
    using Responder = std::function<void(EmulatorBase& self, const uint8_t* data, size_t n)>;

    explicit EmulatorBase(int port = 1);
    virtual ~EmulatorBase();
    EmulatorBase(const EmulatorBase&) = delete;
    EmulatorBase& operator=(const EmulatorBase&) = delete;

    void Start();
    void Stop();                    // joins the thread within 50 ms
    // The device goes away: stops the thread and closes the master, so the
    // library's side sees a hang-up (-6). Use this rather than
    // pty().CloseMaster() while the emulator runs.
    void Disconnect();
    PtyPair& pty() { return *m_pty; }
    int port() const { return m_pty->port(); }

    // ---- what the library sent ----
    Bytes Received() const;
    std::vector<ByteRecord> Records() const;
    size_t ReceivedCount() const;
    void ClearReceived();
    // Wait (real time) until at least n bytes were received / pred holds.
    bool WaitForCount(size_t n, int timeoutMs) const;
    bool WaitUntil(const std::function<bool(const Bytes&)>& pred, int timeoutMs) const;

    // ---- what the emulator sent ----
    Bytes Sent() const;
    void ClearSent();

    // ---- sending (any thread) ----
    // With a lateness set (SetLateness) Send only schedules the bytes and
    // returns true.
    bool Send(const Bytes& bytes);
    bool Send(const std::string& bytes);
    bool SendByte(uint8_t b);
    void SendAfter(int delayMs, const Bytes& bytes);   // from the emulator thread, later

    // ---- line speed ----
    // Paces the emulator to a real line of `baud` with `bitsPerCharacter`
    // bits a byte (10 for 8N1, 11 for 8E1). Bytes towards the library leave
    // one at a time, each written when its last bit would have crossed the
    // wire (an answer's first byte one byte time after it was sent, the next
    // one byte time later, and so on; everything sent queues on the one
    // line in order). A request reaches OnReceive (and Received()) no faster
    // than the line brings it: each byte one byte time after the one before,
    // so no answer can begin before the whole request has arrived. 0 (the
    // default) sends and receives at memory speed.
    void SetLineSpeed(int baud, int bitsPerCharacter = 10);
    // Paces the emulator to the line settings the library set on the port,
    // read at each send and at each request's arrival, so a baud change
    // mid-session is followed. The port gives the baud and the stop bits; a
    // pseudo-terminal forces 8 data bits and drops the parity enable (odd,
    // mark and space stay visible), so the device's own frame (`dataBits`,
    // `parity` 'N', 'E', 'O', 'M', 'S'), as a device configured for its line
    // has it, fills in what the port does not carry. SetLineSpeed(0) ends it.
    void SetLineSpeedFromPort(int dataBits = 8, char parity = 'N');
    void PaceByPort(bool on) { on ? SetLineSpeedFromPort(m_frameDataBits, m_frameParity) : SetLineSpeed(0); }
    bool Paced() const;
    // A byte's time on the line now, in nanoseconds (0: not paced).
    int64_t ByteNanos() const;

    // ---- a slow device ----
    // Everything the emulator sends (answers, unasked frames, SendAfter and
    // delayed replies alike) leaves `ms` milliseconds later than it would,
    // in the same order. 0 (the default) sends at once.
    void SetLateness(int ms);

    // ---- a chattering line ----
    // The device keeps sending `bytes` every `everyMs` milliseconds, whatever
    // it is asked (a device stuck repeating itself, noise on the line); the
    // bytes share the line with the answers. 0 stops it. (A Chatter fault
    // starts the same chatter, with noise bytes, for a while.)
    void SetChatter(int everyMs, const Bytes& bytes = {0x00});

    // ---- answers with faults ----
    void Reply(const Bytes& bytes);                 // applies the next queued fault
    void QueueFault(Fault fault, int arg = 0);
    void ClearFaults();
    size_t PendingFaults() const;
    // One fault on the n-th Send from now (0: the next one), replacing one
    // armed before. SendCount() counts every Send so far.
    void ArmLineFault(size_t sendsAhead, Fault fault, int arg = 0);
    size_t SendCount() const;
    // The bytes of each Send so far, in order (what it was given, before any fault).
    std::vector<size_t> SendSizes() const;
    bool LineFaultArmed() const;
    // The line is dead for `forMs` ms (real time) from `fromMs` ms after
    // what is already on its way to the library has crossed it: bytes that
    // would cross it then, either way, are lost to the other side (what the
    // library sends is still recorded). Replaces a dead time set before; a
    // Dead fault sets one too.
    void DeadLine(int fromMs, int forMs);
    void SetSilent(bool silent);
    bool Silent() const;
    void SetResponder(Responder responder);
    virtual Bytes NakBytes() const { return {0x15}; }
    // Deterministic noise without any of the bytes in `avoid`.
    static Bytes Garbage(size_t n, const Bytes& avoid = {});

protected:
    virtual void OnReceive(const uint8_t* data, size_t n);

private:
    struct Scheduled {
        int64_t dueMs;
        Bytes bytes;
    };
    struct OnLine {
        int64_t dueNs;      // when the byte has crossed the wire
        uint8_t byte;
    };
    enum class Pace { Off, Fixed, Port };
    void Loop();
    void Wake();
    bool WriteNow(const Bytes& bytes);
    bool SendNow(const Bytes& bytes);               // Send without the lateness
    bool SendPlain(const Bytes& bytes);             // Send without a fault
    bool LineDead(int64_t ns) const;                // under m_mutex
    void KillLine(int64_t fromNs, int forMs);       // under m_mutex: dead after fromNs for forMs
    // Under m_mutex: from `firstMs` on, every `everyMs` ms the next of
    // `ticks` (round and round) goes on the line; `count` times (-1: until
    // stopped).
    void StartChatter(int everyMs, std::vector<Bytes> ticks, int count, int64_t firstMs);
    // Bytes off the wire (or read at memory speed), each with whether the
    // device hears it: recorded in order, the heard runs handed to OnReceive.
    void DeliverRuns(const Bytes& bytes, const std::vector<bool>& heard, int64_t ms);
    bool SendWithFault(Fault fault, int arg, const Bytes& bytes);
    void Deliver(const uint8_t* data, size_t n, int64_t ms, bool heard = true);
    // The byte time under the current pace (the port read if it is followed);
    // takes m_writeMutex, never under m_mutex.
    int64_t CurrentByteNs() const;
    // `count` noise bytes, `gapMs` apart from now on; returns when the gap
    // after the last one ends.
    int64_t ScheduleNoise(int count, int gapMs);

    std::unique_ptr<PtyPair> m_pty;
    std::thread m_thread;
    int m_wakeFd = -1;
    bool m_stop = false;                            // under m_mutex

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<ByteRecord> m_records;
    Bytes m_sent;
    std::deque<std::pair<Fault, int>> m_faults;
    std::vector<Scheduled> m_scheduled;
    std::deque<OnLine> m_txLine;    // bytes on the wire towards the library, in order
    std::deque<OnLine> m_rxLine;    // request bytes still on the wire towards the device
    Pace m_pace = Pace::Off;
    int64_t m_byteNs = 0;           // Fixed: a byte's time on the line
    int m_frameDataBits = 8;        // Port: the device's own frame
    char m_frameParity = 'N';
    int64_t m_rxFreeNs = 0;         // when the last request byte has arrived
    int64_t m_txFreeNs = 0;         // when the line towards the library is free
    bool m_silent = false;
    int m_latenessMs = 0;
    int m_chatterEveryMs = 0;       // 0: no chatter
    int64_t m_chatterNextMs = 0;
    std::vector<Bytes> m_chatterTicks;
    size_t m_chatterIndex = 0;
    int m_chatterLeft = -1;         // ticks still to send (-1: until stopped)
    int64_t m_holdUntilMs = 0;      // a Late fault: sends wait until then
    int64_t m_deadFromNs = 0;       // a dead line: it carries nothing then
    int64_t m_deadToNs = 0;
    size_t m_sendCount = 0;
    std::vector<size_t> m_sendSizes;
    size_t m_lineFaultAt = 0;
    std::pair<Fault, int> m_lineFault{Fault::None, 0};
    Responder m_responder;

    mutable std::mutex m_writeMutex;
};

}  // namespace orv::test
