// CTelepathy: the serial service keyed by port number.
//
// There is one port object: the number is used for the range check only and
// every operation acts on the port that is open. Waits block in poll() on
// the device and on the abort flag with a whole-second deadline on the
// monotonic clock, so a break ends any wait with -7 at once and a device that
// disappears ends it with -6.
#include "comm/telepathy.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <new>
#include <thread>

#include "comm/quiet_line.h"
#include "platform/clock.h"
#include "platform/message_hook.h"
#include "util/cp1250.h"

using orv::platform::kWaitBroken;
using orv::platform::kWaitLost;
using orv::platform::SecondDeadline;
using orv::platform::SerialWaitFor;

namespace {

// Holds the result of the last ProbePort. It sits at namespace scope, so every instance shares it,
// and the static GetProbeError reads it.
std::atomic<int> g_probeError{0};

// Valid port numbers are 1..16. m_unsettled is indexed by the number directly, which is why it has
// 17 slots.
bool InRange(int port) { return port >= 1 && port <= 16; }

// Rates SetBaud accepts.
bool ServiceBaud(int baud) {
    static const int kRates[] = {75, 110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int r : kRates)
        if (r == baud) return true;
    return false;
}

}  // namespace

// Maps the codes listed in telepathy.h to user text. Any code outside 0..-10 gets the generic
// text.
std::string SerialErrorText(int code) {
    switch (code) {
    case 0: return PL("Bez błędu");
    case -1: return PL("Błąd obsługi portu szeregowego: niewłaściwy parametr");
    case -2: return PL("Port szeregowy o danym numerze nie istnieje");
    case -3: return PL("Port szeregowy nie został aktywowany");
    case -4: return PL("Port szeregowy o danym numerze jest już w użyciu");
    case -5: return PL("Błąd obsługi portu szeregowego: czas oczekiwania upłynął");
    case -6: return PL("Błąd obsługi portu szeregowego: utrata połączenia");
    case -7: return PL("Transmisja przerwana przez użytkownika");
    case -8: return PL("Błąd obsługi portu szeregowego: przepełnienie bufora wejściowego");
    case -9: return PL("Błąd obsługi portu szeregowego: transmisja została przerwana");
    case -10: return PL("Błąd obsługi portu szeregowego: brak zasobów");
    default: return PL("Nieokreślony błąd #");
    }
}

// A std::array of bool member is not value-initialised by the default constructor, so every port
// starts settled only through this fill.
CTelepathy::CTelepathy() { m_unsettled.fill(false); }

CTelepathy::~CTelepathy() { SetPortOpen(false); }

// ---- helpers ----

bool CTelepathy::PortUsable(int port) {
    // A bad port number (-1) is reported before a closed port (-3).
    if (!InRange(port)) {
        m_error = -1;
        return false;
    }
    if (!m_open) {
        m_error = -3;
        return false;
    }
    return true;
}

int CTelepathy::LostOrError(int fallback) { return m_lost ? -6 : fallback; }

// Folds the port object's error codes into this service's codes. Any code not listed counts as a
// broken transmission (-9).
int CTelepathy::MapPortError(uint32_t code) {
    switch (code) {
    case kErrNone: return 0;
    case kErrAborted: return -7;
    case kErrDeviceLost: return -6;
    case kErrTimeout: return -5;
    case kErrNoHandle: return -3;
    default: return -9;
    }
}

// Copies the stored line options into the port object's own fields. Open and Reopen call it before
// SetPortOpen.
void CTelepathy::CopyOptionsToPort() {
    m_ctsOption = m_options.ctsWait;
    m_option2 = m_options.option2;
    m_option3 = m_options.option3;
    m_dtrMode = m_options.dtrMode;
    m_rtsMode = m_options.rtsMode;
    m_xonOption = m_options.xonXoff;
}

// The locally held bytes come first, then everything the port holds, so the order of arrival is
// kept. As in FindInInput, the port's count is read before taking.
CChrArr CTelepathy::TakeAll() {
    GetInBufferCount();
    CChrArr all;
    std::swap(all, m_buffer);
    all += TakeReceived(-1);
    return all;
}

// ---- open and close ----

bool CTelepathy::ProbePort(int port) {
    // Opens and closes a fresh device to see whether the port can be had. A file-not-found open
    // error gives -2; any other error gives -4.
    int code = 0;
    if (!InRange(port)) {
        code = -1;
    } else {
        auto device = orv::platform::CreateSerialDevice();
        int e = device->Open(orv::platform::SerialPortPath(port));
        if (e != 0)
            code = OpenErrorNumber(e) == kErrFileNotFound ? -2 : -4;
        else
            device->Close();
    }
    // The code is stored even on success (0), so GetProbeError always reports the latest probe.
    g_probeError.store(code);
    return code == 0;
}

int CTelepathy::GetProbeError() { return g_probeError.load(); }

int CTelepathy::Open(int port, int inSize, int outSize, int baud, int bits, char parity, int stop) {
    m_error = 0;
    try {
        // The probe runs before the check for an already open port.
        if (!ProbePort(port)) return m_error = GetProbeError();
        if (m_open) return m_error = -4;
        m_abort.Clear();
        m_buffer.RemoveAll();
        // A size is applied only when it is in 1..65535 and is not 1024. For example, 4096 is set,
        // while 0 or 1024 leaves the port's size as it is. The fields below record the requested
        // values either way.
        if (inSize > 0 && inSize <= 0xFFFF && inSize != 1024) SetInBufferSize(inSize);
        if (outSize > 0 && outSize <= 0xFFFF && outSize != 1024) SetOutBufferSize(outSize);
        m_inSize = inSize;
        m_outSize = outSize;
        m_openBaud = baud;
        m_openBits = bits;
        m_openParity = parity;
        m_openStop = stop;
        char text[64];
        // The settings text is in baud,parity,bits,stop order: baud 9600, parity 'N', 8 bits and 1
        // stop bit give "9600,N,8,1".
        std::snprintf(text, sizeof text, "%d,%c,%d,%d", baud, parity, bits, stop);
        SetSettings(text);
        // A fresh open resets the line options to their defaults (DTR and RTS mode 1, the rest 0)
        // and handshaking to 0. Reopen keeps the stored options instead.
        m_options = LineOptions{};
        CopyOptionsToPort();
        m_handshaking = 0;
        m_openPort = port;
        SetCommPort(port);
        SetPortOpen(true);
        if (!m_open) {
            // The device went away or refused between the probe and the open.
            m_error = m_lastError == kErrFileNotFound ? -2 : -4;
            return m_error;
        }
        // A new open raises both DTR and RTS, as mode 1 does.
        SetDTREnable(true);
        SetRTSEnable(true);
        return m_error;
    } catch (...) {
        return m_error = -4;
    }
}

// First waits up to t seconds for output to drain. The port is then closed unless the drain found
// it not open (-3). A drain error such as -5 stays in m_error and is returned.
int CTelepathy::Close(int port, int t) {
    m_error = 0;
    if (!InRange(port)) return m_error = -1;
    int r = WaitOutputDrained(port, t);
    if (r != -3) SetPortOpen(false);
    return m_error;
}

int CTelepathy::Reopen(int port) {
    m_error = 0;
    if (!PortUsable(port)) return m_error;
    try {
        Close(port, 0);   // a drain time-out stays in the error
        if (!ProbePort(port)) return m_error = GetProbeError();
        // If the port still reads as open after Close, the reopen stops with -4 and shows a
        // notice.
        if (m_open) {
            m_error = -4;
            orv::platform::ShowPlatformMessage(orv::platform::MessageKind::Notice, "reopen - TE_CONFL");
            return m_error;
        }
        m_buffer.RemoveAll();
        char text[64];
        std::snprintf(text, sizeof text, "%d,%c,%d,%d", m_openBaud, m_openParity, m_openBits, m_openStop);
        SetSettings(text);
        CopyOptionsToPort();
        // Unlike Open, the handshaking here is derived from the stored XON/XOFF, RTS and CTS
        // options.
        m_handshaking = DeriveHandshaking(m_options.xonXoff, m_options.rtsMode, m_options.ctsWait);
        SetCommPort(m_openPort);
        SetPortOpen(true);
        if (!m_open) return m_error = m_lastError == kErrFileNotFound ? -2 : -4;
        // Modes 1 and 2 raise the line; any other mode lowers it.
        SetDTREnable(m_options.dtrMode == 1 || m_options.dtrMode == 2);
        SetRTSEnable(m_options.rtsMode == 1 || m_options.rtsMode == 2);
        return m_error;
    } catch (...) {
        return m_error = -4;
    }
}

// ---- line options ----

int CTelepathy::SetBaud(int port, int baud) {
    m_error = 0;
    if (!InRange(port)) {
        m_error = -1;
        return 0;
    }
    // A baud of 0 only asks: the opened rate is returned and nothing changes.
    if (baud == 0) return m_openBaud;
    if (!ServiceBaud(baud)) {
        m_error = -1;
        return 0;
    }
    if (!PortUsable(port)) return m_error;   // the reopen's error: -3
    const int old = m_openBaud;
    m_openBaud = baud;
    int r = Reopen(port);
    // For example, a port opened at 9600 and given SetBaud(p, 19200) reopens at 19200 and returns
    // 9600. If the reopen fails, its code (such as -4) is returned instead, and m_openBaud keeps
    // 19200.
    return r != 0 ? r : old;
}

// The pointer to member lets the four option setters share one body. The old value is returned
// even when the port is not usable. The port is reopened only when the value changes, and the
// reopen's error is left in m_error.
int CTelepathy::SetOption(int port, int LineOptions::*field, int value) {
    m_error = 0;
    const int old = m_options.*field;
    if (!PortUsable(port)) return old;
    if (value != old) {
        m_options.*field = value;
        Reopen(port);
    }
    return old;
}

int CTelepathy::SetCtsWait(int port, int value) { return SetOption(port, &LineOptions::ctsWait, value); }
int CTelepathy::SetLineOption2(int port, int value) { return SetOption(port, &LineOptions::option2, value); }
int CTelepathy::SetLineOption3(int port, int value) { return SetOption(port, &LineOptions::option3, value); }
int CTelepathy::SetXonXoff(int port, int value) { return SetOption(port, &LineOptions::xonXoff, value); }

// Unlike the other options, the DTR or RTS line is switched at once. A reopen follows only when
// the mode changed and the new mode is 2 or lowers the line. For example, 1 to 2 and 1 to 0 reopen
// the port, while 0 to 1 and 2 to 1 do not.
int CTelepathy::SetLineMode(int port, bool dtr, int mode) {
    m_error = 0;
    int& stored = dtr ? m_options.dtrMode : m_options.rtsMode;
    const int old = stored;
    if (!PortUsable(port)) return old;
    stored = mode;
    const bool on = mode == 1 || mode == 2;
    if (dtr) {
        m_dtrMode = mode;   // the line follows the new mode at once
        SetDTREnable(on);
    } else {
        m_rtsMode = mode;
        SetRTSEnable(on);
    }
    if (mode != old && (mode == 2 || !on)) Reopen(port);
    // A lost device is reported as -6 only when nothing else failed.
    if (m_error == 0 && m_lost) m_error = -6;
    return old;
}

int CTelepathy::SetDtrMode(int port, int mode) { return SetLineMode(port, true, mode); }
int CTelepathy::SetRtsMode(int port, int mode) { return SetLineMode(port, false, mode); }

// ---- state ----

int CTelepathy::GetError(int /*port*/) {
    // The last operation's code comes first. With none, a closed port reads as -3. The port number
    // is not looked at.
    if (m_error != 0) return m_error;
    return m_open ? 0 : -3;
}

int CTelepathy::GetInputCount(int port) {
    m_error = 0;
    if (!PortUsable(port)) return 0;
    // The result is the local bytes plus the port's count. It is still returned when -6 is set for
    // a lost device.
    int held = GetInBufferCount();
    if (m_lost) m_error = -6;
    return m_buffer.GetLength() + held;
}

int CTelepathy::GetOutputCount(int port) {
    m_error = 0;
    if (!PortUsable(port)) return 0;
    int n = GetOutBufferCount();
    if (m_lost) m_error = -6;
    return n;
}

// Looks in the local bytes first. Only if the byte is absent are the port's bytes moved into
// m_buffer and searched. The result is 1-based: Find's -1 becomes 0, and a byte at index 0 gives
// 1.
int CTelepathy::FindInInput(int port, uint8_t byte) {
    m_error = 0;
    if (!PortUsable(port)) return 0;
    int pos = m_buffer.Find(byte);
    if (pos < 0) {
        GetInBufferCount();
        m_buffer += TakeReceived(-1);
        pos = m_buffer.Find(byte);
        if (m_lost) m_error = -6;
    }
    return pos + 1;
}

int CTelepathy::GetModemStatus(int port) {
    m_error = 0;
    if (!PortUsable(port)) return 0;
    int bits = 0;
    // A failed modem read counts as a closed port (-3), unless the device is gone (-6).
    if (ReadModemBits(&bits) != 0) {
        m_error = LostOrError(-3);
        return 0;
    }
    return bits;
}

// Each line getter returns false when the port is unusable, with -1 or -3 set. The && skips the
// line read in that case.
bool CTelepathy::GetCts(int port) {
    m_error = 0;
    return PortUsable(port) && GetCTSHolding();
}

bool CTelepathy::GetCd(int port) {
    m_error = 0;
    return PortUsable(port) && GetCDHolding();
}

bool CTelepathy::GetDsr(int port) {
    m_error = 0;
    return PortUsable(port) && GetDSRHolding();
}

bool CTelepathy::GetRing(int port) {
    m_error = 0;
    return PortUsable(port) && GetRingHolding();
}

// Drops both the local bytes and the port's input. Returns 0, or -6 when the device is gone.
int CTelepathy::FlushInput(int port) {
    m_error = 0;
    if (!PortUsable(port)) return m_error;
    m_buffer.RemoveAll();
    SetInBufferCount(0);
    return m_error = LostOrError(0);
}

int CTelepathy::FlushOutput(int port) {
    m_error = 0;
    if (!PortUsable(port)) return m_error;
    SetOutBufferCount(0);
    return m_error = LostOrError(0);
}

// ---- the quiet line ----

void CTelepathy::SetQuietLine(double quietSeconds, double limitSeconds) {
    // A quiet time of zero or less becomes 0, and the limit is never below the quiet time. For
    // example, (0.5, 0.2) gives a limit of 0.5.
    m_quietSeconds = quietSeconds > 0 ? quietSeconds : 0;
    m_quietLimitSeconds = limitSeconds > m_quietSeconds ? limitSeconds : m_quietSeconds;
}

bool CTelepathy::IsUnsettled(int port) const { return InRange(port) && m_unsettled[static_cast<size_t>(port)]; }

void CTelepathy::MarkUnsettled(int port) {
    if (InRange(port)) m_unsettled[static_cast<size_t>(port)] = true;
}

void CTelepathy::ClearUnsettled(int port) {
    if (InRange(port)) m_unsettled[static_cast<size_t>(port)] = false;
}

bool CTelepathy::InputFollows(int port, double seconds) {
    if (!InRange(port) || !m_open) return false;
    // Bytes already held answer at once with no wait. Otherwise a single device wait of the scaled
    // time runs, and the result is true only if that wait reports ready.
    if (m_buffer.GetLength() + GetInBufferCount() > 0) return true;
    return WaitDevice(SerialWaitFor::Input, static_cast<int>(orv::platform::ScaledMillis(seconds))) ==
           orv::platform::kWaitReady;
}

bool CTelepathy::MarkIfInputBehind(int port) {
    // A stored rate of 0 or less falls back to 9600.
    const int baud = m_openBaud > 0 ? m_openBaud : 9600;
    // A character on the line as the port was opened: start bit, data bits,
    // parity bit, stop bits.
    const bool parity = m_openParity != 'N' && m_openParity != 'n';
    // For example, 8N1 at 9600 gives 1 + 8 + 0 + 1 = 10 bits. The wait is then 3 * 10 / 9600 +
    // 0.005, about 0.0081 seconds.
    const int bitsPerCharacter = 1 + m_openBits + (parity ? 1 : 0) + (m_openStop > 1 ? 2 : 1);
    const double seconds = 3.0 * bitsPerCharacter / baud + 0.005;   // three characters, and the scheduler's slack
    if (!InputFollows(port, seconds)) return false;
    MarkUnsettled(port);
    return true;
}

// Sets the mark on a waited exchange that ended in a time-out, a break or an overflow. Clears it
// only on a clean exchange that got bytes with no break set. Anything else, such as -6 or a look
// with t = 0 that found nothing, leaves the mark as it was.
void CTelepathy::NoteExchange(int port, int t, bool gotBytes) {
    if (!InRange(port)) return;
    // A look without waiting (t = 0) that finds nothing gives up no answer.
    // An answer cut at the buffer's end (-8) may still be coming in too.
    if (t != 0 && (m_error == -5 || m_error == -7 || m_error == -8))
        m_unsettled[static_cast<size_t>(port)] = true;
    else if (m_error == 0 && gotBytes && !m_abort.IsSet())
        m_unsettled[static_cast<size_t>(port)] = false;
}

bool CTelepathy::SettleLine(int port) {
    // The port's range is checked by Write before this is called.
    if (!m_unsettled[static_cast<size_t>(port)]) return true;
    const orv::comm::QuietLine q = orv::comm::WaitForQuietLine(
        m_quietSeconds, m_quietLimitSeconds,
        [this] {
            // The first callback drops everything received so far. The second waits for input for
            // the given milliseconds.
            m_buffer.RemoveAll();
            SetInBufferCount(0);
        },
        [this](int ms) { return WaitDevice(SerialWaitFor::Input, ms); });
    // A break ends the wait at once; the port stays unsettled.
    if (q == orv::comm::QuietLine::Broken) return false;
    // Any other outcome keeps the mark but still lets the write go on.
    if (q == orv::comm::QuietLine::Quiet || q == orv::comm::QuietLine::StillTalking)
        m_unsettled[static_cast<size_t>(port)] = false;
    return true;
}

// ---- reading ----

CChrArr CTelepathy::Read(int port, int n, int t) {
    // Read and ReadUntil are the public wrappers that update the quiet-line mark after each
    // exchange. ReadBytes and ReadUpTo do the reading.
    CChrArr bytes = ReadBytes(port, n, t);
    NoteExchange(port, t, !bytes.IsEmpty());
    return bytes;
}

CChrArr CTelepathy::ReadUntil(int port, uint8_t term, int maxLen, int t) {
    CChrArr bytes = ReadUpTo(port, term, maxLen, t);
    NoteExchange(port, t, !bytes.IsEmpty());
    return bytes;
}

// With n = 0, whatever is there is taken, waiting for at least one byte when t allows. With n > 0,
// the read waits for exactly n bytes. Local bytes are served first.
CChrArr CTelepathy::ReadBytes(int port, int n, int t) {
    m_error = 0;
    if (!InRange(port) || n < 0 || n > GetInBufferSize()) {
        m_error = -1;
        return CChrArr();
    }
    if (!m_open) {
        m_error = -3;
        return CChrArr();
    }
    CChrArr result;
    try {
        int need = n;
        const int buffered = m_buffer.GetLength();
        if (buffered > 0) {
            // For example, with 3 bytes in m_buffer: n = 5 takes the 3 and still needs 2 from the
            // port; n = 2 takes the first 2 and leaves 1; n = 0 takes all 3 and then whatever the
            // port holds.
            if (n == 0 || buffered <= n) {
                std::swap(result, m_buffer);
                if (n == buffered) return result;
                need = n == 0 ? 0 : n - buffered;
            } else {
                result = m_buffer.Left(n);
                m_buffer.RemoveAt(0, n);
                return result;
            }
        }
        const SecondDeadline deadline(t);
        for (;;) {
            const int held = GetInBufferCount();
            if (need > 0 && held >= need) {
                // A break that is already set ends the read before taking, keeping what was
                // gathered so far. The port's bytes stay for the next read.
                if (m_abort.IsSet()) {
                    m_error = -7;
                    return result;
                }
                result += TakeReceived(need);
                return result;
            }
            if (need == 0 && held > 0) {
                if (m_abort.IsSet()) {
                    m_error = -7;
                    return result;
                }
                result += TakeReceived(-1);
            }
            // With n = 0, any bytes end the read; an empty result goes on to wait.
            if (need == 0 && !result.IsEmpty()) return result;
            if (m_lost) {
                m_error = -6;
                return result;
            }
            // With t = 0 there is a single look, and too few bytes end the read with -5.
            if (t == 0) {
                m_error = -5;
                return result;
            }
            if (m_abort.IsSet()) {
                m_error = -7;
                return result;
            }
            if (deadline.Passed()) {
                m_error = -5;
                return result;
            }
            // Sleeps until input, a break, a lost device or the deadline, then loops to count
            // again.
            int r = WaitDevice(SerialWaitFor::Input, deadline.RemainingMillis());
            if (r == kWaitBroken) {
                m_error = -7;
                return result;
            }
            if (r == kWaitLost) {
                m_error = -6;
                return result;
            }
        }
    } catch (const std::bad_alloc&) {
        // When allocation fails, the bytes gathered so far are returned with -10.
        m_error = -10;
        return result;
    }
}

// Reads up to and including term, at most maxLen bytes, because pos is 1-based and becomes the
// count for Read.
CChrArr CTelepathy::ReadUpTo(int port, uint8_t term, int maxLen, int t) {
    m_error = 0;
    if (!InRange(port) || maxLen < 1) {
        m_error = -1;
        return CChrArr();
    }
    if (!m_open) {
        m_error = -3;
        return CChrArr();
    }
    if (maxLen > GetInBufferSize()) {
        m_error = -1;
        return CChrArr();
    }
    const SecondDeadline deadline(t);
    for (;;) {
        const int count = GetInputCount(port);
        const int pos = FindInInput(port, term);
        // A terminator found beyond maxLen counts as missing. For example, with maxLen 4 and
        // "abcdef" held: a terminator at position 3 returns 3 bytes, while one at 6 or none at all
        // hands out all 6 with -8.
        if (count >= maxLen || m_buffer.GetLength() >= maxLen) {
            // Read with t = 0 takes exactly pos bytes that are already held, and it also records
            // the exchange.
            if (pos > 0 && pos <= maxLen) return Read(port, pos, 0);
            CChrArr all = TakeAll();
            m_error = -8;
            return all;
        }
        if (pos > 0) return Read(port, pos, 0);
        if (m_lost) {
            m_error = -6;
            return CChrArr();
        }
        if (t == 0) {
            m_error = -5;
            return CChrArr();
        }
        if (m_abort.IsSet()) {
            m_error = -7;
            return CChrArr();
        }
        if (deadline.Passed()) {
            m_error = -5;
            return CChrArr();
        }
        int r = WaitDevice(SerialWaitFor::Input, deadline.RemainingMillis());
        if (r == kWaitBroken) {
            m_error = -7;
            return CChrArr();
        }
        if (r == kWaitLost) {
            m_error = -6;
            return CChrArr();
        }
    }
}

// ---- writing ----

int CTelepathy::WaitCts(int t) {
    // Polls the modem bits until CTS is on, waiting on line changes between looks.
    const SecondDeadline deadline(t);
    for (;;) {
        int bits = 0;
        int e = ReadModemBits(&bits);
        if (m_lost) return -6;
        // A device without modem lines cannot hold CTS back.
        if (e != 0 || (bits & MS_CTS_ON)) return 0;
        if (m_abort.IsSet()) return -7;
        if (deadline.Passed()) return -5;   // t = 0: one look
        int r = WaitDevice(SerialWaitFor::Change, deadline.RemainingMillis());
        if (r == kWaitBroken) return -7;
        if (r == kWaitLost) return -6;
    }
}

// The order is: settle the line, drain what is still queued, then send in chunks of the port's
// output size. The result is the count of bytes the port accepted.
int CTelepathy::Write(int port, const CChrArr& bytes, int t) {
    m_error = 0;
    if (!InRange(port) || bytes.IsEmpty()) {
        m_error = -1;
        return 0;
    }
    if (!m_open) {
        m_error = -3;
        return 0;
    }
    // The request a broken quiet-line wait held back is not sent: the user
    // has given it up.
    if (!SettleLine(port)) {
        m_error = -7;
        return 0;
    }
    if (WaitOutputDrained(port, t) != 0) {
        NoteExchange(port, t, false);
        return 0;
    }
    // For example, 2500 bytes with a 1024-byte output buffer go out as 1024, 1024 and 452. With no
    // size reported, 1024 is used.
    const int chunk = GetOutBufferSize() > 0 ? GetOutBufferSize() : 1024;
    const int length = bytes.GetLength();
    int count = 0;
    for (int pos = 0; pos < length; pos += chunk) {
        const int size = length - pos < chunk ? length - pos : chunk;
        if (m_options.ctsWait == 1) {
            int r = WaitCts(t);
            if (r != 0) {
                m_error = r;
                // A CTS failure returns 0 even when earlier chunks went out, except for a lost
                // device, which returns the count so far.
                return r == -6 ? count : 0;
            }
        }
        // Each chunk gets a fresh t-second deadline, so a long write can take more than t seconds
        // in all.
        const SecondDeadline deadline(t);
        uint32_t written = 0;
        uint32_t e = COlfe_SComm::Write(bytes.data() + pos, static_cast<uint32_t>(size), &written,
                                        deadline.RemainingMillis());
        count += static_cast<int>(written);
        if (e != kErrNone) {
            m_error = MapPortError(e);
            NoteExchange(port, t, false);
            return count;
        }
        if (WaitOutputDrained(port, t) != 0) {
            NoteExchange(port, t, false);
            return count;
        }
    }
    return count;
}

// Returns 0 at once when nothing is pending. Otherwise it waits on line changes and counts again
// until the output is empty, a break comes, the device is lost or the deadline passes. Every
// non-zero result is also left in m_error.
int CTelepathy::WaitOutputDrained(int port, int t) {
    m_error = 0;
    if (!PortUsable(port)) return m_error;
    const SecondDeadline deadline(t);
    int pending = GetOutBufferCount();
    if (m_lost) return m_error = -6;
    if (pending == 0) return 0;
    for (;;) {
        if (m_abort.IsSet()) return m_error = -7;
        if (deadline.Passed()) return m_error = -5;
        int r = WaitDevice(SerialWaitFor::Change, deadline.RemainingMillis());
        if (r == kWaitBroken) return m_error = -7;
        if (r == kWaitLost) return m_error = -6;
        pending = GetOutBufferCount();
        if (m_lost) return m_error = -6;
        if (pending == 0) return 0;
    }
}

int CTelepathy::Delay(double seconds) {
    // The !(> 0) form also returns at once for NaN.
    if (!(seconds > 0)) return 0;
    int64_t ms = orv::platform::ScaledMillis(seconds);
    // The scaled time is capped at INT_MAX milliseconds before the cast.
    if (ms > INT_MAX) ms = INT_MAX;
    if (orv::platform::SleepUnlessBroken(&m_abort, static_cast<int>(ms)) == kWaitBroken) {
        m_error = -7;
        return -7;
    }
    return 0;
}

// ---- break ----

void CTelepathy::Break() { m_abort.Set(); }

// ClearBreak and IsAborted act on the same flag that every wait here checks. CHeldBreak uses them
// to take a break off and to see one.
void CTelepathy::ClearBreak() { m_abort.Clear(); }

bool CTelepathy::IsAborted() { return m_abort.IsSet(); }
