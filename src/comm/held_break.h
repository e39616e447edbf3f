// A break held off while an exchange is carried to its end: a device left
// in the middle of one (waiting for the rest of a command, or with a
// transfer it stores or drops on its own) would take the next job's bytes
// for what it waits for. While held, a break the user asks for is noted and
// taken off the serial service, so that waits and writes go on; once the
// work is done it is set again. A hold may be limited: once its time from
// the break has run out, the break is set again where the work stands and
// holds no more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "comm/telepathy.h"
#include "util/chrarr.h"

class CHeldBreak {
public:
    CHeldBreak() = default;
    ~CHeldBreak() { StopTimer(); }
    CHeldBreak(const CHeldBreak&) = delete;
    CHeldBreak& operator=(const CHeldBreak&) = delete;

    // A break is held off (not once the hold's time has run out).
    bool Holding() const { return m_holding && !m_expired.load(); }
    // A break came while holding (until Run returns).
    bool Came() const { return m_came; }

    // While holding: a break set on `serial` is noted and cleared.
    void Take(CTelepathy* serial);

    // Runs `work` holding the break and returns its result; `came` tells
    // whether a break came meanwhile (it is then set on `serial` again).
    // With a limit, a break is held for at most `limitSeconds` (library
    // time) from its coming: then it is set again, and every wait of the
    // work ends with -7 as it would without a hold.
    int Run(CTelepathy* serial, const std::function<int()>& work, bool& came, double limitSeconds = 0.0);

    // Writes `bytes` on `port` (a `seconds` limit); `written` gets the count.
    // While holding, a break that comes meanwhile is taken and the bytes go
    // on; once a break came they are owed to a device that waits for them,
    // so they go out at once, with no wait for a quiet line in front of
    // them. The port's code (0 when no error was left standing).
    int Write(CTelepathy* serial, int port, const CChrArr& bytes, int seconds, int& written);

    // Waits for the output to drain; while holding, a break is taken and
    // the bytes are let go all the same.
    int WaitDrained(CTelepathy* serial, int port, int seconds);

private:
    void StartTimer(CTelepathy* serial);   // under m_mutex
    void StopTimer();

    bool m_holding = false;
    bool m_came = false;
    double m_limitSeconds = 0.0;
    std::atomic<bool> m_expired{false};   // the hold's time ran out: the break stands
    std::mutex m_mutex;                   // a break taken or set again by the timer
    std::condition_variable m_wake;
    bool m_stop = false;                  // under m_mutex: the work is done
    std::thread m_timer;
};
