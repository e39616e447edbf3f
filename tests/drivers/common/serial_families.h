// The serial families the end-to-end tests run one table over: each
// family's device type, its line, the jobs it serves, how its emulator is
// set up (sim/family_presets.h) and how an item read back compares with the
// one written. The paced-line table and the random line-fault test share it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/line_settings_spy.h"
#include "orvanta/ecr.h"
#include "sim/emulator_base.h"

namespace orv::test {

enum Job : unsigned {
    kProgram = 1,      // EcrPgmPLU of the row's goods
    kReadAll = 2,      // EcrReadAllPLU: every written item comes back
    kReadList = 4,     // EcrReadPLU of the written goods
    kVat = 8,          // EcrReadVAT
    kStatus = 16,      // EcrReadStatus
    kSales = 32,       // EcrReadSale
    kAll = 63,
};

struct Family {
    const char* name = "";
    int type = 0;
    // The family's own line (one stop bit each): the library must open
    // the port so, and the emulator is paced to it.
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N';
    unsigned jobs = 0;
    int items = 4;         // goods programmed
    int codeDigits = 13;   // the goods' codes
    std::function<std::unique_ptr<EmulatorBase>(int port)> make = nullptr;
    // How an item read back is compared with the one written; the default
    // compares the trimmed name, the price and the code's digits.
    std::function<void(const EcrItemRecord& want, const EcrItemRecord& got)> same = nullptr;
    // Fills what the family's device record and goods need beyond the
    // common fields (a machine number, an address, a sell-by time).
    std::function<void(EcrDeviceRecord& dev, std::vector<EcrItemRecord>& goods)> prepare = nullptr;
    // Loads the device with the goods (families that only read).
    std::function<size_t(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods)> preload = nullptr;
    // Gives the device sales of the goods before the sales read; returns
    // the sale lines it then reports.
    std::function<size_t(EmulatorBase& emu, const std::vector<EcrItemRecord>& goods)> sales = nullptr;
    // After a break the library may still owe the device the rest of an
    // exchange it began (a record the device waits for) or the close of its
    // link: at most so many bytes, sent at once. 0: nothing.
    int owes = 0;
    // A break the link holds until a transfer it began is closed: the job
    // ends within so many ms of the break (0: within the usual 50 ms).
    int heldBreakMs = 0;
    // Families whose frames carry a sequence number: the device answers the
    // `step`-th step of its record walk from now with the right checksum but
    // another sequence number; a step below 0 takes back one not yet met.
    std::function<void(EmulatorBase& emu, int step)> otherSequence = nullptr;
    // The link passes a reply sent twice over and asks again for a spoilt
    // one (or one with another sequence number): a read with one such
    // reply still ends with 0 and every record.
    bool readsRecover = false;
    // The device's replies carry no check (no checksum, no check byte): a
    // spoilt byte passes as data, which no link can tell.
    bool unchecked = false;
};

// Bits a byte takes on the family's line (start, data, parity, one stop).
inline int LineBits(const Family& f) { return 1 + f.dataBits + (f.parity == 'N' ? 0 : 1) + 1; }

// Trimmed of blanks on both sides.
std::string Trim(const char* s);
// Trimmed, without leading zeros (one digit is kept).
std::string Digits(const char* s);
// The default comparison: the trimmed name, the price and the code's digits.
void SameItem(const EcrItemRecord& want, const EcrItemRecord& got);
// Goods `first`..`first`+items-1: "TOWAR <i>", a code of the family's
// length, tax group 1, department 1 (the record keeps copies of the texts).
std::vector<EcrItemRecord> MakeGoods(const Family& f, int first = 1);
// Every serial family, one row each.
const std::vector<Family>& SerialFamilies();
// gtest names a row by its family.
void PrintTo(const Family& f, std::ostream* os);

// A test over the table's rows: the library at its real clock (a paced
// line needs its real time-outs), a clean recorder, and the row's device.
class SerialFamilyTest : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new device for the row on `port` (the one before it stopped), paced
    // to the row's line unless `paced` is false, and started. The spy
    // records the line settings the library asks for and carries 7-bit
    // lines as 8N1 on the pseudo-terminal.
    void StartDevice(int port, bool paced = true);

    std::unique_ptr<LineSettingsSpy> m_spy;
    std::unique_ptr<EmulatorBase> m_emu;
};

}  // namespace orv::test
