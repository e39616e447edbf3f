// ecrctl in jobs over the host's list: the progress bar and the last line
// of a failed job give the record's place in the list, whatever percent the
// family's events carry (a Sharp register's is the row's place in its batch
// of twenty); and read-plu reads goods by code (--codes) on the families that
// keep goods by code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "csv_input.h"
#include "drivers/sharp/sharp_traits.h"
#include "list_place.h"
#include "sim/sharp/sharp_emulator.h"
#include "sim/tango/tango_emulator.h"
#include "tools/ecrctl/ecrctl_runner.h"

namespace {

using namespace orv::test::ecrctl;
using ecrctl::ListPlace;

ListPlace Goods(const std::vector<ListPlace::Keys>& keys) {
    ListPlace place;
    place.SetList(keys);
    return place;
}

TEST(EcrctlListPlace, EachEventIsFoundByTheFamilysWordsForTheRecord) {
    const std::vector<ListPlace::Keys> list = {
        {"1", "5901234123457", "Chleb \xBFytni"},   // CP1250
        {"2", "", "Mleko 2%"},
        {"3", "5900000000017", "Mleko 3,2%"},
        {"4", "", "Jab\xB3ka luzem"},
    };
    struct Case {
        const char* what;
        std::vector<std::string> texts;   // the job's event 5 texts in turn
        std::vector<size_t> places;
    };
    const Case cases[] = {
        {"by number", {"PLU - 1", "PLU - 2", "PLU - 3", "PLU - 4"}, {1, 2, 3, 4}},
        {"by number, a family's longer words", {"Pobieranie danych PLU - 3", "Programowanie danych PLU 2"}, {3, 2}},
        {"by code", {"Kod kreskowy - 5900000000017"}, {3}},
        {"by the name as the device keeps it (cut)", {"Chleb \xBFy", "Mleko 2%", "Jab\xB3ka l"}, {1, 2, 4}},
        // A name that starts another: the record after the last found wins.
        {"names taken in turn", {"Mleko", "Mleko"}, {2, 3}},
        // A Sharp register sends its number batch before its barcode batch.
        {"another order", {"Mleko 2%", "Jab\xB3ka luzem", "Chleb \xBFytni", "Mleko 3,2%"}, {2, 4, 1, 3}},
        // Texts that name no record count as the next one, up to the last.
        {"unnamed", {"", "100 %", "", "", "", ""}, {1, 2, 3, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListPlace place = Goods(list);
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(place.Reached(c.texts[i]), c.places[i]) << c.texts[i];
        EXPECT_EQ(place.Percent(), static_cast<int>(c.places.back() * 100 / list.size()));
    }
}

TEST(EcrctlListPlace, RecordsGiveTheirNumbersCodesAndNames) {
    std::vector<EcrItemRecord> items(2);
    items[0].number = 7;
    std::snprintf(items[0].code, sizeof items[0].code, "590123");
    std::snprintf(items[1].name, sizeof items[1].name, "Kawa   ");   // a device's padding
    ListPlace place;
    place.SetList(items);
    EXPECT_EQ(place.Reached("Kawa"), 2u);
    EXPECT_EQ(place.Reached("PLU - 7"), 1u);
    EXPECT_EQ(place.Reached("Kod kreskowy - 590123"), 1u);
    std::vector<EcrDeptRecord> depts(3);
    for (uint32_t i = 0; i < 3; ++i) depts[i].number = 10 + i;
    place.SetList(depts);
    EXPECT_EQ(place.Reached("Pobieranie danych grupy tow. - 12"), 3u);
    EXPECT_FALSE(ListPlace().HasList());
}

TEST(EcrctlCodes, AListOfCodes) {
    EXPECT_EQ(ecrctl::ParseCodes("5901234123457"), std::vector<std::string>{"5901234123457"});
    EXPECT_EQ(ecrctl::ParseCodes(" 5901234123457 , A-12 "), (std::vector<std::string>{"5901234123457", "A-12"}));
    for (const std::string& bad : {std::string(""), std::string(","), std::string("1,,2"), std::string("1, "),
                                   std::string(40, '7')}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ecrctl::ParseCodes(bad), ecrctl::UsageError);
    }
}

TEST(EcrctlCodes, OnlyReadPluTakesCodes) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--type", "12", "read-plu", "--codes", "1", "--numbers", "1"},
          {"--type", "12", "program-plu", "--codes", "1"},
          {"--type", "12", "read-plu-all", "--codes", "1"},
          {"--type", "12", "read-plu", "--codes", "1,,2"}}) {
        const Result r = RunEcrctl(args);
        EXPECT_EQ(r.status, 2) << r.err;
    }
    EXPECT_TRUE(Contains(RunEcrctl({"--help"}).out, "read-plu --numbers LIST | --codes CODES"));
}

// The last progress line of each kind in stderr.
std::string LastLine(const std::string& err, const std::string& start) {
    const size_t at = err.rfind("\n" + start);
    if (at == std::string::npos) return err.rfind(start, 0) == 0 ? err.substr(0, err.find('\n')) : std::string();
    return err.substr(at + 1, err.find('\n', at + 1) - at - 1);
}

class EcrctlSharp : public ::testing::Test {
protected:
    static constexpr int kPort = 15;
    void SetUp() override {
        reg.Start();
        char name[] = "/tmp/ecrctl_sharp_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        std::ofstream csv(path);
        csv << "number;code;name;vat;dept;price;unit\n";
        for (int n = 1; n <= 25; ++n) csv << n << ";;Towar " << n << ";1;1;1.50;1\n";
    }
    void TearDown() override { unlink(path.c_str()); }
    std::string path;
    orv::test::SharpEmulator reg{kPort, kSharp457Traits, 0};
};

// 25 goods: a batch of twenty, then one of five. The register's events
// count 0..19, then 0..4; the bar counts the list.
TEST_F(EcrctlSharp, TheBarShowsThePlaceInTheList) {
    const Result r = RunEcrctl({"--type", "33", "--port", std::to_string(kPort), "program-plu", "--csv", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string last = LastLine(r.err, "[");
    EXPECT_TRUE(Contains(last, "100% 25/25 ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "]  12% 3/25 Towar 3\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "]  84% 21/25 Towar 21\n")) << r.err;
}

TEST_F(EcrctlSharp, AFailedJobNamesThePlaceOfItsLastRecord) {
    // The third row of the second batch is refused with the job's end.
    reg.EotOnDataBlock(23, 1404);
    const Result r = RunEcrctl({"--type", "33", "--port", std::to_string(kPort), "program-plu", "--csv", path});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string line = LastLine(r.err, "ecrctl: the last record the job reached: ");
    ASSERT_FALSE(line.empty()) << r.err;
    EXPECT_TRUE(Contains(line, "Towar 23 (record 23 of 25 in the list, 92%)")) << line;
    EXPECT_FALSE(Contains(line, "(2%)")) << line;
}

TEST(EcrctlTango, ReadsGoodsByCode) {
    constexpr int kPort = 16;
    orv::test::TangoEmulator reg(kPort);
    for (const auto& [code, name] : {std::pair<std::string, std::string>{"5901234123457", "Chleb"}, {"123", "Mleko"}}) {
        orv::test::TangoDevice::GoodsFields g;
        g.code = code;
        g.name = name;
        g.price = 499;
        reg.Device().PutGoods(orv::test::TangoDevice::MakeGoodsRecord(g));
    }
    reg.Start();
    const Result r = RunEcrctl({"--type", "12", "--port", std::to_string(kPort), "read-plu", "--codes",
                                "5901234123457,123", "--csv-out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, ";5901234123457;Chleb;")) << r.out;
    EXPECT_TRUE(Contains(r.out, ";123;Mleko;")) << r.out;
    EXPECT_TRUE(Contains(LastLine(r.err, "["), "100% 2/2 Kod kreskowy - 123")) << r.err;
}

}  // namespace
