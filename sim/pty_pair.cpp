/*
 * Creates a pseudo-terminal pair that tests use as a serial port, and publishes the slave's path
 * in ECR_COM<port>. The constructor opens and unlocks the master, opens a spare slave descriptor
 * and makes both ends raw before turning the master non-blocking; a failure on the way closes the
 * master and throws. The destructor puts the environment variable back as it was and closes both
 * descriptors. WriteMaster keeps writing until every byte is out or its deadline passes, and
 * ReadLineSettings translates the slave's termios2 into baud, data bits, parity and stop bits.
 */
#include "sim/pty_pair.h"

// The kernel's termios (termios2 carries any baud) instead of the C
// library's <termios.h>: the two headers clash.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace orv::test {

namespace {

// cfmakeraw's flags, with reads returning at once.
void MakeRaw(int fd) {
    struct termios2 tio;
    // A descriptor whose settings cannot be read is left unchanged rather than half-configured.
    if (ioctl(fd, TCGETS2, &tio) != 0) return;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN and VTIME both zero a read returns at once with what is buffered, possibly
    // nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ioctl(fd, TCSETS2, &tio);
}

std::runtime_error SysError(const char* what) {
    return std::runtime_error(std::string("PtyPair: ") + what + ": " + std::strerror(errno));
}

}  // namespace

PtyPair::PtyPair(int port) : m_port(port) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) throw SysError("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        close(m_master);
        throw SysError("grantpt/unlockpt");
    }
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        close(m_master);
        throw SysError("ptsname_r");
    }
    m_slavePath = name;
    m_spare = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_spare < 0) {
        close(m_master);
        throw SysError("open slave");
    }
    // Both ends are made raw here, and the spare keeps the slave open, so the slave is already raw
    // when the library opens the port by path.
    MakeRaw(m_spare);
    MakeRaw(m_master);
    int fl = fcntl(m_master, F_GETFL);
    fcntl(m_master, F_SETFL, fl | O_NONBLOCK);

    // Port 0 leaves m_envName empty, which the destructor takes as nothing to restore.
    if (m_port > 0) {
        m_envName = "ECR_COM" + std::to_string(m_port);
        if (const char* prev = std::getenv(m_envName.c_str())) m_previousEnv = prev;
        setenv(m_envName.c_str(), m_slavePath.c_str(), 1);
    }
}

PtyPair::~PtyPair() {
    if (!m_envName.empty()) {
        if (m_previousEnv)
            setenv(m_envName.c_str(), m_previousEnv->c_str(), 1);
        else
            unsetenv(m_envName.c_str());
    }
    CloseSpare();
    CloseMaster();
}

void PtyPair::CloseSpare() {
    if (m_spare >= 0) close(m_spare);
    m_spare = -1;
}

void PtyPair::CloseMaster() {
    if (m_master >= 0) close(m_master);
    m_master = -1;
}

bool PtyPair::WriteMaster(const void* data, size_t size, int timeoutMs) {
    const auto* p = static_cast<const unsigned char*>(data);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        if (m_master < 0) return false;
        ssize_t n = write(m_master, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        // An interrupted write is retried at once; EAGAIN falls through to wait for room, and a
        // write that returns zero bytes waits the same way.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        struct pollfd pfd = {m_master, POLLOUT, 0};
        // Poll's result is not checked: the loop simply retries the write, and the deadline test
        // above ends it.
        poll(&pfd, 1, static_cast<int>(left));
    }
    return true;
}

bool PtyPair::ReadLineSettings(LineSettings* out) const {
    if (m_master < 0 || !out) return false;
    // On a pseudo-terminal master the terminal ioctls reach the slave's settings.
    struct termios2 tio;
    if (ioctl(m_master, TCGETS2, &tio) != 0) return false;
    LineSettings s;
    // termios2 keeps the rate as a plain number, so a custom rate such as 250000 comes back as
    // given.
    s.baud = static_cast<int>(tio.c_ospeed);
    switch (tio.c_cflag & CSIZE) {
        case CS5: s.dataBits = 5; break;
        case CS6: s.dataBits = 6; break;
        case CS7: s.dataBits = 7; break;
        default: s.dataBits = 8; break;
    }
    const tcflag_t c = tio.c_cflag;
    const bool enabled = (c & PARENB) != 0;
    // A pty clears PARENB but keeps PARODD and CMSPAR, which the library
    // sets only together with it.
    if (enabled || (c & (PARODD | CMSPAR))) {
        if (c & CMSPAR)
            s.parity = (c & PARODD) ? 'M' : 'S';
        else
            s.parity = (c & PARODD) ? 'O' : 'E';
        s.parityKnown = true;
    } else {
        s.parity = 'N';
    }
    s.stopBits = (c & CSTOPB) ? 2 : 1;
    *out = s;
    return true;
}

}  // namespace orv::test
