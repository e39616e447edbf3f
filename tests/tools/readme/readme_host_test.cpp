// The README's example host, built from README.md as it stands, against the
// simulator at its defaults as the README starts it: an Elzab register, a
// Sharp register and a Dibal scale. The host zeroes its device record and
// sets only the type, port and line speed; it reads the VAT rates (a scale
// has none, and the host says so) and programs two goods.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/simulator_process.h"
#include "tools/ecrctl/ecrctl_runner.h"

namespace orv::test {
namespace {

const std::string kHost = std::string(ORVANTA_BINARY_DIR) + "/tests/readme_host";

struct Case {
    std::vector<std::string> sim;   // ecr-sim's arguments, as the README gives them
    const char* type;               // the host's argument
    const char* says;               // what it prints
};

class ReadmeHost : public ::testing::TestWithParam<Case> {};

TEST_P(ReadmeHost, RunsAsWrittenAgainstTheSimulator) {
    if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
    ASSERT_EQ(access(kHost.c_str(), X_OK), 0) << kHost;
    const Case& c = GetParam();
    Simulator sim;
    const std::string line = sim.Start(c.sim);
    ASSERT_EQ(line.rfind("ECR_COM1=", 0), 0u) << line;
    setenv("ECR_COM1", line.substr(9).c_str(), 1);
    const ecrctl::Result r = ecrctl::RunProgram(kHost, {c.type});
    unsetenv("ECR_COM1");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, c.says) << r.err;
    // Nothing refused, no job failed but the VAT read of a scale (25).
    EXPECT_FALSE(ecrctl::Contains(r.err, "refused")) << r.err;
    EXPECT_FALSE(ecrctl::Contains(r.err, "programming")) << r.err;
    if (std::string(c.says).rfind("no VAT", 0) != 0) {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, ReadmeHost,
                         ::testing::Values(Case{{"--device", "elzab"}, "27", "VAT A: 23.00\n"},
                                           Case{{"--device", "sharp", "--type", "33"}, "33", "VAT A: 23.00\n"},
                                           Case{{"--device", "dibal"}, "103", "no VAT rates on this device\n"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.sim[1]; });

}  // namespace
}  // namespace orv::test
