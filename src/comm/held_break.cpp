/*
 * Holds off a user's break on the serial service while a piece of work runs. Run opens the hold
 * and runs the work between two calls of Take, which clears a set break and notes that one came.
 * Afterwards it stops the timer and sets the break again if one came. Write and WaitDrained take
 * the break when a port wait ends with -7 under the hold, then carry on. With a limit, the first
 * break taken starts a timer thread that marks the hold expired and sets the break again, unless
 * Run stops it first.
 */
#include "comm/held_break.h"

#include <chrono>

#include "platform/clock.h"

void CHeldBreak::Take(CTelepathy* serial) {
    if (!m_holding || !serial) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // This check runs under the lock, so the timer's Break and this ClearBreak cannot interleave.
    // Once the hold has expired, the break is left standing.
    if (m_expired.load() || !serial->IsAborted()) return;
    const bool first = !m_came;
    m_came = true;
    serial->ClearBreak();
    if (first && m_limitSeconds > 0.0) StartTimer(serial);
}

void CHeldBreak::StartTimer(CTelepathy* serial) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(orv::platform::ScaledMillis(m_limitSeconds));
    try {
        m_timer = std::thread([this, serial, end] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // With a predicate, wait_until returns true only when StopTimer set m_stop before the
            // deadline; the break then stays cleared.
            if (m_wake.wait_until(lock, end, [this] { return m_stop; })) return;
            m_expired.store(true);
            serial->Break();
        });
    } catch (...) {
        // No thread to end the hold in time: the break is not held.
        m_expired.store(true);
        serial->Break();
    }
}

void CHeldBreak::StopTimer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_timer.joinable()) m_timer.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is reset so that the timer of a later Run waits again instead of returning at once.
    m_stop = false;
}

int CHeldBreak::Run(CTelepathy* serial, const std::function<int()>& work, bool& came, double limitSeconds) {
    m_holding = true;
    m_came = false;
    m_limitSeconds = limitSeconds;
    m_expired.store(false);
    Take(serial);
    const int r = work();
    Take(serial);
    StopTimer();
    m_holding = false;
    m_expired.store(false);
    came = m_came;
    m_came = false;
    if (came) serial->Break();
    return r;
}

int CHeldBreak::Write(CTelepathy* serial, int port, const CChrArr& bytes, int seconds, int& written) {
    Take(serial);
    if (m_came && Holding()) serial->ClearUnsettled(port);
    written = serial->Write(port, bytes, seconds);
    int code = serial->GetError(port);
    if (code == -7 && Holding()) {
        Take(serial);
        serial->ClearUnsettled(port);
        code = 0;
        if (written < bytes.GetLength()) {
            written += serial->Write(port, bytes.Mid(written), seconds);
            code = serial->GetError(port);
        }
    }
    return code;
}

int CHeldBreak::WaitDrained(CTelepathy* serial, int port, int seconds) {
    int code = serial->WaitOutputDrained(port, seconds);
    if (code == -7 && Holding()) {
        Take(serial);
        code = serial->WaitOutputDrained(port, seconds);
    }
    return code;
}
