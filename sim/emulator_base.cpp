/*
 * The base of the device emulators runs one thread that owns the master side of a pseudo-terminal,
 * hands what the library writes to OnReceive and writes answers back, either at once or paced at a
 * line speed, late, held, or altered by a scripted fault. Senders on any thread only queue work
 * under m_mutex (scheduled sends, chatter ticks, timed bytes on the two line queues, the dead-line
 * window) and call Wake, and Loop does the timed sending and delivery. m_writeMutex keeps writes,
 * reads of the port settings and the closing of the master from overlapping. Start must run before
 * scheduled or paced bytes can leave, and Stop or Disconnect ends the thread.
 */
#include "sim/emulator_base.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orv::test {

namespace {

// The steady clock keeps scheduled due times unaffected by changes to the wall clock.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t NowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Copies the characters byte for byte, with no change of encoding.
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Two upper-case hex digits per byte with single spaces between them, e.g. {0x1B, 0x05} gives "1B
// 05".
std::string Hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i) out += ' ';
        out += buf;
    }
    return out;
}

EmulatorBase::EmulatorBase(int port) : m_pty(std::make_unique<PtyPair>(port)) {
    // Non-blocking so Loop can drain the counter without stalling; a failed eventfd leaves -1,
    // which the destructor checks.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

EmulatorBase::~EmulatorBase() {
    Stop();
    if (m_wakeFd >= 0) close(m_wakeFd);
}

// A second Start while the thread runs does nothing.
void EmulatorBase::Start() {
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_stop = false;
        // A device switched on again has nothing on the line.
        m_txLine.clear();
        m_rxLine.clear();
        m_txFreeNs = m_rxFreeNs = 0;
    }
    m_thread = std::thread([this] { Loop(); });
}

// Wake makes ppoll return at once, so the thread sees m_stop without waiting out its timeout.
void EmulatorBase::Stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_stop = true;
    }
    Wake();
    m_thread.join();
}

void EmulatorBase::Disconnect() {
    Stop();
    // Taken so that no WriteNow or port-settings read is using the master while it closes.
    std::lock_guard<std::mutex> wl(m_writeMutex);
    m_pty->CloseMaster();
}

void EmulatorBase::Wake() {
    uint64_t one = 1;
    // The result is ignored: on a non-blocking eventfd this write fails only when the counter is
    // already non-zero, and then the descriptor is readable anyway.
    ssize_t r = write(m_wakeFd, &one, sizeof one);
    (void)r;
}

// Each pass collects what is due under the lock, does the writing and delivering outside it, then
// sleeps in ppoll until the earliest next due time, a Wake, or input from the library.
void EmulatorBase::Loop() {
    uint8_t buf[4096];
    for (;;) {
        int64_t timeoutNs = -1;
        // Keeps the smallest wait seen, with -1 meaning no deadline; e.g. a send due in 30 ms and
        // a line byte due in 1,041,667 ns give a wait of 1,041,667 ns.
        auto waitAtMost = [&](int64_t ns) { timeoutNs = timeoutNs < 0 ? ns : std::min(timeoutNs, ns); };
        std::vector<Bytes> due;
        Bytes onWire;    // bytes whose time on the wire towards the library is over
        Bytes arrived;   // request bytes whose time on the wire is over
        std::vector<bool> heard;   // each of them: reached the device (not a dead line)
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (m_stop) return;
            const int64_t now = NowMs();
            // m_scheduled is not sorted, so every entry is checked; entries due in the same pass
            // keep their queue order.
            for (auto it = m_scheduled.begin(); it != m_scheduled.end();) {
                if (it->dueMs <= now) {
                    due.push_back(std::move(it->bytes));
                    it = m_scheduled.erase(it);
                } else {
                    waitAtMost((it->dueMs - now) * 1000000);
                    ++it;
                }
            }
            // One tick per pass; e.g. every 10 ms with the next tick at 100 and now 135, the next
            // becomes 110, which is already past, so it moves to 145 and the missed ticks are
            // skipped, not sent in a burst.
            if (m_chatterEveryMs > 0 && m_chatterNextMs <= now) {
                due.push_back(m_chatterTicks[m_chatterIndex++ % m_chatterTicks.size()]);
                // A count of -1 never reaches zero, so such chatter runs until replaced.
                if (m_chatterLeft > 0 && --m_chatterLeft == 0) {
                    m_chatterEveryMs = 0;
                } else {
                    m_chatterNextMs += m_chatterEveryMs;
                    if (m_chatterNextMs <= now) m_chatterNextMs = now + m_chatterEveryMs;
                }
            }
            if (m_chatterEveryMs > 0) waitAtMost((m_chatterNextMs - now) * 1000000);
            const int64_t nowNs = NowNs();
            while (!m_txLine.empty() && m_txLine.front().dueNs <= nowNs) {
                // A byte whose crossing ended inside the dead window is dropped and never written.
                if (!LineDead(m_txLine.front().dueNs)) onWire.push_back(m_txLine.front().byte);
                m_txLine.pop_front();
            }
            if (!m_txLine.empty()) waitAtMost(m_txLine.front().dueNs - nowNs);
            while (!m_rxLine.empty() && m_rxLine.front().dueNs <= nowNs) {
                arrived.push_back(m_rxLine.front().byte);
                // Each arrived byte keeps its own heard flag, so one batch can be part heard and
                // part lost.
                heard.push_back(!LineDead(m_rxLine.front().dueNs));
                m_rxLine.pop_front();
            }
            if (!m_rxLine.empty()) waitAtMost(m_rxLine.front().dueNs - nowNs);
        }
        // In the order they happened: what has reached the library, then what
        // the device now hears (its answer queues behind), then what is due.
        if (!onWire.empty()) WriteNow(onWire);
        if (!arrived.empty()) DeliverRuns(arrived, heard, NowMs());
        for (const Bytes& b : due) SendNow(b);
        // OnReceive and the due sends may have put bytes on the line with due times the wait
        // computed above does not know.
        if (!due.empty() || !arrived.empty()) timeoutNs = 0;   // look again at once: new bytes may be on the line

        const int master = m_pty->master();
        struct pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {master, POLLIN, 0}};
        struct timespec wait {timeoutNs / 1000000000, timeoutNs % 1000000000};
        // With the master closed only the wake descriptor is watched.
        int r = ppoll(fds, master >= 0 ? 2 : 1, timeoutNs < 0 ? nullptr : &wait, nullptr);
        // Any ppoll failure other than an interrupted call ends the thread.
        if (r < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            // Drains the counter so the next ppoll blocks again.
            while (read(m_wakeFd, &v, sizeof v) > 0) {
            }
        }
        // r <= 0 means a timeout or an interrupted call, with nothing to read.
        if (master < 0 || r <= 0) continue;
        if (fds[1].revents & POLLIN) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                // On a paced line each request byte arrives one byte time
                // after the one before (and after the library wrote it).
                const int64_t byteNs = CurrentByteNs();
                // e.g. at 1,041,667 ns a byte, three bytes read at t arrive at t+1.04 ms, t+2.08
                // ms and t+3.13 ms, and a later read queues behind them through m_rxFreeNs.
                if (byteNs > 0) {
                    std::lock_guard<std::mutex> lk(m_mutex);
                    int64_t t = std::max(NowNs(), m_rxFreeNs);
                    for (ssize_t i = 0; i < n; ++i) {
                        t += byteNs;
                        m_rxLine.push_back({t, buf[i]});
                    }
                    m_rxFreeNs = t;
                    continue;
                }
                bool reached;
                {
                    std::lock_guard<std::mutex> lk(m_mutex);
                    // Without pacing the bytes arrive now, so whether they are heard depends on
                    // whether now lies in the dead window.
                    reached = !LineDead(NowNs());
                }
                Deliver(buf, static_cast<size_t>(n), NowMs(), reached);
                continue;
            }
        }
        if (fds[1].revents & (POLLHUP | POLLERR)) {
            // No slave open (the library closed the port and the spare is
            // gone): look again shortly, a new open clears the hang-up.
            struct pollfd w = {m_wakeFd, POLLIN, 0};
            // Waits up to 10 ms so a port with no slave open does not spin; a Wake ends the wait
            // early.
            poll(&w, 1, 10);
        }
    }
}

// Every byte is recorded even when the device is silent or the line dead, and waiters are notified
// before OnReceive runs; OnReceive is called without m_mutex held so it may call Send and the
// other locking methods.
void EmulatorBase::Deliver(const uint8_t* data, size_t n, int64_t ms, bool heard) {
    bool silent;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        const int64_t ns = NowNs();
        for (size_t i = 0; i < n; ++i) m_records.push_back({ms, data[i], ns});
        // Not heard (a dead line): the library sent the bytes, the device
        // does not hear them.
        silent = m_silent || !heard;
    }
    m_cv.notify_all();
    if (!silent) OnReceive(data, n);
}

// Splits the bytes into runs of equal heard flag, e.g. flags {1,1,0,1} give the runs [0,2), [2,3)
// and [3,4), each delivered on its own.
void EmulatorBase::DeliverRuns(const Bytes& bytes, const std::vector<bool>& heard, int64_t ms) {
    size_t begin = 0;
    for (size_t i = 1; i <= bytes.size(); ++i) {
        if (i < bytes.size() && heard[i] == heard[begin]) continue;
        Deliver(bytes.data() + begin, i - begin, ms, heard[begin]);
        begin = i;
    }
}

void EmulatorBase::OnReceive(const uint8_t* data, size_t n) {
    Responder r;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Copied under the lock so SetResponder on another thread cannot swap it during the call,
        // which runs unlocked.
        r = m_responder;
    }
    if (r) r(*this, data, n);
}

Bytes EmulatorBase::Received() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    Bytes out;
    out.reserve(m_records.size());
    for (const auto& r : m_records) out.push_back(r.byte);
    return out;
}

std::vector<EmulatorBase::ByteRecord> EmulatorBase::Records() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_records;
}

size_t EmulatorBase::ReceivedCount() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_records.size();
}

void EmulatorBase::ClearReceived() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_records.clear();
}

// Woken by the notify in Deliver; returns false if fewer than n bytes arrived in time.
bool EmulatorBase::WaitForCount(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_records.size() >= n; });
}

// The byte list is rebuilt at every wake-up and pred runs with m_mutex held, so pred must not call
// methods of this object that lock it.
bool EmulatorBase::WaitUntil(const std::function<bool(const Bytes&)>& pred, int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        Bytes all;
        all.reserve(m_records.size());
        for (const auto& r : m_records) all.push_back(r.byte);
        return pred(all);
    });
}

Bytes EmulatorBase::Sent() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_sent;
}

void EmulatorBase::ClearSent() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_sent.clear();
}

// Only non-empty sends are counted; an armed line fault hits the send whose index equals
// m_lineFaultAt and is then disarmed.
bool EmulatorBase::Send(const Bytes& bytes) {
    if (bytes.empty()) return true;
    Fault fault = Fault::None;
    int arg = 0;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        const size_t index = m_sendCount++;
        m_sendSizes.push_back(bytes.size());
        if (m_lineFault.first != Fault::None && index == m_lineFaultAt) {
            fault = m_lineFault.first;
            arg = m_lineFault.second;
            m_lineFault = {Fault::None, 0};
        }
    }
    return SendWithFault(fault, arg, bytes);
}

bool EmulatorBase::SendPlain(const Bytes& bytes) {
    if (bytes.empty()) return true;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        const int64_t now = NowMs();
        // Once queued, everything sent during lateness or a hold goes through m_scheduled, due at
        // the later of now plus lateness and the hold end.
        if (m_latenessMs > 0 || now < m_holdUntilMs) {
            m_scheduled.push_back({std::max(now + m_latenessMs, m_holdUntilMs), bytes});
            Wake();
            return true;
        }
    }
    return SendNow(bytes);
}

bool EmulatorBase::SendWithFault(Fault fault, int arg, const Bytes& bytes) {
    switch (fault) {
        case Fault::None: return SendPlain(bytes);
        case Fault::Silence: return true;
        // Garbage of arg bytes, or 8 when arg is not positive, goes out in place of the answer.
        case Fault::Garbage: return SendPlain(Garbage(static_cast<size_t>(arg > 0 ? arg : 8)));
        case Fault::Nak: return SendPlain(NakBytes());
        case Fault::Short:
            return SendPlain(
                Bytes(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), static_cast<size_t>(std::max(arg, 0)))));
        case Fault::Delay: SendAfter(arg, bytes); return true;
        case Fault::Late: {
            // The device is busy: this answer and everything sent after it
            // until then leave `arg` ms from now, in order.
            std::lock_guard<std::mutex> lk(m_mutex);
            m_holdUntilMs = std::max(m_holdUntilMs, NowMs() + std::max(arg, 0));
        }
            return SendPlain(bytes);
        case Fault::StrayByte: {
            const Bytes stray{static_cast<uint8_t>(arg)};
            return SendPlain(stray) && SendPlain(bytes);
        }
        case Fault::Twice: return SendPlain(bytes) && SendPlain(bytes);
        case Fault::Spoil: {
            Bytes spoilt = bytes;
            // Flips the low bit of the byte arg places from the end, clamped to the first byte;
            // e.g. five bytes with arg 1 change index 3.
            const size_t back = std::min<size_t>(static_cast<size_t>(std::max(arg, 0)), spoilt.size() - 1);
            spoilt[spoilt.size() - 1 - back] ^= 0x01;
            return SendPlain(spoilt);
        }
        case Fault::Noise: {
            // Stray bytes one after another, the answer after the last of them.
            const int64_t end = ScheduleNoise(std::max(arg, 1), kNoiseGapMs);
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                m_holdUntilMs = std::max(m_holdUntilMs, end);
            }
            return SendPlain(bytes);
        }
        case Fault::Chatter: {
            // The chattering line, a noise byte a tick, for `arg` ms.
            const int count = std::max(arg, 0) / kChatterGapMs + 1;
            std::vector<Bytes> ticks;
            for (uint8_t b : Garbage(static_cast<size_t>(count))) ticks.push_back(Bytes{b});
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                StartChatter(kChatterGapMs, std::move(ticks), count, NowMs() + m_latenessMs);
            }
            Wake();
            return true;
        }
        case Fault::Dead: {
            // The dead line, from now on: this answer is lost in it.
            std::lock_guard<std::mutex> lk(m_mutex);
            // The answer is not sent, and bytes due on the line in the next arg ms are lost both
            // ways.
            KillLine(NowNs(), arg);
            return true;
        }
    }
    return false;
}

void EmulatorBase::ArmLineFault(size_t sendsAhead, Fault fault, int arg) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_lineFault = {fault, arg};
    // sendsAhead 0 means the next counted Send.
    m_lineFaultAt = m_sendCount + sendsAhead;
}

size_t EmulatorBase::SendCount() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_sendCount;
}

std::vector<size_t> EmulatorBase::SendSizes() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_sendSizes;
}

bool EmulatorBase::LineFaultArmed() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_lineFault.first != Fault::None;
}

void EmulatorBase::SetChatter(int everyMs, const Bytes& bytes) {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (everyMs > 0 && !bytes.empty())
            StartChatter(everyMs, {bytes}, -1, 0);   // the first bytes at once
        else
            m_chatterEveryMs = 0;
    }
    Wake();
}

// Expects m_mutex held; a count of 0, no ticks or no period turns chatter off.
void EmulatorBase::StartChatter(int everyMs, std::vector<Bytes> ticks, int count, int64_t firstMs) {
    m_chatterEveryMs = everyMs > 0 && !ticks.empty() && count != 0 ? everyMs : 0;
    m_chatterTicks = std::move(ticks);
    m_chatterIndex = 0;
    m_chatterLeft = count;
    m_chatterNextMs = firstMs;
}

void EmulatorBase::SetLateness(int ms) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_latenessMs = ms > 0 ? ms : 0;
}

// e.g. count 3 with a 20 ms gap schedules bytes at first, first+20 and first+40 and returns
// first+60, the time the answer may follow.
int64_t EmulatorBase::ScheduleNoise(int count, int gapMs) {
    const Bytes noise = Garbage(static_cast<size_t>(count));
    int64_t end;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        const int64_t first = NowMs() + m_latenessMs;
        for (int i = 0; i < count; ++i)
            m_scheduled.push_back({first + int64_t{i} * gapMs, Bytes{noise[static_cast<size_t>(i)]}});
        end = first + int64_t{count} * gapMs;
    }
    Wake();
    return end;
}

// When paced, the result only says the master is open, because Loop writes the bytes later;
// unpaced bytes sent in the dead window are dropped but still reported sent.
bool EmulatorBase::SendNow(const Bytes& bytes) {
    if (bytes.empty()) return true;
    const int64_t byteNs = CurrentByteNs();
    if (byteNs > 0) {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            // The first byte starts once the line is free and has crossed it
            // one byte time later; each next byte one byte time after that.
            int64_t t = std::max(NowNs(), m_txFreeNs);
            for (uint8_t b : bytes) {
                t += byteNs;
                m_txLine.push_back({t, b});
            }
            m_txFreeNs = t;
        }
        Wake();
        std::lock_guard<std::mutex> wl(m_writeMutex);
        return m_pty->master() >= 0;
    }
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (LineDead(NowNs())) return true;
    }
    return WriteNow(bytes);
}

// A byte is on the line in the byte time that ends when it is due.
bool EmulatorBase::LineDead(int64_t ns) const { return ns > m_deadFromNs && ns <= m_deadToNs; }

void EmulatorBase::KillLine(int64_t fromNs, int forMs) {
    m_deadFromNs = fromNs;
    m_deadToNs = fromNs + static_cast<int64_t>(std::max(forMs, 0)) * 1000000;
}

// The dead time begins after the bytes already queued towards the library have crossed, plus
// fromMs.
void EmulatorBase::DeadLine(int fromMs, int forMs) {
    std::lock_guard<std::mutex> lk(m_mutex);
    KillLine(std::max(NowNs(), m_txFreeNs) + static_cast<int64_t>(std::max(fromMs, 0)) * 1000000, forMs);
}

void EmulatorBase::SetLineSpeed(int baud, int bitsPerCharacter) {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (baud > 0 && bitsPerCharacter > 0) {
        m_pace = Pace::Fixed;
        // Rounded up, e.g. 10 bits at 9600 baud gives 1,041,667 ns.
        m_byteNs = (static_cast<int64_t>(bitsPerCharacter) * 1000000000 + baud - 1) / baud;
    } else {
        m_pace = Pace::Off;
        m_byteNs = 0;
    }
}

void EmulatorBase::SetLineSpeedFromPort(int dataBits, char parity) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_pace = Pace::Port;
    // Data bits outside 5..8 fall back to 8.
    m_frameDataBits = dataBits >= 5 && dataBits <= 8 ? dataBits : 8;
    m_frameParity = parity;
}

bool EmulatorBase::Paced() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_pace != Pace::Off;
}

int64_t EmulatorBase::ByteNanos() const { return CurrentByteNs(); }

// Returns 0, meaning unpaced, when pacing is off, the port settings cannot be read or the port
// reports no baud rate.
int64_t EmulatorBase::CurrentByteNs() const {
    int dataBits;
    char parity;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_pace != Pace::Port) return m_pace == Pace::Fixed ? m_byteNs : 0;
        dataBits = m_frameDataBits;
        parity = m_frameParity;
    }
    PtyPair::LineSettings port;
    {
        std::lock_guard<std::mutex> wl(m_writeMutex);   // Disconnect closes the master under it
        if (!m_pty->ReadLineSettings(&port)) return 0;
    }
    if (port.baud <= 0) return 0;
    // What the pseudo-terminal does not carry comes from the device's frame.
    if (port.dataBits != 8) dataBits = port.dataBits;
    if (port.parityKnown) parity = port.parity;
    const bool parityBit = parity == 'E' || parity == 'O' || parity == 'M' || parity == 'S';
    // In half bits: start, data, parity, and 1, 2 (or 1.5 with 5 data bits) stop bits.
    const int64_t halfBits = 2 * (1 + dataBits + (parityBit ? 1 : 0)) +
                             (port.stopBits == 1 ? 2 : (dataBits == 5 ? 3 : 4));
    // e.g. 8N1 at 9600 baud is 20 half bits, so 20 * 500,000,000 / 9600 rounded up gives 1,041,667
    // ns; 7E2 is 22 half bits.
    return (halfBits * 500000000 + port.baud - 1) / port.baud;
}

bool EmulatorBase::WriteNow(const Bytes& bytes) {
    // Held across both the record and the write so bytes in Sent stay in the order they reached
    // the master.
    std::lock_guard<std::mutex> wl(m_writeMutex);
    // Recorded before the write: once the library can read the bytes,
    // Sent() already holds them. A failed send takes its record back.
    size_t mark;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        mark = m_sent.size();
        m_sent.insert(m_sent.end(), bytes.begin(), bytes.end());
    }
    bool ok = m_pty->WriteMaster(bytes.data(), bytes.size());
    if (!ok) {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Takes back only if the bytes are still there, since ClearSent may have emptied m_sent
        // during the write.
        if (m_sent.size() >= mark + bytes.size())
            m_sent.erase(m_sent.begin() + static_cast<std::ptrdiff_t>(mark),
                         m_sent.begin() + static_cast<std::ptrdiff_t>(mark + bytes.size()));
    }
    return ok;
}

bool EmulatorBase::Send(const std::string& bytes) { return Send(B(bytes)); }

bool EmulatorBase::SendByte(uint8_t b) { return Send(Bytes{b}); }

void EmulatorBase::SendAfter(int delayMs, const Bytes& bytes) {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Lateness adds to the delay, e.g. 50 ms with 20 ms lateness is due 70 ms from now.
        m_scheduled.push_back({NowMs() + delayMs + m_latenessMs, bytes});
    }
    Wake();
}

void EmulatorBase::Reply(const Bytes& bytes) {
    Fault fault = Fault::None;
    int arg = 0;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Reply faults are used first in, first out, one per Reply, and only by Reply.
        if (!m_faults.empty()) {
            fault = m_faults.front().first;
            arg = m_faults.front().second;
            m_faults.pop_front();
        }
    }
    if (fault == Fault::None)
        Send(bytes);   // a fault armed on the line may still meet it
    else
        SendWithFault(fault, arg, bytes);
}

void EmulatorBase::QueueFault(Fault fault, int arg) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_faults.emplace_back(fault, arg);
}

void EmulatorBase::ClearFaults() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_faults.clear();
}

size_t EmulatorBase::PendingFaults() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_faults.size();
}

void EmulatorBase::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_silent = silent;
}

bool EmulatorBase::Silent() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_silent;
}

void EmulatorBase::SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_responder = std::move(responder);
}

Bytes EmulatorBase::Garbage(size_t n, const Bytes& avoid) {
    Bytes out;
    // A fixed seed makes every call produce the same xorshift sequence, so tests see the same
    // noise each run; values in avoid are skipped without ending the loop early.
    uint32_t x = 0x9E3779B9u;
    while (out.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint8_t b = static_cast<uint8_t>(x >> 8);
        if (std::find(avoid.begin(), avoid.end(), b) == avoid.end()) out.push_back(b);
    }
    return out;
}

}  // namespace orv::test
