// The serial families the end-to-end tests run one table over: each
// family's device type, line, the jobs it serves, how its emulator is set up
// (as ecr-sim sets it up) and how an item read back compares with the one
// written. Used by the paced-line table and the random line-fault test.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    int baud = 9600;
    int bits = 10;         // bits a byte on the line: 10 for 8N1/7E1/7O1, 11 for 8E1/8O1
    unsigned jobs = 0;
    int items = 4;         // goods programmed
    int codeDigits = 13;   // the goods' codes
    bool spy = false;      // 7 data bits: the pseudo-terminal carries 8N1 (LineSettingsSpy)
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
};

// Trimmed of blanks on both sides.
std::string Trim(const char* s);
// Trimmed, without leading zeros (one digit is kept).
std::string Digits(const char* s);
// The default comparison: trimmed name, price and the code's digits.
void SameItem(const EcrItemRecord& want, const EcrItemRecord& got);
// The row's goods: `items` numbers from `first`, names "TOWAR n", codes of
// codeDigits digits, prices 1.25 + n.
std::vector<EcrItemRecord> MakeGoods(const Family& f, int first = 1);
// Every serial family, one row each.
const std::vector<Family>& SerialFamilies();

}  // namespace orv::test
