// The register's end of a TCP connection for the fuzz targets: a listener
// on a loopback address of the process's own (the port is the one the
// library connects to) that answers on the library's own thread. It is
// installed as the sockets' wait hook: a wait for input with nothing to read
// first takes what the library wrote since the last answer and hands it to
// the feeder, which gives the register's next answer (empty: silence for
// that wait). Silence ends the wait at once and moves the clock of the
// library's deadlines on by the wait's length, so at time scale 0 a silent
// register costs no real time, as on the scripted serial line. Connections
// are taken one at a time; a new one replaces the last.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace orv::fuzz {

class LoopbackPeer {
public:
    using Bytes = std::vector<uint8_t>;
    using Feeder = std::function<Bytes(const Bytes& written)>;

    explicit LoopbackPeer(uint16_t port);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // Listens and installs the wait hook (one peer a process).
    bool Start();
    // The address as a device record carries it (first octet in the top byte).
    uint32_t Address() const { return m_address; }
    // Null: what the library writes is taken and not answered.
    void SetFeeder(Feeder feeder);
    // Everything the library wrote since ClearRecords.
    Bytes Written();
    void ClearRecords();

private:
    static int WaitHook(int fd, short events, int timeoutMs);
    int OnWait(int fd, short events, int timeoutMs);
    // Takes a pending connection and what the library wrote on it.
    void Take();

    uint16_t m_port;
    uint32_t m_address;
    int m_listen = -1;
    int m_conn = -1;
    std::mutex m_mutex;   // the connection and the records (the job's thread, the harness's)
    Feeder m_feeder;
    Bytes m_written;
    size_t m_fedUpTo = 0;   // what of m_written the feeder has seen
};

}  // namespace orv::fuzz
