// ecr-sim's goods and sales files and its help: a line the simulated device
// cannot take refuses the whole file with the line's number (exit status 2)
// instead of leaving the device with less than the host expects; a Dibal
// scale holds the goods of --goods; the help gives every option's default.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/recording_host.h"
#include "fakes/simulator_process.h"
#include "orvanta/ecr.h"
#include "tools/ecrctl/ecrctl_runner.h"

namespace orv::test {
namespace {

using ecrctl::Contains;
using ecrctl::Result;
using ecrctl::RunProgram;

class SimulatorFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
    }
    void TearDown() override {
        for (const std::string& f : m_files) std::remove(f.c_str());
    }
    std::string File(const std::string& text) {
        const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                 "/ecr_sim_file_" + std::to_string(getpid()) + "_" + std::to_string(m_files.size()) +
                                 ".csv";
        std::ofstream(path) << text;
        m_files.push_back(path);
        return path;
    }
    std::vector<std::string> m_files;
};

TEST_F(SimulatorFiles, ALineTheDeviceCannotTakeRefusesTheFileWithItsNumber) {
    struct Case {
        const char* what;
        std::vector<std::string> device;
        const char* option;
        const char* text;
        int line;   // the line named
    };
    const Case cases[] = {
        // Three fields a line: was taken as nothing sold.
        {"sales of three fields", {"--device", "elzab"}, "--sales", "number;name;quantity\n1;Chleb;2\n", 2},
        {"sales quantity", {"--device", "tango"}, "--sales", "1;;Chleb;2.5;8.75\n2;;Mleko;dwa;2.99\n", 2},
        {"sales number beyond the register's", {"--device", "elzab"}, "--sales", "99999;;Chleb;1;1\n", 1},
        {"goods line without a number after the header",
         {"--device", "elzab"}, "--goods", "number;code;name;vat;dept;price\n1;;Chleb;1;1;4.99\n\nx;;Mleko;1;1;2\n", 4},
        {"goods of five fields", {"--device", "tango"}, "--goods", "1;;Chleb;1;1\n", 1},
        {"goods VAT group without a letter", {"--device", "tango"}, "--goods", "1;;Chleb;2;1;4.50\n7;;Mleko;9;1;3,29\n", 2},
        // Beyond the register's byte: refused, not wrapped.
        {"goods VAT group beyond its byte", {"--device", "elzab"}, "--goods", "1;;Chleb;2;1;4.50;1\n9;;Grupa;300;1;1.00\n", 2},
        {"goods unit beyond its byte", {"--device", "elzab"}, "--goods", "10;;Jednostka;1;1;1.00;256\n", 1},
        {"goods number beyond the capacity", {"--device", "elzab"}, "--goods", "20000;;Poza pojemnoscia;1;1;1.00\n", 1},
        {"goods price", {"--device", "ncr"}, "--goods", "1;590;Chleb;1;1;4.99\n2;591;Mleko;1;1;cztery\n", 2},
        {"goods VAT group", {"--device", "perfekt", "--type", "38"}, "--goods", "1;;Chleb;9;1;4.99\n", 1},
        {"scale goods price", {"--device", "dibal"}, "--goods", "1;;Chleb;1;1;4.99\n2;;Mleko;1;1;99999\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = File(c.text);
        std::vector<std::string> args = c.device;
        args.insert(args.end(), {c.option, path, "--fast"});
        const Result r = RunProgram(SimulatorPath(), args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(Contains(r.err, path + ":" + std::to_string(c.line) + ":")) << r.err;
        EXPECT_FALSE(Contains(r.out, "ECR_COM")) << r.out;
    }
}

// A device that keeps no goods from a file says so and does not start.
TEST_F(SimulatorFiles, GoodsForADeviceThatHoldsNoneAreRefused) {
    const std::string path = File("1;;Chleb;1;1;4.99\n");
    for (const std::vector<std::string>& device :
         {std::vector<std::string>{"--device", "sharp", "--type", "33"}, {"--device", "medesa"}}) {
        SCOPED_TRACE(device[1]);
        std::vector<std::string> args = device;
        args.insert(args.end(), {"--goods", path});
        const Result r = RunProgram(SimulatorPath(), args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(Contains(r.err, "--goods")) << r.err;
    }
}

// --goods for a Dibal scale: the goods are there for the host's read.
TEST_F(SimulatorFiles, ADibalScaleHoldsTheGoodsOfTheFile) {
    const std::string path = File("number;code;name;VAT group;department;price\n"
                                  "1;;Chleb \xC5\xBCytni;1;2;4.99\n"
                                  "7;;Mleko;2;1;3,49\n");
    Simulator sim;
    const std::string line = sim.Start({"--device", "dibal", "--type", "104", "--port", "15", "--goods", path, "--fast"});
    ASSERT_EQ(line.rfind("ECR_COM15=", 0), 0u) << line;
    setenv("ECR_COM15", line.substr(10).c_str(), 1);
    ASSERT_EQ(EcrCreate(nullptr), 1);
    Host().Reset();
    const EcrDeviceRecord dev = DeviceRecord(104, 15, 9600);
    ASSERT_EQ(EcrReadAllPLU(&dev, &RecordingHost::OnItemRead), 1);
    ASSERT_TRUE(WaitEcrDone(60000));
    EXPECT_EQ(EcrError(), 0) << EcrErrMsg();
    const std::vector<EcrItemRecord> items = Host().Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].number, 1u);
    EXPECT_EQ(std::string(items[0].name).substr(0, 11), "Chleb \xBFytni");   // CP1250
    EXPECT_NEAR(items[0].price, 4.99, 0.001);
    EXPECT_EQ(items[0].department, 2u);
    EXPECT_EQ(items[0].vat_group, 1u);
    EXPECT_EQ(items[1].number, 7u);
    EXPECT_NEAR(items[1].price, 3.49, 0.001);
    EXPECT_EQ(items[1].vat_group, 2u);
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    unsetenv("ECR_COM15");
}

TEST(SimulatorHelp, EveryOptionGivesItsDefault) {
    if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
    const Result r = RunProgram(SimulatorPath(), {"--help"});
    ASSERT_EQ(r.status, 0);
    for (const char* option :
         {"--device", "--type", "--model", "--port", "--register", "--goods", "--sales", "--delay", "--serial", "--fast"}) {
        SCOPED_TRACE(option);
        const size_t at = r.out.find(std::string("\n  ") + option + " ");
        ASSERT_NE(at, std::string::npos) << r.out;
        // The option's paragraph: up to the next option.
        const size_t end = r.out.find("\n  --", at + 1);
        EXPECT_TRUE(Contains(r.out.substr(at, end - at), "default")) << r.out.substr(at, end - at);
    }
    // The numbers a device answers to are those of a zeroed device record.
    EXPECT_TRUE(Contains(r.out, "--register NN   the number the device answers to or reports (default 0")) << r.out;
    // A device without a default type says that --type is needed.
    EXPECT_TRUE(Contains(r.out, "(no default: give --type)")) << r.out;
}

}  // namespace
}  // namespace orv::test
