// Faults inside a stream of goods records on a line at the register's own
// pace: stray bytes before the first record, one record answer sent twice.
// Whatever the faulted read made of it, the job right after it reads the
// register's own goods.
#include <algorithm>

#include "drivers/elzab/elzab_fixture.h"

namespace orv::test {
namespace {

class ElzabRecordStream : public ElzabTest {
protected:
    static constexpr int kGoods = 4;

    void SetUp() override {
        ElzabTest::SetUp();
        Register(94, 28);
        reg->SetCapacityReply(16);
        reg->SetLineSpeed(9600, 11);   // 8E1
        for (uint32_t n = 1; n <= kGoods; ++n)
            reg->AddPlu(n, "TOWAR " + std::to_string(n), 1, 1, 1.25 + n);
        for (uint32_t n = 1; n <= kGoods; ++n) list.push_back(Item(n, "", 1, 1, 0));
    }

    int ReadList() {
        Host().Reset();
        return Run([&] { return EcrReadPLU(&device, list.data(), kGoods, RecordingHost::OnItemRead); });
    }

    // The goods handed are the register's own: each of them once, under its
    // number, with its name and price.
    void ExpectOwnGoods(bool all) {
        const auto items = Host().Items();
        if (all) {
            EXPECT_EQ(items.size(), static_cast<size_t>(kGoods));
        }
        std::vector<uint32_t> seen;
        for (const EcrItemRecord& it : items) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), it.number), 0) << "record " << it.number << " twice";
            seen.push_back(it.number);
            // (A register with long names gives the name's two parts.)
            const std::string own = "TOWAR " + std::to_string(it.number);
            EXPECT_EQ(std::string(it.name).substr(0, own.size()), own) << "record " << it.number;
            EXPECT_EQ(Value(it.price), 1.25 + it.number) << "record " << it.number;
        }
    }

    // The sends of a clean read that carry a goods record (the longest).
    std::vector<size_t> RecordSends() {
        const size_t before = reg->SendSizes().size();
        EXPECT_EQ(ReadList(), 0) << Utf8(ErrMsg());
        std::vector<size_t> sends = reg->SendSizes();
        sends.erase(sends.begin(), sends.begin() + static_cast<std::ptrdiff_t>(before));
        const size_t longest = sends.empty() ? 0 : *std::max_element(sends.begin(), sends.end());
        std::vector<size_t> records;
        for (size_t i = 0; i < sends.size(); ++i)
            if (sends[i] == longest) records.push_back(i);
        return records;
    }

    void FaultThenCleanRead(size_t at, EmulatorBase::Fault fault, int arg) {
        reg->ArmLineFault(at, fault, arg);
        const int faulted = ReadList();
        ExpectOwnGoods(faulted == 0);
        reg->ArmLineFault(0, EmulatorBase::Fault::None);

        EXPECT_EQ(ReadList(), 0) << "the read after the fault: " << Utf8(ErrMsg());
        ExpectOwnGoods(true);
    }

    std::vector<EcrItemRecord> list;
};

TEST_F(ElzabRecordStream, StrayBytesBeforeTheFirstRecordAreNotTakenByTheNextJob) {
    const std::vector<size_t> records = RecordSends();
    ASSERT_EQ(records.size(), static_cast<size_t>(kGoods));
    for (int count : {3, 4}) {
        SCOPED_TRACE(std::to_string(count) + " stray bytes");
        FaultThenCleanRead(records.front(), EmulatorBase::Fault::Noise, count);
    }
}

TEST_F(ElzabRecordStream, ARecordSentTwiceIsNotTakenForAnotherAnswer) {
    const std::vector<size_t> records = RecordSends();
    ASSERT_EQ(records.size(), static_cast<size_t>(kGoods));
    for (size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE("record " + std::to_string(k + 1) + " sent twice");
        FaultThenCleanRead(records[k], EmulatorBase::Fault::Twice, 0);
    }
}

}  // namespace
}  // namespace orv::test
