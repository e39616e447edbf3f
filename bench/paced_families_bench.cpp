// Every serial family at the real pace of its line: per
// family, programs N goods (reads N, all it holds, where the family only reads)
// through the exports against its emulator paced to the family's default
// line, and sets the job's wall time against the time its bytes need on the
// wire plus the pauses its protocol mandates on that path.
//
//   paced_families_bench [--items 50] [--repeat 3] [--only NAME] [--fast] [--gaps] [--reads]
//
// Each family runs in a process of its own (a new library, as a host
// starts it): a first job of one item, which waits for a quiet line as
// every first job on a port does (shown apart), then R measured jobs of N
// goods each (other goods each time) on the settled line; the best and the
// worst of them (by their ratio) are shown, since a busy machine wakes the
// library and the emulator late now and then, and every late wake-up
// lengthens a job on a paced line. Columns: family, device type, baud and
// bits a byte, bytes each way (in: to the device) of the best job, its wire
// time (bytes x bits / baud), the pauses its protocol mandates on that path,
// the first job's wall time, the best and the worst job's wall time, and
// their ratios wall / (wire + pauses). The emulator runs in the family's process (the
// figure is the line's pace, not the library's CPU).
//
// --fast runs the emulators unpaced (what the library and the emulator
// cost by themselves); --gaps counts the silences the device heard in the
// measured jobs, by length (where a job's time beyond the wire goes).
// --reads then times, on the same line, the reads a shop runs daily: the
// sales (EcrReadSale: of a register with no sales, and, where the family's
// emulator is given sales here, once more after each programmed item was
// sold), the VAT rates (EcrReadVAT) and the status (EcrReadStatus), each R
// times (best and worst). A read the family does without the device (no
// byte on the line, or 25 at once) shows "-"; a read that fails shows its
// code (and makes the exit status 1) without marking the family's write.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "orvanta/ecr.h"
#include "sim/family_presets.h"

namespace {

using orv::test::EmulatorBase;

enum class Path { Program, ReadAll };

struct Family {
    const char* name;
    int type;
    int baud;
    int bits;                 // a byte on the line: 10 for 8N1/7E1/7O1, 11 for 8E1/8O1
    Path path;
    std::function<std::unique_ptr<EmulatorBase>(int port)> make;
    // The pauses the family's protocol mandates on the path for n items
    // (seconds), and what the protocol asks for.
    std::function<double(int n)> pauses = nullptr;
    const char* pauseNote = "";
    uint32_t word7 = 0;       // machine number or address
    int maxItems = 0;         // 0: any count
    // --reads: gives the emulator a sale of each of goods 1..n (nullptr: the
    // sales read is timed only on a register without sales).
    std::function<void(EmulatorBase&, int n)> addSales = nullptr;
};

// The Elzab model 13 (type 27): 10,239 goods numbers, the sales read's walk
// asks each of them for its counter.
std::unique_ptr<EmulatorBase> MakeElzab13(int port) {
    auto reg = std::make_unique<orv::test::ElzabEmulator>(port, 13);
    reg->SetDept(1, "OGOLNY");
    reg->SetVatRates({23, 8, 5, 0});
    return reg;
}

void AddElzabSales(EmulatorBase& emu, int n) {
    auto& reg = static_cast<orv::test::ElzabEmulator&>(emu);
    for (int k = 1; k <= n; ++k) reg.SetCounter(static_cast<uint16_t>(k), {k, 0, 100 * k});
}

// Goods 1..n sold, each in both goods sales reports (the codes MakeItems gives).
void AddTangoSales(EmulatorBase& emu, int n) {
    std::vector<orv::test::TangoDevice::Sale> sales;
    for (int k = 1; k <= n; ++k) {
        char code[32];
        std::snprintf(code, sizeof code, "590%010d", k);
        sales.push_back({code, static_cast<uint32_t>(k), "Towar " + std::to_string(k), 1000u * static_cast<uint64_t>(k),
                         100u * static_cast<uint64_t>(k), 0, ""});
    }
    static_cast<orv::test::TangoEmulator&>(emu).Device().SetSales(sales);
}

// Goods 1..n sold, in the sales kept by number (the 457's 6-digit keys).
void AddSharpSales(EmulatorBase& emu, int n) {
    std::vector<orv::test::SharpEmuSale> sales;
    for (int k = 1; k <= n; ++k) {
        char key[16];
        std::snprintf(key, sizeof key, "%06d", k);
        sales.push_back({key, 1000u * static_cast<uint64_t>(k), 100u * static_cast<uint64_t>(k)});
    }
    static_cast<orv::test::SharpEmulator&>(emu).SetSales(kSharpPluFile, 3, sales);
}

std::vector<Family> Families() {
    using orv::test::Cr280Emulator;
    return {
        {"Elzab", 94, 9600, 11, Path::Program, orv::test::MakeElzab, nullptr, "", 0, 0, AddElzabSales},
        {"Elzab 27", 27, 9600, 11, Path::Program, MakeElzab13, nullptr, "", 0, 0, AddElzabSales},
        {"Tango", 12, 9600, 10, Path::Program, orv::test::MakeTango, nullptr, "", 0, 0, AddTangoSales},
        {"Next (serial)", 86, 9600, 10, Path::Program, orv::test::MakeTango, nullptr, "", 0, 0, AddTangoSales},
        {"Perfekt", 38, 9600, 10, Path::Program, orv::test::MakePerfekt},
        {"Posnet ECR", 21, 9600, 10, Path::ReadAll, orv::test::MakePosnetEcr},
        {"Sharp 457", 33, 9600, 10, Path::Program, orv::test::MakeSharp,
         [](int n) { return ((n + 19) / 20) * (0.3 + 0.6 + 0.6 + 2.0) + 0.3 * n; },
         "batches of 20 goods, each a write transfer with 0.3 s before each data block, "
         "0.6 s before and after its EOT, 0.3 s before the result record, and 2 s after the batch", 1, 0,
         AddSharpSales},
        {"Sharp 227", 74, 9600, 11, Path::Program, orv::test::MakeSharp227},
        {"DSA 100", 37, 9600, 10, Path::Program, orv::test::MakeDsa, [](int) { return 3.0; },
         "model 1 sends the closing command after a 3.0 s pause"},
        {"DSP 800", 101, 9600, 10, Path::Program, orv::test::MakeDsp800},
        {"Adax", 19, 9600, 10, Path::Program, orv::test::MakeAdax,
         [](int) { return orv::test::kAdaxReadyAfterMs / 1000.0; },
         "each job begins by waiting for the register's ready frame, which it sends after 0.5 s without traffic"},
        {"CR-280", 11, 9600, 11, Path::Program,
         [](int port) { return orv::test::MakeRecordRegister(port, Cr280Emulator::Mode::Cr280); }},
        {"Hida", 23, 9600, 10, Path::Program,
         [](int port) { return orv::test::MakeRecordRegister(port, Cr280Emulator::Mode::Hida); }},
        {"NCR", 8, 9600, 10, Path::Program, orv::test::MakeNcr, [](int n) { return 0.5 * n; },
         "after each item's DLE the status is polled every 0.5 s (the first poll finds nothing yet)"},
        {"Elemis", 75, 9600, 10, Path::Program, orv::test::MakeElemis},
        {"Elcom 50", 16, 9600, 10, Path::Program, orv::test::MakeElcom50},
        {"CAS LP-1", 105, 9600, 10, Path::Program, [](int port) { return std::make_unique<orv::test::CasLpEmulator>(port, 1); }},
        {"CAS LP-16", 110, 9600, 10, Path::Program, [](int port) { return std::make_unique<orv::test::CasLpEmulator>(port, 16); }},
        {"Medesa", 100, 9600, 10, Path::Program, orv::test::MakeMedesa, [](int n) { return 0.9 * n; },
         "an RTS pulse of 0.1 s before each of an item's 9 frames (blocks 0-8)", 1},
        {"Dibal 103", 103, 9600, 10, Path::Program, [](int port) { return std::make_unique<orv::test::DibalEmulator>(port, false, 1); }},
        {"Dibal 104", 104, 9600, 11, Path::Program, [](int port) { return std::make_unique<orv::test::DibalEmulator>(port, true, 1); },
         nullptr, "", 1},
    };
}

void ECR_CALL OnConfirm(const EcrItemRecord*, int, const char*) {}
void ECR_CALL OnRead(const EcrItemRecord*) {}
int g_sales = 0;
void ECR_CALL OnSale(const EcrItemRecord*, const EcrSaleRecord*) { ++g_sales; }
void ECR_CALL OnVat(const double*) {}
void ECR_CALL OnStatus(const EcrStatusRecord*, const double*) {}

// The Posnet ECR family only reads: its register holds the goods.
void PreloadPosnetEcr(EmulatorBase& emu, const std::vector<EcrItemRecord>& items) {
    auto& reg = static_cast<orv::test::PosnetEcrEmulator&>(emu);
    reg.ClearRecords();
    for (const EcrItemRecord& it : items) {
        orv::test::PosnetEcrEmuRecord r;
        r.name = it.name;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", it.price);
        r.price = text;
        reg.SetRecord(it.number, r);
    }
}

// How late a 1 ms sleep wakes on this machine now (mean and worst of 500):
// every exchange on a paced line waits for the device's bytes, and each
// wake-up that comes late lengthens the job by that much.
void TimerOvershoot(double& mean, double& worst) {
    mean = worst = 0;
    for (int i = 0; i < 500; ++i) {
        const double t0 = bench::Now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double over = bench::Now() - t0 - 0.001;
        mean += over / 500;
        if (over > worst) worst = over;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int n = 50;
    int repeat = 3;
    std::string only;
    bool fast = false;   // no pacing: what the library and the emulator cost by themselves
    bool gaps = false;   // the silences the device heard in the measured jobs, by length
    bool reads = false;  // the daily reads too: sales, VAT rates, status
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--items" && i + 1 < argc) n = std::atoi(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--fast") fast = true;
        else if (a == "--gaps") gaps = true;
        else if (a == "--reads") reads = true;
        else {
            std::fprintf(stderr, "usage: paced_families_bench [--items 50] [--repeat 3] [--only NAME] [--fast] [--gaps] "
                                 "[--reads]\n");
            return 2;
        }
    }
    if (n < 1 || repeat < 1 || n * repeat > 450) {
        std::fprintf(stderr, "paced_families_bench: --items and --repeat must be at least 1, their product at most 450\n");
        return 2;
    }
    constexpr int kPort = 15;
    std::printf("Serial families at their lines' pace: %d goods a job, best and worst of %d jobs, emulator paced byte "
                "by byte\n", n, repeat);
    double mean = 0, worst = 0;
    TimerOvershoot(mean, worst);
    std::printf("machine: %s; a 1 ms sleep wakes %.2f ms late on average, at worst %.1f ms\n\n",
                bench::Machine().c_str(), mean * 1e3, worst * 1e3);
    std::printf("%-13s %4s %6s %4s %9s %9s %8s %8s %9s %8s %8s %6s %6s\n", "family", "type", "baud", "bits",
                "bytes in", "bytes out", "wire s", "pauses s", "1st job s", "best s", "worst s", "ratio", "worst");
    std::fflush(stdout);
    int failures = 0;
    for (const Family& f : Families()) {
        if (!only.empty() && only != f.name) continue;
        // Each family in a process of its own: the library is new there, so
        // its first job waits for a quiet line as a host's first job does.
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
            continue;
        }
        EcrCreate(nullptr);
        // Goods 1..N for the first measured job, N + 1..2N for the second
        // and so on, and one more for the first job: no measured job finds
        // its goods there already.
        std::vector<EcrItemRecord> items = bench::MakeItems(n * repeat + 1);
        for (EcrItemRecord& it : items) it.word152 = 10;   // Medesa: sell within 10 days
        std::unique_ptr<EmulatorBase> emu = f.make(kPort);
        if (!fast) emu->SetLineSpeed(f.baud, f.bits);
        emu->Start();
        setenv(("ECR_COM" + std::to_string(kPort)).c_str(), emu->pty().slavePath().c_str(), 1);
        EcrDeviceRecord dev;
        std::memset(&dev, 0, sizeof dev);
        dev.type = static_cast<uint32_t>(f.type);
        dev.port = kPort;
        dev.baud = static_cast<uint32_t>(f.baud);
        dev.word7 = f.word7;
        auto job = [&](EcrItemRecord* from, int count) {
            return bench::Measure([&] {
                if (f.path == Path::Program) return EcrPgmPLU(&dev, from, count, OnConfirm);
                // A family that only reads: the register holds `count` goods.
                PreloadPosnetEcr(*emu, std::vector<EcrItemRecord>(from, from + count));
                return EcrReadAllPLU(&dev, OnRead);
            });
        };
        // The first job (one item) waits for a quiet line, as every first
        // job on a port does; its wall time is shown apart. The measured
        // jobs of N items follow on the settled line.
        bench::Result first = job(items.data() + n * repeat, 1);
        int errors = first.error ? 1 : 0;
        int lastError = first.error;
        // The best and the worst job by their ratio, each with its own bytes.
        struct Run {
            double wall = 0, wire = 0, ratio = 0;
            size_t in = 0, out = 0;
        } best, worstRun;
        const double pauses = f.pauses ? f.pauses(n) : 0.0;
        int gapCount[6] = {};
        int64_t gapMs[6] = {};
        for (int k = 0; k < repeat; ++k) {
            emu->ClearReceived();
            emu->ClearSent();
            bench::Result r = job(items.data() + n * k, n);
            if (r.error) {
                ++errors;
                lastError = r.error;
            }
            Run run;
            run.wall = r.wall;
            run.in = emu->ReceivedCount();
            run.out = emu->Sent().size();
            run.wire = static_cast<double>(run.in + run.out) * f.bits / f.baud;
            run.ratio = run.wall / (run.wire + pauses);
            if (k == 0 || run.ratio < best.ratio) best = run;
            if (k == 0 || run.ratio > worstRun.ratio) worstRun = run;
            // Silences between two bytes reaching the device, by length (ms).
            const auto rec = emu->Records();
            const int64_t edges[5] = {3, 10, 30, 100, 1000};
            for (size_t i = 1; i < rec.size(); ++i) {
                const int64_t g = rec[i].ms - rec[i - 1].ms;
                int e = 0;
                while (e < 5 && g >= edges[e]) ++e;
                ++gapCount[e];
                gapMs[e] += g;
            }
        }
        // The daily reads on the same line, each `repeat` times: "-" where
        // the family does it without the device.
        std::string readLine;
        int readErrors = 0;
        auto timeRead = [&](const char* what, const std::function<int()>& start) {
            double bestWall = 0, worstWall = 0;
            int sales = 0;
            for (int k = 0; k < repeat; ++k) {
                emu->ClearReceived();
                emu->ClearSent();
                g_sales = 0;
                bench::Result r = bench::Measure(start);
                const bool traffic = emu->ReceivedCount() + emu->Sent().size() > 0;
                if (!traffic || r.error == ECR_ERR_NOT_AVAILABLE) {
                    readLine += std::string(", ") + what + " -";
                    return;
                }
                if (r.error) {
                    ++readErrors;
                    readLine += std::string(", ") + what + " FAILED " + std::to_string(r.error);
                    return;
                }
                if (k == 0 || r.wall < bestWall) bestWall = r.wall;
                if (k == 0 || r.wall > worstWall) worstWall = r.wall;
                sales = g_sales;
            }
            char text[160];
            std::snprintf(text, sizeof text, ", %s %.3f s (worst %.3f s%s)", what, bestWall, worstWall,
                          sales ? (", " + std::to_string(sales) + " sale lines").c_str() : "");
            readLine += text;
        };
        if (reads) {
            timeRead("sales", [&] { return EcrReadSale(&dev, OnSale); });
            if (f.addSales) {
                f.addSales(*emu, n);
                const std::string sold = "sales, " + std::to_string(n) + " goods sold";
                timeRead(sold.c_str(), [&] { return EcrReadSale(&dev, OnSale); });
            }
            timeRead("VAT", [&] { return EcrReadVAT(&dev, OnVat); });
            timeRead("status", [&] { return EcrReadStatus(&dev, OnStatus); });
        }
        emu->Stop();
        std::printf("%-13s %4d %6d %4d %9zu %9zu %8.3f %8.3f %9.3f %8.3f %8.3f %6.3f %6.3f%s\n", f.name, f.type,
                    f.baud, f.bits, best.in, best.out, best.wire, pauses, first.wall, best.wall, worstRun.wall,
                    best.ratio, worstRun.ratio, errors ? "  FAILED" : "");
        if (errors) std::printf("  %d jobs failed, the last with %d: %s\n", errors, lastError, EcrErrMsg());
        if (*f.pauseNote) std::printf("  pauses: %s\n", f.pauseNote);
        if (reads) std::printf("  reads: %s\n", readLine.substr(2).c_str());
        if (gaps)
            std::printf("  silences the device heard (ms): <3 %d, 3-10 %d (%lld ms), 10-30 %d (%lld ms), 30-100 %d "
                        "(%lld ms), 100-1000 %d (%lld ms), 1000+ %d (%lld ms)\n",
                        gapCount[0], gapCount[1], static_cast<long long>(gapMs[1]), gapCount[2],
                        static_cast<long long>(gapMs[2]), gapCount[3], static_cast<long long>(gapMs[3]), gapCount[4],
                        static_cast<long long>(gapMs[4]), gapCount[5], static_cast<long long>(gapMs[5]));
        std::fflush(stdout);
        _exit(errors || readErrors ? 1 : 0);
    }
    return failures ? 1 : 0;
}
