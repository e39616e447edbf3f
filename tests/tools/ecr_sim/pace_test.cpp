// ecr-sim runs a serial device at the pace of a real line by default: each
// byte takes its time at the settings the host set on the port (so a job at
// 9600 baud takes its wire time, at 19200 half of it), and --fast answers at
// memory speed. An Elemis register's VAT read through the exports: 1,812
// bytes both ways (the link open and close, a poll and the rates), 1.89 s of
// wire at 9600 8N1; the library's first job on a port first waits 0.5 s for
// a quiet line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/recording_host.h"
#include "fakes/simulator_process.h"
#include "orvanta/ecr.h"
#include "platform/clock.h"

namespace orv::test {
namespace {

constexpr double kWire9600 = 1812 * 10.0 / 9600;

// The seconds a VAT read takes against the simulator started with `extra`.
double VatReadSeconds(int baud, const std::vector<std::string>& extra) {
    Simulator sim;
    std::vector<std::string> args = {"--device", "elemis", "--port", "9"};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string line = sim.Start(args);
    if (line.rfind("ECR_COM9=", 0) != 0) {
        ADD_FAILURE() << "ecr-sim said: " << line;
        return -1;
    }
    setenv("ECR_COM9", line.substr(9).c_str(), 1);
    orv::platform::SetTimeScale(1.0);
    unsetenv("ECR_ELEMIS_LINK");
    Host().Reset();
    EXPECT_EQ(EcrCreate(nullptr), 1);
    const EcrDeviceRecord dev = DeviceRecord(75, 9, baud);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(EcrReadVAT(&dev, &RecordingHost::OnVat), 1);
    EXPECT_TRUE(WaitEcrDone(30000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
    EXPECT_EQ(Host().VatCalls().size(), 1u);
    sim.Stop(SIGTERM);
    unsetenv("ECR_COM9");
    return seconds;
}

TEST(SimulatorPace, SerialDevicesRunAtTheLinesPaceUnlessFast) {
    if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
    const double paced = VatReadSeconds(9600, {});
    EXPECT_GE(paced, kWire9600);
    EXPECT_LT(paced, kWire9600 * 1.05 + 0.6);   // and the first job's wait for a quiet line
    const double faster = VatReadSeconds(19200, {});   // the port's baud is followed
    EXPECT_GE(faster, kWire9600 / 2);
    EXPECT_LT(faster, paced - 0.7);
    const double fast = VatReadSeconds(9600, {"--fast"});
    EXPECT_LT(fast, kWire9600 / 2);
}

}  // namespace
}  // namespace orv::test
