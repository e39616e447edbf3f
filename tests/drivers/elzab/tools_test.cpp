// The traffic dumps of the Elzab link, and the device simulator as a person
// integrating a host uses it: start it, read the port line, run jobs, stop it.
#include "elzab_fixture.h"
#include "fakes/simulator_process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace orv::test {
namespace {

// Matches on content only, ignoring file names; an empty map gives false.
bool AnyFileIs(const std::map<std::string, std::string>& files, const std::string& content) {
    for (const auto& [name, text] : files)
        if (text == content) return true;
    return false;
}

class ElzabToolsTest : public ElzabTest {};

// Commands, data blocks and replies land in the dumps; a reply that never
// came leaves an empty file.
TEST_F(ElzabToolsTest, TrafficDumps) {
    // The dumps are found below by name prefix: XWS_ files hold what was sent and XWR_ files what
    // came back.
    ScratchTmp tmp;
    Register(27, 13);
    // 0.05 turns the register's 5 s time-out into 250 ms (5000 × 0.05), which keeps the silent VAT
    // read below short.
    orv::platform::SetTimeScale(0.05);
    reg->AddPlu(1, "Chleb", 1, 1, 3.5);
    // A query record: only the number is set, so the read asks the register for item 1.
    EcrItemRecord q = Item(1, "", 0, 0, 0);
    EXPECT_EQ(Run([&] { return EcrReadPLU(&device, &q, 1, RecordingHost::OnItemRead); }), 0);
    auto sent = tmp.Files("XWS_");
    auto received = tmp.Files("XWR_");
    EXPECT_TRUE(AnyFileIs(sent, "\x1B\xC0"));
    EXPECT_TRUE(AnyFileIs(sent, "\x1B\xAC"));
    // Built with an explicit length of 2 because a plain literal would stop at the NUL byte; the
    // status-byte check below needs the same for its single NUL.
    EXPECT_TRUE(AnyFileIs(sent, std::string("\x01\x00", 2)));
    EXPECT_TRUE(AnyFileIs(received, "\x06"));
    EXPECT_TRUE(AnyFileIs(received, std::string(1, '\0')));   // the status byte
    EXPECT_TRUE(AnyFileIs(tmp.Files("XWT_"), "00"));          // the register number

    // The next ESC 0xD0 goes unanswered, so the VAT read ends with 100 and leaves an empty reply
    // dump.
    reg->QueueSilence(0xD0);
    EXPECT_EQ(Run([&] { return EcrReadVAT(&device, RecordingHost::OnVat); }), 100);
    EXPECT_TRUE(AnyFileIs(tmp.Files("XWR_"), ""));
}


TEST_F(ElzabToolsTest, SimulatorServesJobsUntilSignalled) {
    // Every simulator test is skipped, not failed, when the executable is missing or cannot be
    // run.
    if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
    ScratchTmp tmp;
    std::string goods = std::string(std::getenv("TMPDIR")) + "/goods.csv";
    {
        std::ofstream f(goods);
        f << "number;code;name;VAT group;department;price;unit\n"
             "1;5901234123457;Chleb \xC5\xBCytni;2;1;4.50;1\n"   // UTF-8 "żytni"
             "7;;Mleko;2;1;3,29;2\n";
        // Lines the register cannot take (a group or unit beyond its byte, a
        // number beyond its capacity) refuse the file: the simulator's own
        // tests (tests/tools/ecr_sim) try them.
    }
    // The same session is run twice, once for each stop signal, and both signals must give exit
    // status 0.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Simulator sim;
        std::string line = sim.Start({"--port", "3", "--type", "27", "--goods", goods});
        // rfind at position 0 is a prefix test on the port line.
        ASSERT_EQ(line.rfind("ECR_COM3=/dev/pts/", 0), 0u) << line;
        const char* old = std::getenv("ECR_COM3");
        std::string saved = old ? old : "";
        // substr(9) drops the nine characters of "ECR_COM3=" and keeps the pts path. The earlier
        // value is saved above and restored, or unset, at the end of each pass.
        setenv("ECR_COM3", line.substr(9).c_str(), 1);

        Host().Reset();
        device = DeviceRecord(27, 3, 9600, 0);
        // Only 1 and 7 are in the goods file, so 9 and 10 each raise a 202 event while the job
        // still returns 0. Items then come back in request order.
        EcrItemRecord q[] = {Item(1, "", 0, 0, 0), Item(9, "", 0, 0, 0), Item(10, "", 0, 0, 0), Item(7, "", 0, 0, 0)};
        EXPECT_EQ(Run([&] { return EcrReadPLU(&device, q, 4, RecordingHost::OnItemRead); }), 0) << ErrMsg();
        auto items = Host().Items();
        ASSERT_EQ(items.size(), 2u);
        auto missing = Host().EventsWithCode(ECR_EVENT_DEVICE_ERROR);
        ASSERT_EQ(missing.size(), 2u);
        EXPECT_EQ(missing[0].value, 202);
        EXPECT_EQ(missing[1].value, 202);
        // The two UTF-8 bytes of "ż" become the single byte 0xBF, so the name is 11 bytes;
        // anything after them is ignored.
        EXPECT_EQ(std::string(items[0].name).substr(0, 11), "Chleb \xBFytni");   // code page 1250
        EXPECT_STREQ(items[0].code, "5901234123457");
        EXPECT_DOUBLE_EQ(Value(items[1].price), 3.29);
        EXPECT_EQ(items[1].unit, 2u);
        EcrItemRecord added = Item(8, "Nowy", 1, 1, 1.0);
        EXPECT_EQ(Run([&] { return EcrPgmPLU(&device, &added, 1, RecordingHost::OnItemProgram); }), 0);

        EXPECT_EQ(sim.Stop(sig), 0);
        if (old)
            setenv("ECR_COM3", saved.c_str(), 1);
        else
            unsetenv("ECR_COM3");
    }
}

TEST_F(ElzabToolsTest, SimulatorRefusesUnknownDevices) {
    if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
    // Output is discarded; std::system's status is decoded with the wait macros, and exit 2 marks
    // refused arguments.
    std::string cmd = SimulatorPath() + " --device nosuch >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// Runs the simulator to its end; its exit status and what it printed on
// standard output and standard error.
struct SimulatorRun {
    // -1 stays when the run could not be started or did not exit normally.
    int status = -1;
    std::string out, err;
};
SimulatorRun RunSimulator(const std::string& args) {
    SimulatorRun r;
    char errPath[] = "/tmp/ecr_sim_err_XXXXXX";
    // Only the unique path is needed, for the shell's 2> redirection, so the descriptor is closed
    // at once.
    const int fd = mkstemp(errPath);
    if (fd < 0) return r;
    close(fd);
    FILE* p = popen((SimulatorPath() + " " + args + " 2>" + errPath).c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.out += buf;
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errPath);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(errPath);
    return r;
}

TEST_F(ElzabToolsTest, SimulatorHelpGoesToStandardOutputAndExplainsEveryOption) {
    if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
    const SimulatorRun r = RunSimulator("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* option : {"--device", "--type", "--model", "--port", "--register", "--goods", "--delay", "--help",
                               "elzab", "elcom50", "dsa"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option << " in\n" << r.out;
}

TEST_F(ElzabToolsTest, SimulatorRefusesATypeItsDeviceDoesNotServe) {
    if (access(SimulatorPath().c_str(), X_OK) != 0) GTEST_SKIP() << "ecr-sim is not built";
    const SimulatorRun elcom = RunSimulator("--device elcom50 --type 27");
    EXPECT_EQ(elcom.status, 2);
    // Empty standard output means no port line was printed, so nothing was started.
    EXPECT_EQ(elcom.out, "");   // no port line: nothing was started
    EXPECT_NE(elcom.err.find("does not serve type 27; it serves types 16, 17"), std::string::npos) << elcom.err;
    const SimulatorRun elzab = RunSimulator("--device elzab --type 16");
    EXPECT_EQ(elzab.status, 2);
    EXPECT_NE(elzab.err.find("27"), std::string::npos) << elzab.err;
    const SimulatorRun dsa = RunSimulator("--device dsa");
    EXPECT_EQ(dsa.status, 2);
    EXPECT_NE(dsa.err.find("needs --type, one of: 13, 14, 15, 36, 37, 40"), std::string::npos) << dsa.err;
}

}  // namespace
}  // namespace orv::test
