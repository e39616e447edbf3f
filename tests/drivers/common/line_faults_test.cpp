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
//
// The runs are seeded: ORV_LINE_FAULT_SEED (default 20261213) and
// ORV_LINE_FAULT_RUNS (runs per family, default 1) set them; every failure
// names the seed, the job and the fault that made it. A longer hunt by hand:
//   ORV_LINE_FAULT_RUNS=200 build/dev/tests/test_drivers_common --gtest_filter='Serial/LineFaults.*'
#include <gtest/gtest.h>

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
#include "fakes/line_settings_spy.h"
#include "fakes/recording_host.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"

namespace orv::test {
namespace {

constexpr int kPort = 15;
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

struct Plan {
    Kind kind = Kind::ReadAll;
    Fault fault = Fault::None;
    int arg = 0;
    size_t at = 0;          // the Send the fault meets, counted from the job's start
    int breakMs = -1;       // a break that many ms into the job (-1: none)
    unsigned long seed = 0;

    std::string Describe() const {
        std::ostringstream o;
        o << "seed " << seed << ": " << KindName(kind) << ", " << FaultName(fault) << " (" << arg << ") at send "
          << at;
        if (breakMs >= 0) o << ", break at " << breakMs << " ms";
        return o.str();
    }
};

class LineFaults : public SerialFamilyTest {
protected:
    // Starts a job, optionally breaks it off `breakMs` into it, and waits
    // for its end; returns its error (INT32_MIN if it did not start).
    template <class Start>
    int Run(Start start, int breakMs = -1) {
        Host().Reset();
        if (start() != 1) return INT32_MIN;
        std::atomic<bool> done{false};
        std::thread breaker;
        if (breakMs >= 0)
            breaker = std::thread([&] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(breakMs);
                while (!done && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (!done) EcrBreakJob();
            });
        const bool ended = WaitEcrDone(120000, std::chrono::milliseconds(1), std::chrono::milliseconds(20));
        done = true;
        if (breaker.joinable()) breaker.join();
        if (!ended) {
            ADD_FAILURE() << "the job still runs after 120 s";
            EcrBreakJob();
            WaitEcrDone(30000);
        }
        return EcrError();
    }

    int RunKind(Kind kind, EcrDeviceRecord& dev, std::vector<EcrItemRecord>& items, int breakMs = -1) {
        const int n = static_cast<int>(items.size());
        switch (kind) {
            case Kind::Program:
                return Run([&] { return EcrPgmPLU(&dev, items.data(), n, &RecordingHost::OnItemProgram); }, breakMs);
            case Kind::ReadAll: return Run([&] { return EcrReadAllPLU(&dev, &RecordingHost::OnItemRead); }, breakMs);
            case Kind::ReadList:
                return Run([&] { return EcrReadPLU(&dev, items.data(), n, &RecordingHost::OnItemRead); }, breakMs);
            case Kind::Sales: return Run([&] { return EcrReadSale(&dev, &RecordingHost::OnSale); }, breakMs);
        }
        return INT32_MIN;
    }

    // The family's whole read of goods: read all, else by list.
    Kind ReadKind(const Family& f) const { return (f.jobs & kReadAll) ? Kind::ReadAll : Kind::ReadList; }

    // Checks a read's records against what the device holds.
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
};

TEST_P(LineFaults, OneFaultThenACleanJob) {
    const Family& f = GetParam();
    const unsigned long runs = EnvNumber("ORV_LINE_FAULT_RUNS", 1);
    const unsigned long base = EnvNumber("ORV_LINE_FAULT_SEED", 20261213);
    unsigned long familySalt = 0;
    for (const char* c = f.name; *c; ++c) familySalt = familySalt * 131 + static_cast<unsigned char>(*c);

    std::vector<Kind> kinds;
    if (f.jobs & kProgram) kinds.push_back(Kind::Program);
    if (f.jobs & kReadAll) kinds.push_back(Kind::ReadAll);
    if (f.jobs & kReadList) kinds.push_back(Kind::ReadList);
    if ((f.jobs & kSales) && f.sales) kinds.push_back(Kind::Sales);
    const Fault faults[] = {Fault::StrayByte, Fault::Nak,     Fault::Late,    Fault::Twice,
                            Fault::Short,     Fault::Garbage, Fault::Silence};

    for (unsigned long r = 0; r < runs; ++r) {
        Plan plan;
        plan.seed = base + familySalt + r;
        std::mt19937 rnd(static_cast<std::mt19937::result_type>(plan.seed));
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd); };
        plan.kind = kinds[static_cast<size_t>(pick(0, static_cast<int>(kinds.size()) - 1))];
        plan.fault = faults[pick(0, 6)];
        switch (plan.fault) {
            case Fault::StrayByte: plan.arg = pick(0, 255); break;
            case Fault::Late: plan.arg = pick(100, 3000); break;
            case Fault::Short: plan.arg = pick(0, 12); break;
            case Fault::Garbage: plan.arg = pick(1, 8); break;
            default: break;
        }
        SCOPED_TRACE(std::string(f.name) + " " + plan.Describe());

        // A device of its own for each run, holding the row's goods.
        StartDevice(kPort);
        EcrDeviceRecord dev = DeviceRecord(f.type, kPort, f.baud);
        std::vector<EcrItemRecord> held = MakeGoods(f);
        if (f.prepare) f.prepare(dev, held);
        if (f.preload) f.preload(*m_emu, held);
        if (f.jobs & kProgram) {
            ASSERT_EQ(RunKind(Kind::Program, dev, held), 0) << "programming the goods";
        }
        if (plan.kind == Kind::Sales) f.sales(*m_emu, held);
        std::map<std::string, int> cleanSales;   // the lines a clean sales read hands, counted

        // The job once without a fault: how many sends it takes, how long.
        std::vector<EcrItemRecord> fresh = MakeGoods(f, f.items + 1);   // new goods for a write
        if (f.prepare) f.prepare(dev, fresh);
        std::vector<EcrItemRecord>& items = plan.kind == Kind::Program ? fresh : held;
        if (plan.kind != Kind::Program) {
            const size_t before = m_emu->SendCount();
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_EQ(RunKind(plan.kind, dev, items), 0) << "the job without a fault";
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            const size_t sends = m_emu->SendCount() - before;
            ASSERT_GT(sends, 0u);
            for (const HostSale& line : Host().Sales()) ++cleanSales[SaleKey(line)];
            plan.at = static_cast<size_t>(pick(0, static_cast<int>(sends) - 1));
            if (pick(0, 3) == 0) plan.breakMs = pick(0, static_cast<int>(ms.count()));
        } else {
            // A write of new goods: its sends are about those of the first write.
            plan.at = static_cast<size_t>(pick(0, 3 * f.items));
            if (pick(0, 3) == 0) plan.breakMs = pick(0, 200 * f.items);
        }

        // The job with the fault.
        m_emu->ArmLineFault(plan.at, plan.fault, plan.arg);
        const int error = RunKind(plan.kind, dev, items, plan.breakMs);
        std::printf("  %-10s %-60s -> %d\n", f.name, plan.Describe().c_str(), error);
        const std::vector<HostEvent> events = Host().Events();
        const std::vector<HostConfirm> confirms = Host().Confirmations();
        const std::vector<EcrItemRecord> got = Host().Items();
        const std::vector<HostSale> sales = Host().Sales();
        if (plan.breakMs < 0 && plan.fault == Fault::None) {
            EXPECT_EQ(error, 0);
        }
        // The fault may not have met the job (it ended first): nothing left armed
        // may hit the clean job.
        m_emu->ArmLineFault(0, Fault::None);

        if (plan.kind == Kind::ReadAll || plan.kind == Kind::ReadList) {
            CheckRead(plan, error, held, got);
        } else if (plan.kind == Kind::Sales) {
            // Each line as often as a clean read hands it, never more; all of
            // them when the read ended with 0.
            std::map<std::string, int> faulted;
            for (const HostSale& line : sales) ++faulted[SaleKey(line)];
            for (const auto& [key, n] : faulted)
                EXPECT_LE(n, cleanSales[key]) << plan.Describe() << ": sale line " << key << " handed " << n << " times";
            if (error == 0) {
                EXPECT_EQ(faulted, cleanSales) << plan.Describe() << ": the read ended with 0 without every line";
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
            Plan clean = plan;
            clean.fault = Fault::None;
            clean.breakMs = -1;
            CheckRead(clean, cleanError, held, after);
            continue;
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
        if (cleanError != 0 && read == Kind::ReadAll) continue;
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
}

INSTANTIATE_TEST_SUITE_P(Serial, LineFaults, ::testing::ValuesIn(SerialFamilies()),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::test
