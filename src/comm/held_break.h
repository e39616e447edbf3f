// A break held off while an exchange is carried to its end: a device left
// in the middle of one (waiting for the rest of a command, or with a
// transfer it stores or drops on its own) would take the next job's bytes
// for what it waits for. While held, a break the user asks for is noted and
// taken off the serial service, so that waits and writes go on; once the
// work is done it is set again.
#pragma once

#include <functional>

#include "comm/telepathy.h"
#include "util/chrarr.h"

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

    // Writes `bytes` on `port` (a `seconds` limit); `written` gets the count.
    // While holding, a break that comes meanwhile is taken and the bytes go
    // on; once a break came they are owed to a device that waits for them,
    // so they go out at once, with no wait for a quiet line in front of
    // them. The port's code (0 when no error was left standing).
    int Write(CTelepathy* serial, int port, const CChrArr& bytes, int seconds, int& written) {
        Take(serial);
        if (m_came) serial->ClearUnsettled(port);
        written = serial->Write(port, bytes, seconds);
        int code = serial->GetError(port);
        if (code == -7 && m_holding) {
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

    // Waits for the output to drain; while holding, a break is taken and
    // the bytes are let go all the same.
    int WaitDrained(CTelepathy* serial, int port, int seconds) {
        int code = serial->WaitOutputDrained(port, seconds);
        if (code == -7 && m_holding) {
            Take(serial);
            code = serial->WaitOutputDrained(port, seconds);
        }
        return code;
    }

private:
    bool m_holding = false;
    bool m_came = false;
};
