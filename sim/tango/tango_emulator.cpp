/*
 * Connects the Tango register state machine to two lines: a pseudo-terminal through EmulatorBase,
 * and a TCP server that handles one connection at a time. For TCP, Start binds the listening
 * socket and runs Loop on its own thread. Loop polls a wake eventfd together with either the
 * listener or the open connection. It logs each received chunk under m_mutex and feeds it to the
 * device. The device's output comes back through SendBytes, which either sends it at once or
 * queues it in m_later by due time. Loop's poll timeout follows the earliest due entry, and Stop
 * signals the eventfd and joins the thread.
 */
#include "sim/tango/tango_emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace orv::test {

TangoEmulator::TangoEmulator(int port) : EmulatorBase(port) {
    // A late answer holds the register's thread, so the pieces of a reply
    // keep their order.
    m_device.SetSink([this](const Bytes& bytes, int delayMs) {
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        Send(bytes);
    });
}

void TangoEmulator::BusyAfter(uint8_t trigger, int ms) {
    // The milliseconds are stored before the trigger, so a reader that sees the new trigger also
    // sees its duration.
    m_busyMs = ms;
    m_busyTrigger = trigger;
}

void TangoEmulator::OnReceive(const uint8_t* data, size_t n) {
    const int trigger = m_busyTrigger;
    // The trigger is read once and then cleared, so the busy pause happens a single time. The
    // sleep comes before Feed, so the whole answer is late.
    if (trigger >= 0 && std::find(data, data + n, static_cast<uint8_t>(trigger)) != data + n) {
        m_busyTrigger = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_busyMs));
    }
    m_device.Feed(data, n);
}

TangoTcpEmulator::TangoTcpEmulator(const std::string& address, uint16_t port) : m_addressText(address), m_port(port) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) == 1) m_address = ntohl(a.s_addr);
    // Stop writes to this eventfd to wake Loop's poll.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_device.SetSink([this](const Bytes& bytes, int delayMs) { SendBytes(bytes, delayMs); });
}

TangoTcpEmulator::~TangoTcpEmulator() {
    Stop();
    if (m_wake >= 0) close(m_wake);
}

bool TangoTcpEmulator::Start() {
    if (m_thread.joinable()) return true;
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    int one = 1;
    // Lets a restarted emulator bind the port again while old connections linger.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(m_address);
    a.sin_port = htons(m_port);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0) {
        close(m_listen);
        m_listen = -1;
        return false;
    }
    // Cleared before the thread starts, so a Start after Stop runs again.
    m_stop = false;
    m_thread = std::thread([this] { Loop(); });
    return true;
}

void TangoTcpEmulator::Stop() {
    if (m_thread.joinable()) {
        m_stop = true;
        uint64_t v = 1;
        // The written value is never read; it only makes the eventfd readable, so the blocked poll
        // returns.
        ssize_t r = write(m_wake, &v, sizeof v);
        (void)r;
        m_thread.join();
    }
    // The descriptors are closed only after the join, so Loop never polls a closed descriptor.
    if (m_conn >= 0) close(m_conn);
    if (m_listen >= 0) close(m_listen);
    m_conn = m_listen = -1;
}

void TangoTcpEmulator::SetSegmented(bool on) {
    m_paced = on;
    m_device.SetSegmented(on);
}

void TangoTcpEmulator::BusyAfter(uint8_t trigger, int ms) {
    m_busyMs = ms;
    m_busyTrigger = trigger;
}

void TangoTcpEmulator::StayBusy(int ms) {
    // Only a stop ends it early.
    pollfd wake = {m_wake, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop) {
        // The remaining time is recomputed on each pass because poll can return early, for example
        // on EINTR.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        poll(&wake, 1, static_cast<int>(left.count()));
    }
}

Bytes TangoTcpEmulator::Received() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_received;
}

void TangoTcpEmulator::ClearLog() {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_received.clear();
    }
    m_device.ClearLog();
}

void TangoTcpEmulator::SendBytes(const Bytes& bytes, int delayMs) {
    // A slow register: the first bytes of each answer are due the lateness
    // later than they would be.
    if (m_lateness > 0 && !m_lateDone) delayMs += m_lateness;
    m_lateDone = true;
    // Late bytes wait without holding the register's thread (so a new
    // connection is still taken); what follows them keeps its place.
    if (delayMs > 0 || !m_later.empty()) {
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        // Pieces keep their pace behind late ones.
        const auto gap = std::chrono::milliseconds(m_paced ? 1 : 0);
        // A paced piece due at T is followed by a piece due at T+1 ms, even when that piece was
        // due sooner.
        if (!m_later.empty() && m_later.back().due + gap > due) due = m_later.back().due + gap;
        m_later.push_back({due, bytes});
        return;
    }
    SendNow(bytes);
}

bool TangoTcpEmulator::SendNow(const Bytes& bytes) {
    const int fd = m_conn;
    if (fd < 0) return false;
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The loop
        // resends any part of the buffer a partial send left out.
        const ssize_t r = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (r <= 0) return false;
        off += static_cast<size_t>(r);
    }
    // Pieces sent on their own arrive as segments of their own.
    if (m_paced) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TangoTcpEmulator::SendDue() {
    const auto now = std::chrono::steady_clock::now();
    // Bytes that find no connection (the PC's went away) wait for the next.
    while (!m_later.empty() && m_later.front().due <= now && SendNow(m_later.front().bytes)) m_later.pop_front();
}

int TangoTcpEmulator::MillisToNextDue() const {
    if (m_later.empty() || m_conn < 0) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_later.front().due -
                                                                            std::chrono::steady_clock::now());
    // Adding 1 keeps a truncated wait from waking just before the due time.
    return left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
}

void TangoTcpEmulator::Loop() {
    uint8_t buf[2048];
    while (!m_stop) {
        // The listener is watched only while no connection is open, so a second client waits in
        // the backlog.
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_conn >= 0 ? m_conn : m_listen, POLLIN, 0}};
        const int r = poll(fds, 2, MillisToNextDue());
        if (r < 0 && errno != EINTR) return;
        if (m_stop) return;
        if (m_conn >= 0) SendDue();
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (m_conn < 0) {
            const int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // A turn cut off on the old connection does not carry over. Queued late bytes are kept
            // and leave on this new connection.
            m_device.ResetLine();
            m_conn = c;
            ++m_connections;
            continue;
        }
        const ssize_t n = recv(m_conn, buf, sizeof buf, 0);
        // A return of 0 means an orderly close and a negative value an error; both are treated
        // alike.
        if (n <= 0) {
            // The PC closed (or reset) the connection: wait for the next one.
            close(m_conn);
            m_conn = -1;
            m_device.ResetLine();
            continue;
        }
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_received.insert(m_received.end(), buf, buf + n);
        }
        m_lateDone = false;
        const int trigger = m_busyTrigger;
        if (trigger >= 0 && std::find(buf, buf + n, static_cast<uint8_t>(trigger)) != buf + n) {
            // Busy: the answer leaves the busy time late, on the connection
            // open then; until then nothing is read, taken or sent.
            m_busyTrigger = -1;
            const int busy = m_busyMs;
            const int lateness = m_lateness;
            // The lateness is replaced rather than added, so with busy set to 500 the answers to
            // this chunk come 500 ms late. StayBusy then blocks reading, accepting and sending for
            // that time.
            m_lateness = busy;
            if (!m_silent) m_device.Feed(buf, static_cast<size_t>(n));
            m_lateness = lateness;
            StayBusy(busy);
            continue;
        }
        if (!m_silent) m_device.Feed(buf, static_cast<size_t>(n));
    }
}

}  // namespace orv::test
