/*
 * Sends answers with the faults armed for them: each Out counts one answer, applies and removes
 * every fault whose nth matches that count, and schedules the result no earlier than any answer
 * held before it.
 */
#include "sim/sharp/answer_faults.h"

#include <algorithm>
#include <chrono>

namespace orv::test {

namespace {
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void SharpAnswerFaults::Arm(Kind kind, int nth, int arg) {
    // The count restarts only when no armed fault is waiting, so faults armed together share one
    // count.
    if (m_faults.empty()) m_answers = 0;
    m_faults.push_back({kind, nth, arg});
}

void SharpAnswerFaults::Out(EmulatorBase& emu, const Bytes& bytes, int delayMs) {
    ++m_answers;
    Bytes out = bytes;
    int64_t delay = delayMs;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        if (it->nth != m_answers) {
            ++it;
            continue;
        }
        switch (it->kind) {
        case Kind::Late: delay = std::max<int64_t>(delay, it->arg); break;
        case Kind::Twice: out.insert(out.end(), bytes.begin(), bytes.end()); break;
        case Kind::StrayByte: out.insert(out.begin(), static_cast<uint8_t>(it->arg)); break;
        }
        it = m_faults.erase(it);
    }
    const int64_t now = NowMs();
    // A Late fault of 500 ms sets m_heldUntil 500 ms ahead; an undelayed answer 100 ms later still
    // waits until then.
    const int64_t due = std::max(now + delay, m_heldUntil);
    m_heldUntil = due;
    if (due > now)
        emu.SendAfter(static_cast<int>(due - now), out);
    else
        emu.Send(out);
}

}  // namespace orv::test
