// Faults of single answers that the Sharp emulators share: a register busy
// for a while answers late (and every answer after that one no earlier), a
// register sends an answer twice, or a byte of line noise arrives just
// before an answer. Counted from the arming: the nth answer sent after it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/emulator_base.h"

namespace orv::test {

class SharpAnswerFaults {
public:
    enum class Kind { Late, Twice, StrayByte };

    // arg: the delay in milliseconds (Late) or the stray byte (StrayByte).
    void Arm(Kind kind, int nth, int arg = 0);
    // Sends one answer `delayMs` from now, with the fault armed for it.
    void Out(EmulatorBase& emu, const Bytes& bytes, int delayMs);

private:
    struct Fault {
        Kind kind;
        int nth;
        int arg;
    };
    std::vector<Fault> m_faults;
    int m_answers = 0;
    int64_t m_heldUntil = 0;   // a late answer holds back the answers after it
};

}  // namespace orv::test
