/*
 * Implements the byte layer of the Sharp register link: opening the line, sending and reading with
 * traffic dumps, pauses, picking an answer byte and the checksum. Every send, read and pause first
 * takes any held break through m_held, and failures leave their code in m_nError, with transport
 * codes other than a break also noted in m_nNoAnswer as silence. A break during a send or read
 * marks the port unsettled in NoteBreak. When an answer was still awaited, it also sets
 * m_owedUntilMs, which AwaitOwedAnswer waits out and then flushes before the next transfer's first
 * exchange. BeginTransfer clears the error, silence and announced-row state, so it belongs at the
 * start of each transfer.
 */
#include "drivers/sharp/sharp_port.h"

#include "platform/clock.h"

namespace {
// An operation without a serial service to work with.
constexpr int kNoTransport = 999999;
// How long the register may take to answer (the reads' time-out).
constexpr int kAnswerSeconds = 5;
// Bytes that do not fit dropped before an answer is given up.
constexpr int kMaxStrayBytes = 64;
// How long a break is held for a transfer's close (one answer of the
// register): a register that has fallen silent ends the job then, within
// 2 s of the break all told.
constexpr double kHeldBreakSeconds = 1.95;
}  // namespace

int CSharpPort::OpenLine(int port, int baud, int dataBits, char parity) {
    m_nError = 0;
    m_nNoAnswer = 0;
    m_nPort = port;
    if (!m_pSerial) {
        m_nError = kNoTransport;
        return 0;
    }
    const int r = m_pSerial->Open(port, 1024, 1024, baud, dataBits, parity, 1);
    if (r != 0) {
        m_nError = r;
        return 0;
    }
    m_pSerial->FlushOutput(port);
    // The line's error is read after the output flush; a negative code closes the port again, so a
    // failed open leaves nothing held.
    const int err = m_pSerial->GetError(port);
    if (err < 0) {
        m_pSerial->Close(port, 1);
        m_nError = err;
        return 0;
    }
    m_pSerial->FlushInput(port);
    return 1;
}

void CSharpPort::Close() {
    if (m_pSerial) ClosePort();
    m_nError = 0;
}

void CSharpPort::NoteTransport(int code) {
    // Codes outside this range, including a break, leave the earlier note as it was; for example,
    // a noted -5 survives a later -7.
    if (code <= -1 && code >= -10 && code != -7) m_nNoAnswer = code;
}

void CSharpPort::BeginTransfer() {
    m_nError = 0;
    m_nNoAnswer = 0;
    m_nAnnounced = 0;
}

// An existing code wins: -5 stays -5, while 0 becomes `fallback`.
int CSharpPort::Failed(int fallback) {
    if (m_nError == 0) m_nError = fallback;
    return 0;
}

int CSharpPort::SendBytes(const CChrArr& bytes) {
    if (bytes.IsEmpty()) return 1;
    if (!m_pSerial) {
        m_nError = kNoTransport;
        return 0;
    }
    TakeHeldBreak();
    if (m_pSerial->IsAborted()) {
        m_nError = -7;
        NoteBreak(false);
        return 0;
    }
    DumpSent(bytes);
    int written = 0;
    int err = m_held.Write(m_pSerial, m_nPort, bytes, 5, written);   // a break held: the bytes are let go
    // The time and the awaiting flag are set even when the write fails, so a break reported by the
    // write still owes the register's answer in NoteBreak.
    m_lastSendMs = orv::platform::MonotonicMillis();
    m_bAwaiting = true;
    if (err < 0) {
        m_nError = err;
        NoteTransport(err);
        if (err == -7) NoteBreak(false);
        return 0;
    }
    if (written != bytes.GetLength()) {
        m_nError = kSharpShortWrite;
        return 0;
    }
    err = m_held.WaitDrained(m_pSerial, m_nPort, 5);
    if (err != 0) {
        m_nError = err;
        NoteTransport(err);
        if (err == -7) NoteBreak(false);
        return 0;
    }
    return 1;
}

CChrArr CSharpPort::TakeRead(CChrArr bytes, void (*dump)(const CChrArr&)) {
    // The error is read before dumping, so the bytes that did arrive are dumped even when the read
    // failed.
    const int err = m_pSerial->GetError(m_nPort);
    if (!bytes.IsEmpty()) dump(bytes);
    if (err < 0) {
        m_nError = err;
        NoteTransport(err);
        if (err == -7) NoteBreak(true);
        else m_bAwaiting = false;
        return CChrArr();
    }
    m_bAwaiting = false;
    // Only bytes actually heard clear the silence note; an empty read leaves it.
    if (!bytes.IsEmpty()) m_nNoAnswer = 0;   // the register answered
    return bytes;
}

CChrArr CSharpPort::HeldRead(const std::function<CChrArr()>& read, const std::function<bool(const CChrArr&)>& whole) {
    TakeHeldBreak();
    CChrArr got = read();
    // A second read is made only when the break is held, the answer is incomplete and the port
    // reports the break.
    if (m_held.Holding() && !whole(got) && m_pSerial->GetError(m_nPort) == -7) {
        // A break held: the answer is read to its end all the same.
        TakeHeldBreak();
        const CChrArr rest = read();
        if (m_pSerial->GetError(m_nPort) == 0 || !rest.IsEmpty()) got += rest;
    }
    return got;
}

CChrArr CSharpPort::ReadBytes(int count) {
    if (!m_pSerial) {
        m_nError = kNoTransport;
        return CChrArr();
    }
    int want = count;
    const CChrArr got = HeldRead(
        [&] {
            CChrArr b = m_pSerial->Read(m_nPort, want, 5);
            // `want` shrinks by what came, so a second read asks only for the missing bytes; for
            // example, with count 4 and 3 bytes read, the retry asks for 1.
            want -= b.GetLength();
            return b;
        },
        [&](const CChrArr& b) { return b.GetLength() >= count; });
    return TakeRead(got, DumpReceived);
}

uint8_t CSharpPort::ReadByte() {
    const CChrArr b = ReadBytes(1);
    return b.GetLength() == 1 ? b[0] : 0;
}

CChrArr CSharpPort::ReadUntilCR(int maxLength) {
    if (!m_pSerial) {
        m_nError = kNoTransport;
        return CChrArr();
    }
    int left = maxLength;
    const CChrArr got = HeldRead(
        [&] {
            CChrArr b = m_pSerial->ReadUntil(m_nPort, CR, left, 5);
            left -= b.GetLength();
            return b;
        },
        [](const CChrArr& b) { return !b.IsEmpty() && b[b.GetLength() - 1] == CR; });
    return TakeRead(got, DumpReadUntil);
}

int CSharpPort::Pause(double seconds) {
    if (!m_pSerial) return 1;
    TakeHeldBreak();
    while (m_pSerial->Delay(seconds) == -7 || m_pSerial->IsAborted()) {
        // Without a held break, the pause ends with -7 and the break is noted.
        if (!m_held.Holding()) {
            m_nError = -7;
            NoteBreak(false);
            return 0;
        }
        TakeHeldBreak();   // held: the pause is kept in full
    }
    return 1;
}

int CSharpPort::ReadAnswer(std::initializer_list<uint8_t> fits, uint8_t& byte) {
    bool stray = false;
    // Up to kMaxStrayBytes + 1 bytes (65) are read before the answer is given up as 9999.
    for (int n = 0; n <= kMaxStrayBytes; ++n) {
        const CChrArr b = ReadBytes(1);
        if (b.GetLength() != 1) {
            // An empty read that left no code counts as a time-out (-5).
            if (m_nError == 0) m_nError = -5;
            if (stray && m_nError == -5) {
                // Something came, only not the answer: a wrong one.
                m_nError = kSharpNoAnswer;
                // With m_nNoAnswer at 0, IsSilence does not take this 9999 for silence.
                m_nNoAnswer = 0;
                SpoiltAnswer();
            }
            return 0;
        }
        for (uint8_t f : fits) {
            if (b[0] == f) {
                byte = b[0];
                return 1;
            }
        }
        stray = true;
    }
    m_nError = kSharpNoAnswer;
    SpoiltAnswer();
    return 0;
}

void CSharpPort::SpoiltAnswer() {
    if (m_pSerial) m_pSerial->MarkUnsettled(m_nPort);
}

void CSharpPort::NoteBreak(bool inRead) {
    if (!m_pSerial) return;
    m_pSerial->MarkUnsettled(m_nPort);
    // The answer stays owed for the answer time counted from the last bytes sent, not from the
    // break.
    if (inRead || m_bAwaiting) m_owedUntilMs = m_lastSendMs + orv::platform::ScaledMillis(kAnswerSeconds);
}

int CSharpPort::AwaitOwedAnswer() {
    if (!m_pSerial || m_owedUntilMs == 0) return 1;
    const int64_t left = m_owedUntilMs - orv::platform::MonotonicMillis();
    const int64_t second = orv::platform::ScaledMillis(1.0);
    // The deadline is cleared before the wait, so a pause that a break ends is not waited again by
    // the next transfer.
    m_owedUntilMs = 0;
    // Milliseconds left are turned into seconds of scaled time; for example, 3000 ms left with a
    // 1000 ms second gives Pause(3.0). A broken pause returns 0 without flushing.
    if (left > 0 && second > 0 && !Pause(static_cast<double>(left) / static_cast<double>(second))) return 0;
    m_pSerial->FlushInput(m_nPort);
    return 1;
}

int CSharpPort::HoldBreak(const std::function<int()>& work) {
    bool came = false;
    return m_held.Run(m_pSerial, work, came, kHeldBreakSeconds);
}

uint8_t CSharpPort::Checksum(const CChrArr& bytes) {
    unsigned sum = 0;
    for (int i = 0; i < bytes.GetLength(); ++i) sum += bytes[i];
    // The byte makes the whole sum 0 modulo 256; for example, a sum of 0x1234 leaves 0x34 (52),
    // giving 204 (0xCC), and a sum of 0 gives 0.
    return static_cast<uint8_t>((256u - sum % 256u) % 256u);
}
