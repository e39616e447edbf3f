/*
 * A loopback TCP listener that plays the register for the TCP families. It hooks the platform's
 * socket waits: when the library waits to read and nothing is queued, the bytes it wrote since the
 * last answer go to the feeder, and the feeder's answer is sent back over the accepted connection.
 * Take collects pending connections and written bytes under the mutex, while SetFeeder and
 * ClearRecords reset how far those bytes have been fed. Start installs the hook, and the
 * destructor removes it only if this peer installed it.
 */
#include "tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/break_signal.h"
#include "platform/clock.h"
#include "platform/tcp_socket.h"

namespace orv::fuzz {

namespace {
// The one peer the static wait hook forwards to; Start sets it and the destructor clears it.
LoopbackPeer* g_peer = nullptr;
// How long a wait may really last once the register has answered or the
// library waits to connect or to send: the loopback delivers at once, so
// this is only a bound.
constexpr int kAnsweredWaitMs = 1000;
}  // namespace

LoopbackPeer::LoopbackPeer(uint16_t port)
    : m_port(port),
      // 127.x.y.1 from the process id, so that targets run side by side
      // (and a fuzzer's forked jobs) each listen on an address of their own.
      m_address((127u << 24) | ((static_cast<uint32_t>(getpid()) & 0xFFFFu) << 8) | 1u) {}

LoopbackPeer::~LoopbackPeer() {
    if (g_peer == this) {
        orv::platform::SetTcpWaitHook(nullptr);
        g_peer = nullptr;
    }
    for (int fd : {m_conn, m_listen})
        if (fd >= 0) close(fd);
}

bool LoopbackPeer::Start() {
    // A second Start on a listening peer changes nothing.
    if (m_listen >= 0) return true;
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(m_address);
    a.sin_port = htons(m_port);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0) return false;
    g_peer = this;
    orv::platform::SetTcpWaitHook(&LoopbackPeer::WaitHook);
    return true;
}

void LoopbackPeer::SetFeeder(Feeder feeder) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_feeder = std::move(feeder);
    // Bytes written before the feeder is set are never handed to it.
    m_fedUpTo = m_written.size();
}

LoopbackPeer::Bytes LoopbackPeer::Written() {
    std::lock_guard<std::mutex> lk(m_mutex);
    Take();
    return m_written;
}

void LoopbackPeer::ClearRecords() {
    std::lock_guard<std::mutex> lk(m_mutex);
    Take();
    m_written.clear();
    m_fedUpTo = 0;
}

// Accepts every pending connection and keeps only the newest, closing an older one. It then reads,
// without blocking, all the library has written. A closed peer or a hard error drops the
// connection. Called with m_mutex held.
void LoopbackPeer::Take() {
    for (;;) {
        const int c = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) break;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (m_conn >= 0) close(m_conn);
        m_conn = c;
    }
    uint8_t buf[4096];
    while (m_conn >= 0) {
        const ssize_t n = recv(m_conn, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            m_written.insert(m_written.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(m_conn);
            m_conn = -1;
        }
        break;
    }
}

int LoopbackPeer::WaitHook(int fd, short events, int timeoutMs) {
    // With no peer installed, the library's timeout is handed back unchanged.
    return g_peer ? g_peer->OnWait(fd, events, timeoutMs) : timeoutMs;
}

int LoopbackPeer::OnWait(int fd, short events, int timeoutMs) {
    // A negative or longer timeout becomes 1000 ms; for example, 5000 becomes 1000, while 300
    // stays 300.
    const int bounded = timeoutMs < 0 || timeoutMs > kAnsweredWaitMs ? kAnsweredWaitMs : timeoutMs;
    Feeder feeder;
    Bytes written;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        Take();
        if (!(events & orv::platform::kWaitIn)) return bounded;
        // Input the library has not read yet: the wait ends at once.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) return 0;
        // With no feeder or no connection, the whole timeout is counted on the platform clock and
        // the wait ends at once.
        if (!m_feeder || m_conn < 0) {
            orv::platform::SkipTime(timeoutMs);
            return 0;
        }
        feeder = m_feeder;
        written.assign(m_written.begin() + static_cast<long>(m_fedUpTo), m_written.end());
        m_fedUpTo = m_written.size();
    }
    // Runs outside the lock and sees only the bytes written since the last answer.
    const Bytes answer = feeder(written);
    if (answer.empty()) {
        orv::platform::SkipTime(timeoutMs);
        return 0;
    }
    std::lock_guard<std::mutex> lk(m_mutex);
    size_t off = 0;
    // Short sends go on from the offset, and a failed send stops with the rest unsent.
    while (m_conn >= 0 && off < answer.size()) {
        const ssize_t r = send(m_conn, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
        if (r <= 0) break;
        off += static_cast<size_t>(r);
    }
    // The library then waits at most the bounded time for the bytes just sent.
    return bounded;
}

}  // namespace orv::fuzz
