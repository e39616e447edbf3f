// Random line faults over every serial family, through the exports, at the
// line's own pace. Each run puts one fault on one exchange chosen at random
// (a stray byte before an answer, a NAK instead of it, an answer held late,
// an answer sent twice, an answer cut short, garbage, silence), sometimes
// breaks the job off at a random moment, and then runs a clean job at once,
// against the same device, in the same process. It checks what the library
// promises the host:
//   - a read hands no record twice and no record the device does not hold,
//     and a read that ends with 0 handed every record the device holds;
//   - every goods item of a write before the last event 5 was stored by the
//     device or confirmed with a code (and every item, when the job ended
//     with 0);
//   - the clean job after the fault ends with 0 and the device's true records.
// ABreakInEveryWait breaks a job off inside its waits (an answer late and
// the line settling after it, a chattering line, a dead line, anywhere on a
// clean line) and checks that after EcrBreakJob returned 1 nothing reaches
// the line but the rest of a frame being written (or the record a CAS LP
// scale waits for) and that the job ends with -7 within 50 ms plus those
// bytes' line time. ARecordStreamFault puts a dead line, noise before the
// first record, a reply sent twice, a spoilt reply or (Posnet ECR) another
// sequence number into a read; LineFaultsTcp has the Next register over
// loopback TCP busy past its answer time before the next job.
//
// The runs are seeded: ORV_LINE_FAULT_SEED (default 20261213) and
// ORV_LINE_FAULT_RUNS (runs per family, default 1) set them; every failure
// names the seed, the job and the fault that made it. A longer hunt by hand:
//   ORV_LINE_FAULT_RUNS=200 build/dev/tests/test_drivers_common --gtest_filter='*LineFaults*'
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/common/serial_families.h"
#include "drivers/novitus/tango_fixture.h"
#include "fakes/line_settings_spy.h"
#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"

namespace orv::test {
namespace {

constexpr int kPort = 15;
constexpr int kNetwork = 11;   // the device record's connection kind: TCP
using Fault = EmulatorBase::Fault;

unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

const char* FaultName(Fault f) {
    switch (f) {
        case Fault::None: return "none";
        case Fault::Silence: return "silence";
        case Fault::Garbage: return "garbage";
        case Fault::Nak: return "NAK";
        case Fault::Short: return "cut";
        case Fault::Delay: return "delay";
        case Fault::Late: return "late";
        case Fault::StrayByte: return "stray byte";
        case Fault::Twice: return "twice";
        case Fault::Spoil: return "spoilt";
        case Fault::Noise: return "noise first";
        case Fault::Chatter: return "chattering";
        case Fault::Dead: return "dead line";
    }
    return "?";
}

enum class Kind { Program, ReadAll, ReadList, Sales };

const char* KindName(Kind k) {
    switch (k) {
        case Kind::Program: return "program";
        case Kind::ReadAll: return "read all";
        case Kind::ReadList: return "read by list";
        case Kind::Sales: return "sales";
    }
    return "?";
}

// What identifies a goods item read back: its code's digits, else its number.
std::string Key(const EcrItemRecord& it) {
    const std::string code = Digits(it.code);
    return !code.empty() && code != "0" ? "c" + code : "n" + std::to_string(it.number);
}

bool Matches(const EcrItemRecord& held, const EcrItemRecord& got) {
    return Digits(got.code) == Digits(held.code) || (got.number != 0 && got.number == held.number);
}

// A written item the device stored: its code or its name came back (some
// registers answer for every position, stored or not).
bool Stored(const EcrItemRecord& written, const EcrItemRecord& got) {
    return (!Trim(got.code).empty() && Digits(got.code) == Digits(written.code)) ||
           (!Trim(got.name).empty() && Trim(got.name) == Trim(written.name));
}

// What tells a sale line apart: its goods, quantity and value.
std::string SaleKey(const HostSale& s) {
    std::ostringstream o;
    o << Digits(s.item.code) << "/" << s.item.number << "/" << s.sale.quantity << "/" << s.sale.value;
    return o.str();
}

// When a run breaks its job off.
enum class BreakAt { None, IntoJob, AfterFault };

struct Plan {
    Kind kind = Kind::ReadAll;
    Fault fault = Fault::None;
    int arg = 0;
    size_t at = 0;              // the Send the fault meets, counted from the job's start
    BreakAt breakAt = BreakAt::None;
    int breakMs = 0;            // the break that many ms into the job, or after the fault met it
    int otherSequence = -1;     // the walk step answered with another sequence number (-1: none)
    bool onRecord = false;      // the fault meets one of the device's record replies
    unsigned long seed = 0;

    std::string Describe() const {
        std::ostringstream o;
        o << "seed " << seed << ": " << KindName(kind) << ", " << FaultName(fault) << " (" << arg << ") at send "
          << at;
        if (otherSequence >= 0) o << ", another sequence number on walk step " << otherSequence;
        if (breakAt == BreakAt::IntoJob) o << ", break at " << breakMs << " ms";
        if (breakAt == BreakAt::AfterFault) o << ", break " << breakMs << " ms after the fault";
        return o.str();
    }
};

int64_t SteadyNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A job broken off ends within 50 ms (plus the line time of what it still
// owes); the test's own polling and scheduling may add a little.
constexpr int64_t kBreakNs = 50'000'000;
constexpr int64_t kMeasureSlackNs = 10'000'000;

// What a run saw of its job.
struct Seen {
    int64_t faultNs = 0;        // when the armed fault met the job (0: it did not)
    bool broke = false;         // EcrBreakJob returned 1
    bool endedBefore = false;   // the job's verdict (its last event 7 or 10) came before the break
    int64_t breakNs = 0;        // when EcrBreakJob returned
    int64_t endNs = 0;          // when EcrIsDone first said done
    size_t firstByte = 0;       // the device's records of the library's bytes from here on are the job's
};

// Checks a read's records against what the device holds: no record twice,
// none the device does not hold, and all of them when the read ended with 0.
void CheckRead(const Plan& plan, int error, const std::vector<EcrItemRecord>& held,
               const std::vector<EcrItemRecord>& got) {
    std::set<std::string> seen;
    for (const EcrItemRecord& g : got) {
        EXPECT_TRUE(seen.insert(Key(g)).second)
            << plan.Describe() << ": record " << g.number << " (" << g.code << ") handed twice";
        bool known = false;
        for (const EcrItemRecord& h : held) known = known || Matches(h, g);
        EXPECT_TRUE(known) << plan.Describe() << ": record " << g.number << " (" << g.code
                           << ") is not one the device holds";
    }
    if (error != 0) return;
    for (const EcrItemRecord& h : held) {
        bool found = false;
        for (const EcrItemRecord& g : got) found = found || Matches(h, g);
        EXPECT_TRUE(found) << plan.Describe() << ": the read ended with 0 without record " << h.number << " ("
                           << h.code << ")";
    }
}

// Starts a job, breaks it off as the plan says, and waits for its end;
// returns its error (INT32_MIN if it did not start). `emu`, when given, is
// the device the plan's fault is armed on.
template <class Start>
int Run(Start start, const Plan* plan = nullptr, EmulatorBase* emu = nullptr, Seen* seen = nullptr) {
    Seen local;
    Seen& s = seen ? *seen : local;
    Host().Reset();
    std::atomic<int64_t> verdictNs{0};
    // The job's verdict is its last event 7 or 10.
    Host().SetEventHook([&verdictNs](const HostEvent& e) {
        if (e.code == ECR_EVENT_FAILED || e.code == ECR_EVENT_SUCCEEDED) verdictNs = SteadyNs();
    });
    if (emu) s.firstByte = emu->ReceivedCount();
    if (start() != 1) {
        Host().SetEventHook(nullptr);
        return INT32_MIN;
    }
    const int64_t t0 = SteadyNs();
    const bool watchFault = emu && plan && plan->fault != Fault::None;
    bool breakDue = plan && plan->breakAt != BreakAt::None;
    for (;;) {
        if (EcrIsDone()) break;
        const int64_t now = SteadyNs();
        if (watchFault && s.faultNs == 0 && !emu->LineFaultArmed()) s.faultNs = now;
        if (breakDue) {
            const int64_t from = plan->breakAt == BreakAt::IntoJob ? t0 : s.faultNs;
            if (from != 0 && now >= from + int64_t{plan->breakMs} * 1000000) {
                breakDue = false;
                const int r = EcrBreakJob();
                s.breakNs = SteadyNs();
                s.broke = r == 1;
            }
        }
        if (now - t0 > int64_t{120'000} * 1000000) {
            ADD_FAILURE() << "the job still runs after 120 s";
            EcrBreakJob();
            WaitEcrDone(30000);
            break;
        }
        // Finely while the fault or the break is awaited and after the
        // break (its time is measured), else at ease.
        const bool fine = breakDue || s.broke || (watchFault && s.faultNs == 0);
        std::this_thread::sleep_for(fine ? std::chrono::microseconds(500) : std::chrono::milliseconds(10));
    }
    s.endNs = SteadyNs();
    Host().SetEventHook(nullptr);
    s.endedBefore = s.broke && verdictNs != 0 && verdictNs < s.breakNs;
    return EcrError();
}

int RunKind(Kind kind, EcrDeviceRecord& dev, std::vector<EcrItemRecord>& items, const Plan* plan = nullptr,
            EmulatorBase* emu = nullptr, Seen* seen = nullptr) {
    const int n = static_cast<int>(items.size());
    switch (kind) {
        case Kind::Program:
            return Run([&] { return EcrPgmPLU(&dev, items.data(), n, &RecordingHost::OnItemProgram); }, plan, emu,
                       seen);
        case Kind::ReadAll: return Run([&] { return EcrReadAllPLU(&dev, &RecordingHost::OnItemRead); }, plan, emu, seen);
        case Kind::ReadList:
            return Run([&] { return EcrReadPLU(&dev, items.data(), n, &RecordingHost::OnItemRead); }, plan, emu, seen);
        case Kind::Sales: return Run([&] { return EcrReadSale(&dev, &RecordingHost::OnSale); }, plan, emu, seen);
    }
    return INT32_MIN;
}

// The family's whole read of goods: read all, else by list.
Kind ReadKind(const Family& f) { return (f.jobs & kReadAll) ? Kind::ReadAll : Kind::ReadList; }

// The jobs of the family the runs pick from; only its reads when `reads`.
std::vector<Kind> Kinds(const Family& f, bool reads = false) {
    std::vector<Kind> kinds;
    if ((f.jobs & kProgram) && !reads) kinds.push_back(Kind::Program);
    if (f.jobs & kReadAll) kinds.push_back(Kind::ReadAll);
    if (f.jobs & kReadList) kinds.push_back(Kind::ReadList);
    if ((f.jobs & kSales) && f.sales) kinds.push_back(Kind::Sales);
    return kinds;
}

unsigned long FamilySalt(const Family& f) {
    unsigned long salt = 0;
    for (const char* c = f.name; *c; ++c) salt = salt * 131 + static_cast<unsigned char>(*c);
    return salt;
}

using Pick = std::function<int(int lo, int hi)>;

class LineFaults : public SerialFamilyTest {
protected:
    // Where the fault meets the job and when the break comes, from the
    // sends (their sizes) and the time of the job without a fault.
    using Choose = std::function<void(Plan& plan, const std::vector<size_t>& sends, int ms)>;

    // One plan on a device of its own: the goods written or loaded, the job
    // once without a fault, `choose`, the job with the fault and its checks,
    // then a clean job at once.
    // With `reuse`, a read runs on the device the run's plan before left
    // in order (its clean job succeeded), measured once per job.
    void RunPlan(Plan plan, const Choose& choose, bool reuse = false) {
        const Family& f = GetParam();
        SCOPED_TRACE(std::string(f.name) + " " + plan.Describe());

        EcrDeviceRecord dev = DeviceRecord(f.type, kPort, f.baud);
        std::vector<EcrItemRecord> held = MakeGoods(f);
        if (f.prepare) f.prepare(dev, held);
        if (!reuse || !m_ready || plan.kind == Kind::Program) {
            m_ready = false;
            m_salesGiven = false;
            m_measured.clear();
            StartDevice(kPort);
            if (f.preload) f.preload(*m_emu, held);
            if (f.jobs & kProgram) {
                ASSERT_EQ(RunKind(Kind::Program, dev, held), 0) << "programming the goods";
            }
        }
        if (plan.kind == Kind::Sales && !m_salesGiven) {
            f.sales(*m_emu, held);
            m_salesGiven = true;
        }

        // The job once without a fault: how many sends it takes, how long.
        std::vector<EcrItemRecord> fresh = MakeGoods(f, f.items + 1);   // new goods for a write
        if (f.prepare) f.prepare(dev, fresh);
        std::vector<EcrItemRecord>& items = plan.kind == Kind::Program ? fresh : held;
        Measured& clean = m_measured[plan.kind];
        if (plan.kind != Kind::Program) {
            if (clean.sends.empty()) {
                const size_t before = m_emu->SendSizes().size();
                const auto t0 = std::chrono::steady_clock::now();
                ASSERT_EQ(RunKind(plan.kind, dev, items), 0) << "the job without a fault";
                clean.ms = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
                clean.sends = m_emu->SendSizes();
                clean.sends.erase(clean.sends.begin(), clean.sends.begin() + static_cast<std::ptrdiff_t>(before));
                ASSERT_FALSE(clean.sends.empty());
                for (const HostSale& line : Host().Sales()) ++clean.sales[SaleKey(line)];
            }
            choose(plan, clean.sends, clean.ms);
        } else {
            // A write of new goods: its sends are about those of the first write.
            choose(plan, std::vector<size_t>(static_cast<size_t>(3 * f.items + 1)), 200 * f.items);
        }
        SCOPED_TRACE(plan.Describe());

        // The job with the fault.
        m_emu->ArmLineFault(plan.at, plan.fault, plan.arg);
        if (plan.otherSequence >= 0) f.otherSequence(*m_emu, plan.otherSequence);
        Seen seen;
        const int error = RunKind(plan.kind, dev, items, &plan, m_emu.get(), &seen);
        std::printf("  %-10s %-80s -> %d%s\n", f.name, plan.Describe().c_str(), error,
                    seen.broke ? (seen.endedBefore ? " (ended before the break)" : " (broken off)") : "");
        const std::vector<HostEvent> events = Host().Events();
        const std::vector<HostConfirm> confirms = Host().Confirmations();
        const std::vector<EcrItemRecord> got = Host().Items();
        const std::vector<HostSale> sales = Host().Sales();
        if (plan.breakAt == BreakAt::None && plan.fault == Fault::None && plan.otherSequence < 0) {
            EXPECT_EQ(error, 0);
        }
        const bool repeatedOrSpoilt = plan.fault == Fault::Twice || plan.fault == Fault::Spoil || plan.otherSequence >= 0;
        if (f.readsRecover && repeatedOrSpoilt && plan.onRecord) {
            EXPECT_EQ(error, 0) << plan.Describe() << ": a read with one reply repeated or spoilt failed: "
                                << Utf8(EcrErrMsg());
        }
        // The fault may not have met the job (it ended first): nothing left armed
        // may hit the clean job.
        m_emu->ArmLineFault(0, Fault::None);
        if (plan.otherSequence >= 0) f.otherSequence(*m_emu, -1);
        CheckBreak(plan, seen, error);
        // A dead or chattering line is the faulted job's, and so is an answer
        // held late past a break in its wait: the clean job begins once it
        // is over.
        const bool settle = plan.fault == Fault::Dead || plan.fault == Fault::Chatter ||
                            (plan.fault == Fault::Late && plan.breakAt == BreakAt::AfterFault);
        if (settle && seen.faultNs != 0) {
            const int64_t until = seen.faultNs + int64_t{plan.arg} * 1000000 + 100'000'000;
            const int64_t now = SteadyNs();
            if (until > now) std::this_thread::sleep_for(std::chrono::nanoseconds(until - now));
        }

        if (plan.kind == Kind::ReadAll || plan.kind == Kind::ReadList) {
            CheckRead(plan, error, held, got);
        } else if (plan.kind == Kind::Sales) {
            // Each line as often as a clean read hands it, never more; all of
            // them when the read ended with 0.
            std::map<std::string, int> faulted;
            for (const HostSale& line : sales) ++faulted[SaleKey(line)];
            for (const auto& [key, n] : faulted)
                EXPECT_LE(n, clean.sales[key]) << plan.Describe() << ": sale line " << key << " handed " << n << " times";
            if (error == 0) {
                EXPECT_EQ(faulted, clean.sales) << plan.Describe() << ": the read ended with 0 without every line";
            }
        }

        // The clean job, at once: the device's true records.
        // (After a write the new goods are asked for too.)
        std::vector<EcrItemRecord> readBack = held;
        if (plan.kind == Kind::Program) readBack.insert(readBack.end(), fresh.begin(), fresh.end());
        const Kind read = ReadKind(f);
        const int cleanError = RunKind(read, dev, readBack);
        const std::vector<EcrItemRecord> after = Host().Items();
        if (plan.kind != Kind::Program) {
            EXPECT_EQ(cleanError, 0) << plan.Describe() << ": the clean job after the fault failed: "
                                     << Utf8(EcrErrMsg());
            Plan cleanPlan = plan;
            cleanPlan.fault = Fault::None;
            cleanPlan.breakAt = BreakAt::None;
            CheckRead(cleanPlan, cleanError, held, after);
            m_ready = cleanError == 0;
            return;
        }

        // A write: the device holds the old goods and those of the new ones it
        // stored; every new item before the last event 5 was stored or
        // confirmed, every one of them when the write ended with 0.
        if (read == Kind::ReadList) {
            // A read by list asks for the new goods too; those not stored are
            // "not held" and leave the job's error as their own.
            EXPECT_TRUE(cleanError == 0 || cleanError != -5) << plan.Describe() << ": " << Utf8(EcrErrMsg());
        } else {
            EXPECT_EQ(cleanError, 0) << plan.Describe() << ": the clean read after the fault failed: "
                                     << Utf8(EcrErrMsg());
        }
        if (cleanError != 0 && read == Kind::ReadAll) return;
        int announced = 0;
        for (const HostEvent& e : events) announced += e.code == ECR_EVENT_ITEM ? 1 : 0;
        const size_t mustBeHandled =
            error == 0 ? fresh.size() : static_cast<size_t>(std::max(0, std::min<int>(announced - 1, f.items)));
        for (size_t i = 0; i < mustBeHandled; ++i) {
            bool stored = false;
            for (const EcrItemRecord& g : after) stored = stored || Stored(fresh[i], g);
            bool confirmed = false;
            for (const HostConfirm& c : confirms) confirmed = confirmed || (c.number == fresh[i].number && c.code != 0);
            EXPECT_TRUE(stored || confirmed) << plan.Describe() << ": item " << fresh[i].number
                                             << " was announced but neither stored nor confirmed (job ended with "
                                             << error << ", " << announced << " events 5)";
        }
        for (const EcrItemRecord& h : held) {
            bool found = false;
            for (const EcrItemRecord& g : after) found = found || Matches(h, g);
            if (cleanError == 0 || read == Kind::ReadAll) {
                EXPECT_TRUE(found) << plan.Describe() << ": the clean read lost record " << h.number;
            }
        }
    }

    // A job's run without a fault: its sends' sizes, its time, the sale
    // lines it handed (counted).
    struct Measured {
        std::vector<size_t> sends;
        int ms = 0;
        std::map<std::string, int> sales;
    };
    bool m_ready = false;         // the device holds the goods, its last job ended with 0
    bool m_salesGiven = false;    // and has its sales
    std::map<Kind, Measured> m_measured;

    // After EcrBreakJob returned 1, nothing reaches the line but the rest of
    // a frame the library was already writing (bytes back to back with
    // those before the break) and, where the family owes one, the record
    // that finishes an exchange begun, sent at once; and the job ends with
    // -7 within 50 ms plus those bytes' line time (a break the link holds
    // for a transfer's close: within its own bound).
    void CheckBreak(const Plan& plan, const Seen& seen, int error) {
        if (!seen.broke || seen.endedBefore) return;
        const Family& f = GetParam();
        const int64_t byteNs = m_emu->ByteNanos();
        // Bytes the library wrote before the job ended are still on the
        // paced line for a while: let them arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<EmulatorBase::ByteRecord> recs = m_emu->Records();
        recs.erase(recs.begin(), recs.begin() + static_cast<std::ptrdiff_t>(std::min(seen.firstByte, recs.size())));
        // On the paced line the bytes of one write arrive back to back, one
        // byte time apart, the first one byte time after the write (later if
        // the line was still busy, and then back to back with what was on
        // it). So a byte after the break either continues the write before
        // it or begins one made a byte time before it arrived. A loaded
        // machine may hold a write's bytes back for some milliseconds.
        const int64_t backToBackNs = byteNs + 20'000'000;
        size_t i = 0;
        while (i < recs.size() && recs[i].ns <= seen.breakNs) ++i;
        const size_t first = i;
        size_t owedLeft = static_cast<size_t>(f.owes);
        size_t bad = recs.size();
        bool owing = false;
        for (; i < recs.size(); ++i) {
            const bool continues = i > 0 && recs[i].ns - recs[i - 1].ns <= backToBackNs;
            if (!continues) {
                const int64_t writtenNs = recs[i].ns - byteNs;
                // A write before the break; else, once, the record owed,
                // sent at once.
                owing = writtenNs > seen.breakNs && owedLeft > 0 && writtenNs - seen.breakNs <= kBreakNs;
                if (writtenNs > seen.breakNs && !owing) {
                    bad = i;
                    break;
                }
            }
            if (owing && owedLeft-- == 0) {
                bad = i;
                break;
            }
        }
        if (bad < recs.size()) {
            Bytes rest;
            for (size_t k = bad; k < recs.size() && rest.size() < 48; ++k) rest.push_back(recs[k].byte);
            ADD_FAILURE() << plan.Describe() << ": " << recs.size() - bad << " bytes went out, the first "
                          << (recs[bad].ns - byteNs - seen.breakNs) / 1000 << " us after the break: " << Hex(rest);
        }
        i = bad;
        const int64_t owedNs = static_cast<int64_t>(i - first) * byteNs;
        const int64_t limitNs = std::max(kBreakNs + owedNs + kMeasureSlackNs, int64_t{f.heldBreakMs} * 1000000);
        EXPECT_LE(seen.endNs - seen.breakNs, limitNs)
            << plan.Describe() << ": the job ended " << (seen.endNs - seen.breakNs) / 1000000 << " ms after the break ("
            << i - first << " bytes owed)";
        EXPECT_EQ(error, -7) << plan.Describe() << ": the job broken off ended with " << error << " \""
                             << Utf8(EcrErrMsg()) << "\"";
    }

    // The run's seed and its random picks.
    struct Seeded {
        unsigned long seed;
        std::mt19937 rnd;
        Pick pick;
        explicit Seeded(unsigned long s) : seed(s), rnd(static_cast<std::mt19937::result_type>(s)) {
            pick = [this](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd); };
        }
    };
    // Runs ORV_LINE_FAULT_RUNS runs from ORV_LINE_FAULT_SEED (each family its own seeds).
    void ForEachRun(const std::function<void(Seeded&)>& run) {
        const unsigned long runs = EnvNumber("ORV_LINE_FAULT_RUNS", 1);
        const unsigned long base = EnvNumber("ORV_LINE_FAULT_SEED", 20261213);
        for (unsigned long r = 0; r < runs; ++r) {
            m_ready = false;
            Seeded s(base + FamilySalt(GetParam()) + r);
            run(s);
        }
    }
};

// The fault meets a random send; a break at a random moment of the job, one run in four.
void AnySendSometimesABreak(const Pick& pick, Plan& plan, const std::vector<size_t>& sends, int ms) {
    plan.at = static_cast<size_t>(pick(0, static_cast<int>(sends.size()) - 1));
    if (pick(0, 3) == 0) {
        plan.breakAt = BreakAt::IntoJob;
        plan.breakMs = pick(0, ms);
    }
}

TEST_P(LineFaults, OneFaultThenACleanJob) {
    const Family& f = GetParam();
    const std::vector<Kind> kinds = Kinds(f);
    const Fault faults[] = {Fault::StrayByte, Fault::Nak,     Fault::Late,    Fault::Twice,
                            Fault::Short,     Fault::Garbage, Fault::Silence};
    ForEachRun([&](Seeded& s) {
        const Pick& pick = s.pick;
        Plan plan;
        plan.seed = s.seed;
        plan.kind = kinds[static_cast<size_t>(pick(0, static_cast<int>(kinds.size()) - 1))];
        plan.fault = faults[pick(0, 6)];
        switch (plan.fault) {
            case Fault::StrayByte: plan.arg = pick(0, 255); break;
            case Fault::Late: plan.arg = pick(100, 3000); break;
            case Fault::Short: plan.arg = pick(0, 12); break;
            case Fault::Garbage: plan.arg = pick(1, 8); break;
            default: break;
        }
        RunPlan(plan, [&](Plan& p, const std::vector<size_t>& sends, int ms) { AnySendSometimesABreak(pick, p, sends, ms); });
    });
}

// A break inside every wait of the job: the wait for the line to go quiet
// once an answer came late, the same on a line that keeps chattering, a
// line gone dead (the device silent; a transfer being closed waits for an
// answer that does not come), and a break anywhere in a job on a clean line
// (a held break: a transfer being closed, a record being finished).
TEST_P(LineFaults, ABreakInEveryWait) {
    const Family& f = GetParam();
    const std::vector<Kind> kinds = Kinds(f);
    ForEachRun([&](Seeded& s) {
        const Pick& pick = s.pick;
        for (Fault fault : {Fault::Late, Fault::Chatter, Fault::Dead, Fault::None}) {
            Plan plan;
            plan.seed = s.seed;
            plan.kind = kinds[static_cast<size_t>(pick(0, static_cast<int>(kinds.size()) - 1))];
            plan.fault = fault;
            plan.breakAt = BreakAt::AfterFault;
            switch (fault) {
                case Fault::Late:
                    // Once the late answer has come: the line settles.
                    plan.arg = pick(1500, 4000);
                    plan.breakMs = plan.arg + pick(0, 450);
                    break;
                case Fault::Chatter:
                    plan.arg = pick(1000, 3000);
                    plan.breakMs = pick(0, plan.arg + 400);
                    break;
                case Fault::Dead:
                    // Dead until after the job has ended.
                    plan.breakMs = pick(0, 3000);
                    plan.arg = plan.breakMs + 2500;
                    break;
                default: plan.breakAt = BreakAt::IntoJob; break;
            }
            RunPlan(plan, [&](Plan& p, const std::vector<size_t>& sends, int ms) {
                p.at = static_cast<size_t>(pick(0, static_cast<int>(sends.size()) - 1));
                if (p.breakAt == BreakAt::IntoJob) p.breakMs = pick(0, ms);
            });
            if (HasFatalFailure()) return;
        }
    });
}

// The faults inside a stream of records: the line dead for a while (both
// ways; a device that sent into it waits for its answer), noise before the
// first record, a single reply sent twice, a spoilt reply, and (families
// whose frames carry a sequence number) a reply with another sequence
// number. A read that ended with 0 handed every record the device holds.
TEST_P(LineFaults, ARecordStreamFault) {
    const Family& f = GetParam();
    const std::vector<Kind> reads = Kinds(f, true);
    ForEachRun([&](Seeded& s) {
        const Pick& pick = s.pick;
        auto anyRead = [&] { return reads[static_cast<size_t>(pick(0, static_cast<int>(reads.size()) - 1))]; };
        std::vector<Plan> plans;
        auto add = [&](Fault fault, Kind kind, int arg) {
            Plan p;
            p.kind = kind;
            p.fault = fault;
            p.arg = arg;
            plans.push_back(p);
        };
        Kind kind = anyRead();
        add(Fault::Dead, kind, pick(500, 2500));
        kind = anyRead();
        add(Fault::Noise, kind, pick(3, 4));
        add(Fault::Twice, (f.jobs & kReadList) ? Kind::ReadList : anyRead(), 0);
        kind = anyRead();
        const int spoilt = pick(0, 12);
        if (!f.unchecked) add(Fault::Spoil, kind, spoilt);
        if (f.otherSequence) {
            Plan other;
            other.kind = anyRead();
            other.otherSequence = pick(0, std::max(0, f.items - 2));
            plans.push_back(other);
        }
        for (Plan& plan : plans) {
            plan.seed = s.seed;
            const Fault fault = plan.fault;
            RunPlan(plan, [&](Plan& p, const std::vector<size_t>& sends, int) {
                // The device's records: its longest answers (half the
                // longest and more), not its acknowledgements.
                const size_t longest = *std::max_element(sends.begin(), sends.end());
                std::vector<size_t> records;
                for (size_t i = 0; i < sends.size(); ++i)
                    if (2 * sends[i] >= longest) records.push_back(i);
                const int last = static_cast<int>(records.size()) - 1;
                // The noise before the first record, the dead line once
                // records have begun, the other faults on any record.
                p.onRecord = true;
                if (fault == Fault::Noise) p.at = records.front();
                else if (fault == Fault::Dead) p.at = records[static_cast<size_t>(pick(std::min(1, last), last))];
                else p.at = records[static_cast<size_t>(pick(0, last))];
            }, true);
            if (HasFatalFailure()) return;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Serial, LineFaults, ::testing::ValuesIn(SerialFamilies()),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// Next over loopback TCP: a register busy for longer than its answer time
// (after the PC's ENQ or its hand-over EOT it reads nothing from its socket,
// takes no new connection and sends nothing, then answers late on the
// connection open then, a new one if the PC has reconnected), then free
// again: the job after it works, with the register's true records. (The row
// gives the register's type and goods; the line is a connection of its own.)
class LineFaultsTcp : public LineFaults {};

TEST_P(LineFaultsTcp, TheJobAfterABusyRegister) {
    const Family& f = GetParam();
    ForEachRun([&](Seeded& s) {
        const Pick& pick = s.pick;
        Plan plan;
        plan.seed = s.seed;
        plan.kind = pick(0, 1) == 0 ? Kind::ReadAll : Kind::ReadList;
        plan.fault = Fault::Late;
        plan.arg = pick(9500, 14000);
        const bool afterEot = pick(0, 1) == 1;
        const std::string busy = std::string(afterEot ? "busy after EOT, " : "busy after ENQ, ") + plan.Describe();
        SCOPED_TRACE(std::string(f.name) + " over TCP " + busy);

        TangoTcpEmulator reg(NextLoopbackAddress());
        ASSERT_TRUE(reg.Start()) << reg.AddressText();
        EcrDeviceRecord dev = DeviceRecord(f.type, static_cast<int>(reg.Address()), f.baud, kNetwork);
        std::vector<EcrItemRecord> held = MakeGoods(f);
        ASSERT_EQ(RunKind(Kind::Program, dev, held), 0) << "programming the goods: " << Utf8(EcrErrMsg());

        reg.BusyAfter(afterEot ? TangoDevice::EOT : TangoDevice::ENQ, plan.arg);
        const int error = RunKind(plan.kind, dev, held);
        std::printf("  %-10s %-80s -> %d\n", "NextTcp", busy.c_str(), error);
        CheckRead(plan, error, held, Host().Items());

        // The next job, at once (the register may still be busy for a while).
        const auto t0 = std::chrono::steady_clock::now();
        const int cleanError = RunKind(Kind::ReadAll, dev, held);
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(cleanError, 0) << busy << ": the job after the busy register failed after " << took.count()
                                 << " s: " << Utf8(EcrErrMsg());
        Plan clean = plan;
        clean.fault = Fault::None;
        CheckRead(clean, cleanError, held, Host().Items());
    });
}

// The Next register is the one the table's families have over TCP.
INSTANTIATE_TEST_SUITE_P(Next, LineFaultsTcp, ::testing::ValuesIn([] {
                             std::vector<Family> rows;
                             for (const Family& f : SerialFamilies())
                                 if (std::string(f.name) == "NextSerial") rows.push_back(f);
                             return rows;
                         }()),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::test
