// ecr-sim --sales: the simulated register holds the sales of a file, so a
// host's sales import can be tried without hardware. For every simulated
// family that serves a sales read, through the exports: EcrReadSale hands
// over the figures of the file, EcrClearSale clears them, and a read after
// the clearing finds nothing sold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/recording_host.h"
#include "fakes/simulator_process.h"
#include "orvanta/ecr.h"

namespace orv::test {
namespace {

struct Case {
    const char* device;
    int type;
    std::vector<std::string> extra = {};
    int word7 = 0;     // the Sharp machine number
    bool tcp = false;  // the Next register on 127.0.0.1:5001
    bool clears = true;  // false: the family clears no sales (the job fails with 25)
};

const std::vector<Case>& Families() {
    static const std::vector<Case> cases = {
        {"elzab", 27},
        {"elcom50", 16},
        {"dsa", 15},
        {"perfekt", 38},
        {"posnet-ecr", 21, {}, 0, false, false},
        {"sharp", 33, {"--register", "1"}, 1},
        {"sharp", 97, {"--register", "1"}, 1},
        {"sharp", 49, {"--register", "1"}, 1},
        {"sharp", 47, {"--register", "1"}, 1},
        {"sharp", 25, {"--register", "1"}, 1},
        {"sharp", 18, {"--register", "1"}, 1},
        {"sharp", 74},
        {"ncr", 8, {}, 0, false, false},
        {"elemis", 75},
        {"adax", 19},
        {"cr280", 11},
        {"hida", 23},
        {"tango", 12},
        {"next", 85, {"--serial"}},
        {"next", 86, {}, 0, true},
    };
    return cases;
}

struct Sold {
    double quantity;
    double value;
};
const Sold kSold[] = {{2.5, 8.75}, {1.0, 2.99}};

bool Has(const std::vector<HostSale>& sales, const Sold& s) {
    return std::any_of(sales.begin(), sales.end(), [&](const HostSale& h) {
        return std::fabs(h.sale.quantity - s.quantity) < 0.0005 && std::fabs(h.sale.value - s.value) < 0.005;
    });
}

bool AnythingSold(const std::vector<HostSale>& sales) {
    return std::any_of(sales.begin(), sales.end(),
                       [](const HostSale& h) { return h.sale.quantity != 0.0 || h.sale.value != 0.0; });
}

class SimulatorSales : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
        m_file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/ecr_sim_sales_" +
                 std::to_string(getpid()) + ".csv";
        std::ofstream f(m_file);
        f << "number;code;name;quantity;value\n"
             "1;5901234123457;Chleb;2.5;8.75\n"
             "2;;Mleko;1;2,99\n";
    }
    void TearDown() override {
        if (!m_file.empty()) std::remove(m_file.c_str());
    }
    // Runs a sales job through the exports; its error code.
    static int Run(const EcrDeviceRecord& dev, bool clear) {
        Host().Reset();
        EXPECT_EQ(clear ? EcrClearSale(&dev, &RecordingHost::OnSale) : EcrReadSale(&dev, &RecordingHost::OnSale), 1);
        EXPECT_TRUE(WaitEcrDone(60000));
        return EcrError();
    }
    std::string m_file;
};

TEST_P(SimulatorSales, ReadThenClear) {
    const Case& c = Families()[GetParam()];
    Simulator sim;
    // At memory speed: an Elzab or Elcom 50 sales read asks every goods
    // number, minutes at the line's pace.
    std::vector<std::string> args = {"--device", c.device, "--type", std::to_string(c.type), "--port", "13",
                                     "--sales", m_file, "--fast"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const std::string line = sim.Start(args);
    EcrDeviceRecord dev;
    if (c.tcp) {
        if (line.empty()) GTEST_SKIP() << "127.0.0.1:5001 is in use";
        ASSERT_EQ(line, "PORT=2130706433");
        dev = DeviceRecord(c.type, 2130706433, 0, 11);
    } else {
        ASSERT_EQ(line.rfind("ECR_COM13=", 0), 0u) << line;
        setenv("ECR_COM13", line.substr(10).c_str(), 1);
        dev = DeviceRecord(c.type, 13, 9600);
    }
    dev.word7 = c.word7;
    ASSERT_EQ(EcrCreate(nullptr), 1);

    EXPECT_EQ(Run(dev, false), 0) << EcrErrMsg();
    for (const Sold& s : kSold) EXPECT_TRUE(Has(Host().Sales(), s)) << "read: " << s.quantity << " for " << s.value;
    if (c.type == 33 || c.type == 18) {
        // The sale kept by barcode comes back with its whole 13-digit code.
        const auto& sales = Host().Sales();
        EXPECT_TRUE(std::any_of(sales.begin(), sales.end(), [](const HostSale& h) {
            return std::fabs(h.sale.value - 8.75) < 0.005 && std::string(h.sale.code) == "5901234123457";
        })) << "no sale with the code 5901234123457";
    }

    if (c.clears) {
        EXPECT_EQ(Run(dev, true), 0) << EcrErrMsg();
        EXPECT_EQ(Run(dev, false), 0) << EcrErrMsg();
        EXPECT_FALSE(AnythingSold(Host().Sales())) << "still sold after clearing";
    } else {
        // Nothing to clear with: the sales stay.
        EXPECT_EQ(Run(dev, true), 25);
        EXPECT_EQ(Run(dev, false), 0) << EcrErrMsg();
        for (const Sold& s : kSold) EXPECT_TRUE(Has(Host().Sales(), s));
    }
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    unsetenv("ECR_COM13");
}

INSTANTIATE_TEST_SUITE_P(Families, SimulatorSales, ::testing::Range<size_t>(0, Families().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             const Case& c = Families()[info.param];
                             std::string name = std::string(c.device) + "_" + std::to_string(c.type);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace orv::test
