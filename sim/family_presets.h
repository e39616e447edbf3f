// Emulators of the serial families set up as ecr-sim sets them up (a
// department, units, VAT rates where the family needs them), for the paced
// families table (tests/drivers/common/paced_families_test.cpp) and the
// paced families benchmark (bench/paced_families_bench.cpp).
#pragma once

#include <memory>
#include <string>

#include "drivers/sharp/sharp_traits.h"
#include "sim/adax/adax_emulator.h"
#include "sim/cas_lp/cas_lp_emulator.h"
#include "sim/cr280/cr280_emulator.h"
#include "sim/dibal/dibal_emulator.h"
#include "sim/dsa/dsa_emulator.h"
#include "sim/dsp800/dsp800_emulator.h"
#include "sim/elcom50/elcom50_emulator.h"
#include "sim/elemis/elemis_emulator.h"
#include "sim/elzab/elzab_emulator.h"
#include "sim/medesa/medesa_emulator.h"
#include "sim/ncr/ncr_emulator.h"
#include "sim/posnet/perfekt_emulator.h"
#include "sim/posnet/posnet_ecr_emulator.h"
#include "sim/sharp/sharp227_emulator.h"
#include "sim/sharp/sharp_emulator.h"
#include "sim/tango/tango_emulator.h"

namespace orv::test {

// Department 1, four VAT rates and a capacity reply are set on the Elzab subclass before it is
// returned. The unique_ptr converts to the base pointer on return, so callers can drive every
// family through EmulatorBase alone.
inline std::unique_ptr<EmulatorBase> MakeElzab(int port) {
    auto reg = std::make_unique<ElzabEmulator>(port, 28);
    reg->SetDept(1, "OGOLNY");
    reg->SetVatRates({23, 8, 5, 0});
    reg->SetCapacityReply(16);
    return reg;
}

// Tango setup goes through the emulator's device object: a tax table of seven entries, the status
// text, one department record and unit 1.
inline std::unique_ptr<EmulatorBase> MakeTango(int port) {
    auto reg = std::make_unique<TangoEmulator>(port);
    TangoDevice& d = reg->Device();
    d.SetTaxTable({"2300", "0800", "0500", "0000", "9999", "FFFF", "FFFF"});
    d.SetStatusText("SIM0000001");
    // The department record is one concatenated string: a prefix with the name, 12 spaces of
    // padding, then a fixed tail of digits and a letter.
    d.PutDept("H101OGOLNY" + std::string(12, ' ') + "0000000000A000000");
    d.PutUnit(1, "szt");
    return reg;
}

// Families that need no setup are created bare, with only the port and any fixed constructor
// arguments.
inline std::unique_ptr<EmulatorBase> MakePerfekt(int port) { return std::make_unique<PerfektEmulator>(port, 1); }

inline std::unique_ptr<EmulatorBase> MakePosnetEcr(int port) { return std::make_unique<PosnetEcrEmulator>(port); }

inline std::unique_ptr<EmulatorBase> MakeSharp(int port) { return std::make_unique<SharpEmulator>(port, kSharp457Traits, 1); }

inline std::unique_ptr<EmulatorBase> MakeSharp227(int port) { return std::make_unique<Sharp227Emulator>(port); }

// The name passes through DeviceText first and is padded to 16 bytes afterwards. The padding
// therefore counts the converted bytes, not the source text.
inline std::unique_ptr<EmulatorBase> MakeDsa(int port) {
    auto reg = std::make_unique<DsaEmulator>(port, DsaModel::Dsa100M1);
    DsaEmuDept dept;
    dept.name = DsaEmulator::DeviceText("OGOLNY");
    dept.name.resize(16, ' ');
    dept.tax = 1;
    dept.limit = 999999999;
    reg->SetDept(1, dept);
    return reg;
}

inline std::unique_ptr<EmulatorBase> MakeDsp800(int port) { return std::make_unique<Dsp800Emulator>(port); }

// The Adax register sends its ready frame after this long without traffic;
// every job begins by waiting for that frame.
constexpr int kAdaxReadyAfterMs = 500;

// With the idle period set to kAdaxReadyAfterMs, the ready frame every job waits for comes after
// 500 ms without traffic.
inline std::unique_ptr<EmulatorBase> MakeAdax(int port) {
    auto reg = std::make_unique<AdaxEmulator>(port);
    reg->SetIdlePeriod(kAdaxReadyAfterMs);
    return reg;
}

// One factory serves every Cr280 mode. Only the VAT flag string differs: "0100" in Hida mode and
// "1000" in any other mode. The literal pads the name to 12 characters.
inline std::unique_ptr<EmulatorBase> MakeRecordRegister(int port, Cr280Emulator::Mode mode) {
    const bool hida = mode == Cr280Emulator::Mode::Hida;
    auto reg = std::make_unique<Cr280Emulator>(port, mode);
    Cr280EmuDept dept;
    dept.name = "OGOLNY      ";
    dept.vatFlag = hida ? "0100" : "1000";
    reg->SetDept(1, dept);
    return reg;
}

inline std::unique_ptr<EmulatorBase> MakeNcr(int port) { return std::make_unique<NcrEmulator>(port); }

inline std::unique_ptr<EmulatorBase> MakeElemis(int port) { return std::make_unique<ElemisEmulator>(port); }

// Tax groups 1 and 2 get rates 23.00 and 8.00, next to department 1 and unit 1.
inline std::unique_ptr<EmulatorBase> MakeElcom50(int port) {
    auto reg = std::make_unique<Elcom50Emulator>(port, 24);
    reg->SetDept(1, "OGOLNY");
    reg->SetUnit(1, "szt");
    reg->SetTaxGroup(1, "23.00", 1);
    reg->SetTaxGroup(2, "8.00", 1);
    return reg;
}

// The second constructor argument is the scale's address (1). The VAT rates stay at the
// constructor's defaults.
inline std::unique_ptr<EmulatorBase> MakeMedesa(int port) {
    auto scale = std::make_unique<MedesaEmulator>(port, 1);
    scale->SetDept(1, "OGOLNY");
    return scale;
}

}  // namespace orv::test
