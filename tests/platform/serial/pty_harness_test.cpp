// The shared pseudo-terminal harness: registration, raw bytes both ways,
// scripted faults, hang-ups and a quick stop.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "sim/emulator_base.h"

using orv::test::B;
using orv::test::Bytes;
using orv::test::EmulatorBase;
using orv::test::PtyPair;

namespace {

// Reads from fd until n bytes arrived or timeoutMs passed.
Bytes ReadSome(int fd, size_t n, int timeoutMs) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        uint8_t buf[256];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0, Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// Reads n bytes one read at a time, noting when each came.
std::vector<Clock::time_point> ReadTimed(int fd, size_t n, int timeoutMs, Bytes* got) {
    std::vector<Clock::time_point> at;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got->size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        uint8_t buf[256];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        const auto t = Clock::now();
        for (ssize_t i = 0; i < r; ++i) {
            got->push_back(buf[i]);
            at.push_back(t);
        }
    }
    return at;
}

// The library's side of the settings: baud, data bits, parity, stop bits.
void SetLine(int fd, speed_t speed, tcflag_t size, tcflag_t parity, bool twoStop) {
    struct termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    tio.c_cflag |= size | parity | (twoStop ? CSTOPB : 0) | CLOCAL | CREAD;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tcsetattr(fd, TCSANOW, &tio);   // a pty answers EINVAL for the size and parity it forces
}

int OpenPort(int port) {
    const char* path = std::getenv(("ECR_COM" + std::to_string(port)).c_str());
    if (!path) return -1;
    return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

TEST(PtyHarness, RegistersSlaveAndRestoresEnvironment) {
    setenv("ECR_COM7", "/dev/previous", 1);
    {
        PtyPair pty(7);
        EXPECT_EQ(std::string(std::getenv("ECR_COM7")), pty.slavePath());
    }
    EXPECT_STREQ(std::getenv("ECR_COM7"), "/dev/previous");
    unsetenv("ECR_COM7");
    { PtyPair pty(7); }
    EXPECT_EQ(std::getenv("ECR_COM7"), nullptr);
}

TEST(PtyHarness, AllByteValuesPassBothWaysAndReopenKeepsMaster) {
    EmulatorBase dev(2);
    dev.SetResponder([](EmulatorBase& self, const uint8_t* d, size_t n) { self.Send(Bytes(d, d + n)); });
    dev.Start();
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    for (int round = 0; round < 2; ++round) {   // close and reopen: no hang-up
        int fd = OpenPort(2);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, all.data(), all.size()), 256);
        EXPECT_EQ(ReadSome(fd, 256, 2000), all);
        close(fd);
    }
    ASSERT_TRUE(dev.WaitForCount(512, 2000));
    Bytes twice = all;
    twice.insert(twice.end(), all.begin(), all.end());
    EXPECT_EQ(dev.Received(), twice);
    EXPECT_EQ(dev.Sent(), twice);
    auto rec = dev.Records();
    ASSERT_EQ(rec.size(), 512u);
    EXPECT_LE(rec.front().ms, rec.back().ms);
}

TEST(PtyHarness, QueuedFaultsApplyOnePerReply) {
    EmulatorBase dev(3);
    dev.SetResponder([](EmulatorBase& self, const uint8_t*, size_t) { self.Reply(B("ANSWER")); });
    dev.QueueFault(EmulatorBase::Fault::Silence);
    dev.QueueFault(EmulatorBase::Fault::Nak);
    dev.QueueFault(EmulatorBase::Fault::Short, 3);
    dev.QueueFault(EmulatorBase::Fault::Garbage, 5);
    dev.QueueFault(EmulatorBase::Fault::Delay, 100);
    dev.Start();
    int fd = OpenPort(3);
    ASSERT_GE(fd, 0);
    struct Step { Bytes expect; int waitMs; };
    const Step steps[] = {
        {{}, 100},
        {{0x15}, 1000},
        {B("ANS"), 1000},
        {EmulatorBase::Garbage(5), 1000},
        {B("ANSWER"), 1000},
        {B("ANSWER"), 1000},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        ASSERT_EQ(write(fd, "?", 1), 1);
        auto t0 = std::chrono::steady_clock::now();
        Bytes got = ReadSome(fd, steps[i].expect.empty() ? 1 : steps[i].expect.size(), steps[i].waitMs);
        EXPECT_EQ(got, steps[i].expect) << "step " << i;
        if (i == 4) {
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
        }
    }
    EXPECT_EQ(dev.PendingFaults(), 0u);
    close(fd);
}

TEST(PtyHarness, MasterGoneHangsUpSlave) {
    PtyPair pty(4);
    int fd = OpenPort(4);
    ASSERT_GE(fd, 0);
    pty.CloseMaster();
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    // A hung-up terminal reads as end of file (never EAGAIN) and refuses writes.
    uint8_t b = 0;
    errno = 0;
    EXPECT_EQ(read(fd, &b, 1), 0);
    EXPECT_EQ(write(fd, &b, 1), -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
}

TEST(PtyHarness, DisconnectHangsUpTheLibrarySide) {
    EmulatorBase dev(6);
    dev.Start();
    int fd = OpenPort(6);
    ASSERT_GE(fd, 0);
    dev.Disconnect();
    EXPECT_FALSE(dev.Send(B("late")));
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    close(fd);
}

TEST(PtyHarness, StopsQuicklyWhileIdleAndAfterSpareClosed) {
    EmulatorBase dev(5);
    dev.Start();
    int fd = OpenPort(5);
    ASSERT_GE(fd, 0);
    dev.pty().CloseSpare();
    close(fd);   // master now hung up
    auto t0 = std::chrono::steady_clock::now();
    dev.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

// A line paced to 9600 baud with 10 bits a byte: a 48-byte request takes
// 50 ms to arrive, and a device echoing each byte as it hears it sends the
// last one back a byte time after that: the echo is whole only after about
// 51 ms, and its first byte is not there before two byte times.
TEST(PtyHarness, PacedLineTakesTheBytesTimeOnTheWireBothWays) {
    EmulatorBase dev(3);
    dev.SetLineSpeed(9600, 10);
    dev.SetResponder([](EmulatorBase& self, const uint8_t* d, size_t n) { self.Send(Bytes(d, d + n)); });
    dev.Start();
    int fd = OpenPort(3);
    ASSERT_GE(fd, 0);
    const Bytes request(48, 'x');
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(write(fd, request.data(), request.size()), 48);
    Bytes echo;
    auto at = ReadTimed(fd, 48, 2000, &echo);
    EXPECT_EQ(echo, request);
    ASSERT_EQ(at.size(), 48u);
    EXPECT_GE(MsSince(t0, at.front()), 2 * 1000.0 * 10 / 9600 - 0.5);
    EXPECT_GE(MsSince(t0, at.back()), 49 * 1000.0 * 10 / 9600 - 0.5);
    EXPECT_LT(MsSince(t0, at.back()), 1000);
    close(fd);
}

// Every byte towards the library leaves at its own time: at 1200 baud 8N1
// (8.33 ms a byte) the request byte takes a byte time, the answer's first
// byte comes one byte time after that and each next one a byte time later,
// never sooner; the first is there long before the whole answer's time (not
// held back and sent whole). Bytes sent later (SendAfter) queue behind on
// the same line, in order.
TEST(PtyHarness, PacedBytesLeaveOneAtATimeAtTheByteTime) {
    EmulatorBase dev(8);
    dev.SetLineSpeed(1200, 10);
    const double byteMs = 10.0 * 1000.0 / 1200.0;
    EXPECT_EQ(dev.ByteNanos(), (10LL * 1000000000 + 1199) / 1200);
    dev.SetResponder([](EmulatorBase& self, const uint8_t*, size_t) {
        self.Send(B("0123456789"));
        self.SendAfter(0, B("ab"));
    });
    dev.Start();
    int fd = OpenPort(8);
    ASSERT_GE(fd, 0);
    const auto t0 = Clock::now();
    ASSERT_EQ(write(fd, "?", 1), 1);
    Bytes got;
    auto at = ReadTimed(fd, 12, 3000, &got);
    ASSERT_EQ(got, B("0123456789ab"));
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_GE(MsSince(t0, at[i]), static_cast<double>(i + 2) * byteMs - 0.5) << "byte " << i;
    EXPECT_LT(MsSince(t0, at[0]), 7 * byteMs);   // due at 2 byte times; the whole answer takes 13
    size_t reads = 1;
    for (size_t i = 1; i < at.size(); ++i) reads += at[i] != at[i - 1];
    EXPECT_GE(reads, 4u);
    EXPECT_LT(MsSince(t0, at.back()), 13 * byteMs + 500);
    EXPECT_EQ(dev.Sent(), B("0123456789ab"));
    close(fd);
}

// The device hears a request no faster than the line brings it: at 2400
// baud a 30-byte request takes 125 ms, its bytes reach the device a byte time
// apart, and the answer (sent once the closing CR is heard) starts after that.
TEST(PtyHarness, PacedAnswerStartsOnlyAfterTheWholeRequestHasArrived) {
    EmulatorBase dev(9);
    dev.SetLineSpeed(2400, 10);
    const double byteMs = 10.0 * 1000.0 / 2400.0;
    dev.SetResponder([](EmulatorBase& self, const uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (d[i] == '\r') self.Send(B("OK"));
    });
    dev.Start();
    int fd = OpenPort(9);
    ASSERT_GE(fd, 0);
    Bytes request(29, 'r');
    request.push_back('\r');
    const auto t0 = Clock::now();
    ASSERT_EQ(write(fd, request.data(), request.size()), 30);
    Bytes got;
    auto at = ReadTimed(fd, 2, 3000, &got);
    ASSERT_EQ(got, B("OK"));
    EXPECT_GE(MsSince(t0, at[0]), 31 * byteMs - 0.5);
    ASSERT_TRUE(dev.WaitForCount(30, 1000));
    auto rec = dev.Records();
    ASSERT_EQ(rec.size(), 30u);
    EXPECT_GE(rec.back().ms - rec.front().ms, static_cast<int64_t>(29 * byteMs) - 2);
    EXPECT_EQ(dev.Received(), request);
    close(fd);
}

// Following the port: the byte time comes from the settings the library set
// on the slave (baud and stop bits from the port, which a pseudo-terminal
// keeps; data bits and parity from the device's frame where the pty forces
// 8N; odd parity it keeps), and a baud change mid-session is followed.
TEST(PtyHarness, PacedByThePortFollowsTheLibrarysLineSettings) {
    EmulatorBase dev(10);
    dev.SetLineSpeedFromPort(8, 'E');
    EXPECT_TRUE(dev.Paced());
    dev.SetResponder([](EmulatorBase& self, const uint8_t* d, size_t n) { self.Send(Bytes(d, d + n)); });
    dev.Start();
    int fd = OpenPort(10);
    ASSERT_GE(fd, 0);
    SetLine(fd, B9600, CS8, PARENB, false);   // 8E1: 11 bits (the pty drops PARENB: the frame's E)
    EXPECT_EQ(dev.ByteNanos(), (11LL * 1000000000 + 9599) / 9600);
    SetLine(fd, B1200, CS8, PARENB | PARODD, true);   // 8O2: 12 bits (odd kept by the pty)
    EXPECT_EQ(dev.ByteNanos(), (12LL * 1000000000 + 1199) / 1200);
    SetLine(fd, B2400, CS8, 0, false);   // 8N1 asked, but the pty cannot tell it from 8E1: the device's frame
    EXPECT_EQ(dev.ByteNanos(), (11LL * 1000000000 + 2399) / 2400);

    // Timed: 10 bytes echoed byte by byte at 1200 8O2 (10 ms a byte): the
    // last echo byte is in 11 byte times after the write.
    SetLine(fd, B1200, CS8, PARENB | PARODD, true);
    auto t0 = Clock::now();
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    Bytes got;
    auto at = ReadTimed(fd, 10, 3000, &got);
    ASSERT_EQ(got, B("0123456789"));
    EXPECT_GE(MsSince(t0, at.back()), 11 * 10.0 - 0.5);
    // The library changes to 38400 mid-session: the next echo is fast.
    SetLine(fd, B38400, CS8, PARENB | PARODD, true);
    t0 = Clock::now();
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    got.clear();
    at = ReadTimed(fd, 10, 3000, &got);
    ASSERT_EQ(got, B("0123456789"));
    EXPECT_GE(MsSince(t0, at.back()), 11 * 12000.0 / 38400 - 0.5);
    EXPECT_LT(MsSince(t0, at.back()), 150);
    dev.SetLineSpeed(0);
    EXPECT_FALSE(dev.Paced());
    EXPECT_EQ(dev.ByteNanos(), 0);
    close(fd);
}

// Stop() returns at once even with a long answer still on a slow line.
TEST(PtyHarness, PacedStopsQuicklyWithBytesStillOnTheLine) {
    EmulatorBase dev(11);
    dev.SetLineSpeed(300, 10);
    dev.Start();
    int fd = OpenPort(11);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(dev.Send(Bytes(200, 'z')));   // 6.7 s on the line
    Bytes got;
    ReadTimed(fd, 1, 200, &got);
    EXPECT_EQ(got.size(), 1u);
    const auto t0 = Clock::now();
    dev.Stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
    close(fd);
}
