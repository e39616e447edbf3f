// Every serial family at the real pace of its line (issue 49, point 5): per
// family, programs N goods (reads N by list where the family only reads)
// through the exports against its emulator paced to the family's default
// line, and sets the job's wall time against the time its bytes need on the
// wire plus the pauses its Parts mandate on that path.
//
//   paced_families_bench [--items 50] [--only NAME]
//
// Columns: family, device type, baud and bits a byte, bytes each way (in:
// to the device) of the N-item job, its wire time (bytes x bits / baud),
// the pauses its Parts mandate on that path, the wall time of a job of one
// item (the job's fixed part: opening, the wait for a quiet line,
// closing), the N-item job's wall time, wall / (wire + pauses), and the
// steady ratio: the N - 1 further items' wall time over their wire time
// and pauses. The emulators run in this process (the figure is the line's
// pace, not the library's CPU).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "orvanta/ecr.h"
#include "sim/family_presets.h"

namespace {

using orv::test::EmulatorBase;

enum class Path { Program, ReadList };

struct Family {
    const char* name;
    int type;
    int baud;
    int bits;                 // a byte on the line: 10 for 8N1/7E1/7O1, 11 for 8E1/8O1
    Path path;
    std::function<std::unique_ptr<EmulatorBase>(int port)> make;
    // The pauses the family's Parts mandate on the path: once a job and
    // once an item (seconds), and which Part says so.
    double jobPause = 0;
    double itemPause = 0;
    const char* pauseNote = "";
    uint32_t word7 = 0;       // machine number or address
    int maxItems = 0;         // 0: any count
};

std::vector<Family> Families() {
    using orv::test::Cr280Emulator;
    return {
        {"Elzab", 94, 9600, 11, Path::Program, orv::test::MakeElzab},
        {"Tango", 12, 9600, 10, Path::Program, orv::test::MakeTango},
        {"Next (serial)", 86, 9600, 10, Path::Program, orv::test::MakeTango},
        {"Perfekt", 38, 9600, 10, Path::Program, orv::test::MakePerfekt},
        {"Posnet ECR", 21, 9600, 10, Path::ReadList, orv::test::MakePosnetEcr},
        {"Sharp 457", 33, 9600, 10, Path::Program, orv::test::MakeSharp, 0, 0, "", 1},
        {"Sharp 227", 74, 9600, 11, Path::Program, orv::test::MakeSharp227},
        {"DSA 100", 37, 9600, 10, Path::Program, orv::test::MakeDsa},
        {"DSP 800", 101, 9600, 10, Path::Program, orv::test::MakeDsp800},
        {"Adax", 19, 9600, 10, Path::Program, orv::test::MakeAdax},
        {"CR-280", 11, 9600, 11, Path::Program,
         [](int port) { return orv::test::MakeRecordRegister(port, Cr280Emulator::Mode::Cr280); }},
        {"Hida", 23, 9600, 10, Path::Program,
         [](int port) { return orv::test::MakeRecordRegister(port, Cr280Emulator::Mode::Hida); }},
        {"NCR", 8, 9600, 10, Path::Program, orv::test::MakeNcr},
        {"Elemis", 75, 9600, 10, Path::Program, orv::test::MakeElemis},
        {"Elcom 50", 16, 9600, 10, Path::Program, orv::test::MakeElcom50},
        {"CAS LP-1", 105, 9600, 10, Path::Program, [](int port) { return std::make_unique<orv::test::CasLpEmulator>(port, 1); }},
        {"CAS LP-16", 110, 9600, 10, Path::Program, [](int port) { return std::make_unique<orv::test::CasLpEmulator>(port, 16); }},
        {"Medesa", 100, 9600, 10, Path::Program, orv::test::MakeMedesa, 0, 0, "", 1},
        {"Dibal 103", 103, 9600, 10, Path::Program, [](int port) { return std::make_unique<orv::test::DibalEmulator>(port, false, 1); }},
        {"Dibal 104", 104, 9600, 11, Path::Program, [](int port) { return std::make_unique<orv::test::DibalEmulator>(port, true, 1); },
         0, 0, "", 1},
    };
}

void ECR_CALL OnConfirm(const EcrItemRecord*, int, const char*) {}
void ECR_CALL OnRead(const EcrItemRecord*) {}

// The Posnet ECR family only reads: its register holds the goods.
void PreloadPosnetEcr(EmulatorBase& emu, const std::vector<EcrItemRecord>& items) {
    auto& reg = static_cast<orv::test::PosnetEcrEmulator&>(emu);
    for (const EcrItemRecord& it : items) {
        orv::test::PosnetEcrEmuRecord r;
        r.name = it.name;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", it.price);
        r.price = text;
        reg.SetRecord(it.number, r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int n = 50;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--items" && i + 1 < argc) n = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: paced_families_bench [--items 50] [--only NAME]\n");
            return 2;
        }
    }
    if (n < 1 || n > 500) {
        std::fprintf(stderr, "paced_families_bench: --items must be 1..500\n");
        return 2;
    }
    constexpr int kPort = 15;
    EcrCreate(nullptr);
    std::printf("Serial families at their lines' pace: %d goods each, emulator paced byte by byte\n", n);
    std::printf("machine: %s\n\n", bench::Machine().c_str());
    std::printf("%-13s %4s %6s %4s %9s %9s %8s %8s %8s %8s %6s %6s\n", "family", "type", "baud", "bits", "bytes in",
                "bytes out", "wire s", "pauses s", "1 item s", "wall s", "ratio", "steady");
    int failures = 0;
    for (const Family& f : Families()) {
        if (!only.empty() && only != f.name) continue;
        std::vector<EcrItemRecord> items = bench::MakeItems(n);
        for (EcrItemRecord& it : items) it.word152 = 10;   // Medesa: sell within 10 days
        std::unique_ptr<EmulatorBase> emu = f.make(kPort);
        if (f.path == Path::ReadList) PreloadPosnetEcr(*emu, items);
        emu->SetLineSpeed(f.baud, f.bits);
        emu->Start();
        setenv(("ECR_COM" + std::to_string(kPort)).c_str(), emu->pty().slavePath().c_str(), 1);
        EcrDeviceRecord dev;
        std::memset(&dev, 0, sizeof dev);
        dev.type = static_cast<uint32_t>(f.type);
        dev.port = kPort;
        dev.baud = static_cast<uint32_t>(f.baud);
        dev.word7 = f.word7;

        // A job of one item first: its wall time is the job's fixed part
        // (opening, the wait for a quiet line, closing), shown apart; the
        // steady ratio is that of the N - 1 items more the N-item job holds.
        auto job = [&](int count) {
            return bench::Measure([&] {
                return f.path == Path::Program ? EcrPgmPLU(&dev, items.data(), count, OnConfirm)
                                               : EcrReadPLU(&dev, items.data(), count, OnRead);
            });
        };
        const size_t in0 = emu->ReceivedCount(), out0 = emu->Sent().size();
        bench::Result first = job(1);
        const size_t in1 = emu->ReceivedCount(), out1 = emu->Sent().size();
        bench::Result r = job(n);
        const size_t inN = emu->ReceivedCount() - in1, outN = emu->Sent().size() - out1;
        emu->Stop();
        const double byteTime = static_cast<double>(f.bits) / f.baud;
        const double wire = static_cast<double>(inN + outN) * byteTime;
        const double wire1 = static_cast<double>(in1 - in0 + out1 - out0) * byteTime;
        const double pauses = f.jobPause + f.itemPause * n;
        const double steady = (r.wall - first.wall) / (wire - wire1 + f.itemPause * (n - 1));
        std::printf("%-13s %4d %6d %4d %9zu %9zu %8.3f %8.3f %8.3f %8.3f %6.3f %6.3f%s\n", f.name, f.type, f.baud,
                    f.bits, inN, outN, wire, pauses, first.wall, r.wall, r.wall / (wire + pauses), steady,
                    r.error || first.error ? "  FAILED" : "");
        if (r.error || first.error) {
            std::printf("  error %d (first job %d): %s\n", r.error, first.error, EcrErrMsg());
            ++failures;
        }
        if (*f.pauseNote) std::printf("  pauses: %s\n", f.pauseNote);
    }
    return failures ? 1 : 0;
}
