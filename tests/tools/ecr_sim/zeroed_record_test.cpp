// ecr-sim at its defaults against a device record zeroed but for the type,
// port and baud, as a host that follows the README's example makes it: every
// simulated device takes goods (or, where the family only reads goods, hands
// them over) and answers a read, with no --register and no word 7. A device
// that answers only to a machine number or an address it was not given would
// leave the host with time-outs instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fakes/recording_host.h"
#include "fakes/simulator_process.h"
#include "orvanta/ecr.h"
#include "simulator_jobs.h"

namespace orv::test {
namespace {

int ProgramOne(const EcrDeviceRecord* d) {
    static EcrItemRecord item;
    item = HostItemRecord({.number = 1, .name = "Kawa", .code = "5901234123457", .price = 1.5, .vat = 1, .dept = 1, .unit = 1});
    return EcrPgmPLU(d, &item, 1, &RecordingHost::OnItemProgram);
}

using Job = std::function<int(const EcrDeviceRecord*)>;

struct Case {
    const char* device;
    int type;
    std::vector<Job> jobs;   // run in turn; each must end with 0
};

const std::vector<Case>& Devices() {
    static const std::vector<Case> cases = {
        {"elzab", 27, {ProgramOne, ReadVat}},
        {"elcom50", 16, {ProgramOne, ReadVat}},
        {"dsa", 15, {ProgramOne, ReadDepts}},
        {"perfekt", 38, {ProgramOne, ReadVat}},
        {"posnet-ecr", 21, {ReadGoods}},
        {"sharp", 33, {ProgramOne, ReadGoods}},
        {"sharp", 18, {ProgramOne, ReadGoods}},
        {"sharp", 97, {ProgramOne, ReadGoods}},
        {"sharp", 47, {ProgramOne, ReadGoods}},
        {"sharp", 25, {ProgramOne, ReadGoods}},
        {"sharp", 74, {ProgramOne}},
        {"ncr", 8, {ProgramOne, ReadGoods}},
        {"elemis", 75, {ProgramOne, ReadGoods}},
        {"adax", 19, {ProgramOne, ReadGoods}},
        {"dsp800", 101, {ProgramOne, ReadGoods}},
        {"cr280", 11, {ProgramOne, ReadDepts}},
        {"hida", 23, {ProgramOne, ReadDepts}},
        {"dibal", 103, {ProgramOne}},
        {"dibal", 104, {ProgramOne, ReadGoods}},
        {"tango", 12, {ProgramOne, ReadVat}},
        {"caslp", 105, {ProgramOne, ReadGoods}},
        {"medesa", 100, {ReadDepts}},   // takes goods only with a sell-by date
    };
    return cases;
}

class SimulatorDefaults : public ::testing::TestWithParam<size_t> {};

TEST_P(SimulatorDefaults, AZeroedDeviceRecordIsAnswered) {
    if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
    const Case& c = Devices()[GetParam()];
    Simulator sim;
    const std::string line = sim.Start({"--device", c.device, "--type", std::to_string(c.type), "--port", "14", "--fast"});
    ASSERT_EQ(line.rfind("ECR_COM14=", 0), 0u) << line;
    setenv("ECR_COM14", line.substr(10).c_str(), 1);
    ASSERT_EQ(EcrCreate(nullptr), 1);
    const EcrDeviceRecord dev = DeviceRecord(c.type, 14, 9600);   // every other field 0
    for (size_t j = 0; j < c.jobs.size(); ++j) {
        SCOPED_TRACE("job " + std::to_string(j + 1));
        Host().Reset();
        ASSERT_EQ(c.jobs[j](&dev), 1) << EcrError() << " " << EcrErrMsg();
        ASSERT_TRUE(WaitEcrDone(60000));
        EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
        for (const HostConfirm& h : Host().Confirmations()) EXPECT_EQ(h.code, 0) << h.text;
    }
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    unsetenv("ECR_COM14");
}

INSTANTIATE_TEST_SUITE_P(Devices, SimulatorDefaults, ::testing::Range<size_t>(0, Devices().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             const Case& c = Devices()[info.param];
                             std::string name = std::string(c.device) + "_" + std::to_string(c.type);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace orv::test
