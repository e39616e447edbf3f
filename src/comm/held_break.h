// A break held off while an exchange is carried to its end: a device left
// in the middle of one (waiting for the rest of a command, or with a
// transfer it stores or drops on its own) would take the next job's bytes
// for what it waits for. While held, a break the user asks for is noted and
// taken off the serial service, so that waits and writes go on; once the
// work is done it is set again.
#pragma once

#include <functional>

#include "comm/telepathy.h"

class CHeldBreak {
public:
    bool Holding() const { return m_holding; }
    // A break came while holding (until Run returns).
    bool Came() const { return m_came; }

    // While holding: a break set on `serial` is noted and cleared.
    void Take(CTelepathy* serial) {
        if (!m_holding || !serial || !serial->IsAborted()) return;
        m_came = true;
        serial->ClearBreak();
    }

    // Runs `work` holding the break and returns its result; `came` tells
    // whether a break came meanwhile (it is then set on `serial` again).
    int Run(CTelepathy* serial, const std::function<int()>& work, bool& came) {
        m_holding = true;
        m_came = false;
        Take(serial);
        const int r = work();
        Take(serial);
        m_holding = false;
        came = m_came;
        m_came = false;
        if (came) serial->Break();
        return r;
    }

private:
    bool m_holding = false;
    bool m_came = false;
};
