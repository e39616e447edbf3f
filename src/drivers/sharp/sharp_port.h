// CSharpPort: the byte layer every Sharp link shares: sending and reading
// with 5-second limits and the traffic dumps, pauses a break ends, the
// negated byte-sum checksum, the note of a silent register or failed port,
// and the Sharp error texts.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "comm/held_break.h"
#include "comm/telepathy_ecr.h"
#include "drivers/sharp/sharp_records.h"
#include "util/chrarr.h"

class CSharpPort : public CTelepathyECR {
public:
    static constexpr uint8_t CR = 0x0D;

    std::string GetErrorText(int code) override { return SharpErrorText(code); }
    void Close();

    // Opens the line: 1024-byte queues, the baud, the data bits and parity,
    // 1 stop bit, both queues flushed. 1, or 0 with the error (the line is
    // closed again when its set-up fails).
    int OpenLine(int port, int baud, int dataBits, char parity);

    // Dumped as sent; empty -> 1; a port error or a short write (10) -> 0.
    // Nothing is sent once the user has broken off (-7).
    int SendBytes(const CChrArr& bytes);
    int SendByte(uint8_t byte) { return SendBytes(CChrArr(1, byte)); }
    // Exactly count bytes (5 s), dumped; empty after a port error.
    CChrArr ReadBytes(int count);
    uint8_t ReadByte();   // 0 when nothing came
    // Up to and including CR, at most maxLength bytes (5 s); empty after a
    // port error.
    CChrArr ReadUntilCR(int maxLength);
    // A pause that a break ends: 1, or 0 with -7.
    int Pause(double seconds);
    // Whether the user has broken the job off (held breaks excepted).
    bool BreakPending() { return m_pSerial && m_pSerial->IsAborted(); }

    // The rows of the last write transfer announced to the host (event 5).
    int Announced() const { return m_nAnnounced; }

    // The sum of the bytes, negated, modulo 256.
    static uint8_t Checksum(const CChrArr& bytes);

    // The transport code behind the last failure when the register did
    // not answer or the port failed (-1..-10 but -7), else 0: a 9999 may
    // stand for silence. Any byte heard from the register clears it, so a
    // register that answered a later try is not taken for silent.
    int NoAnswerCode() const { return m_nNoAnswer; }
    // Whether a failure with this code came for want of an answer: a
    // transport code other than a break, or 9999 standing for silence.
    bool IsSilence(int code) const {
        return (code <= -1 && code >= -10 && code != -7) || (code == kSharpNoAnswer && m_nNoAnswer != 0);
    }

protected:
    void NoteTransport(int code);
    // Clears the error and the silence note at the start of a transfer.
    void BeginTransfer();
    // Leaves `fallback` where a failure left no code; returns 0.
    int Failed(int fallback = kSharpNoAnswer);

    // One answer byte of those that fit the step: bytes that do not fit
    // (line noise, the rest of an answer given up on) are dropped while the
    // answer is waited for. 1 with the byte; 0 with the port's code, -5
    // when nothing came, or 9999 when only bytes that do not fit came (the
    // line is then left for the next request to let go quiet).
    int ReadAnswer(std::initializer_list<uint8_t> fits, uint8_t& byte);
    // What came in place of an answer is dropped; the rest of it may still
    // be coming, so the next request first lets the line go quiet.
    void SpoiltAnswer();
    // The first exchange of a transfer: after a job broken off, the
    // register may still answer what it was last sent for its answer time
    // (5 s); that time is waited out (a break ends the wait) and whatever
    // came is dropped, so nothing late is taken for this exchange's answer.
    int AwaitOwedAnswer();
    // Runs `work` with the break held: a break asked for meanwhile takes
    // effect (again) only when it is done, so a transfer the register
    // would otherwise store or drop on its own is seen to its end. The
    // break is held for under 2 s: a register that does not answer in
    // that time has the work end with -7 where it stands.
    int HoldBreak(const std::function<int()>& work);

    int m_nNoAnswer = 0;
    int m_nAnnounced = 0;

private:
    CChrArr TakeRead(CChrArr bytes, void (*dump)(const CChrArr&));
    // A read as `read` does it, once more for what is missing when a held
    // break cut it short.
    CChrArr HeldRead(const std::function<CChrArr()>& read, const std::function<bool(const CChrArr&)>& whole);
    // A break: the next request lets the line go quiet first; when the
    // break came while an answer was waited for (in a read, or after bytes
    // sent and not yet answered), that answer is owed for the register's
    // answer time from the last bytes sent.
    void NoteBreak(bool inRead);
    void TakeHeldBreak() { m_held.Take(m_pSerial); }

    int64_t m_lastSendMs = 0;    // real monotonic ms of the last bytes sent
    int64_t m_owedUntilMs = 0;   // an answer may still come until then
    bool m_bAwaiting = false;    // bytes sent, their answer not yet read
    CHeldBreak m_held;
};
