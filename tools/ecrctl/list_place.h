// Where in the host's list a job over records (programming, deleting,
// reading by list) has got to.
//
// Each event 5 names the record the job has begun, in the family's words:
// "PLU - 12", "Kod kreskowy - 5901234123457", "Pobieranie danych PLU - 12",
// or the name as the device keeps it (cut to its width). Its percent is the
// family's own and says nothing reliable about the list: on the Sharp block
// link it is the row's place in its batch of twenty. The record is looked
// up in the list by its number, code or the start of its name, from the
// record after the last one found on (records sent in another order, such
// as a Sharp register's number and barcode batches, are found behind it);
// a text that names no record of the list counts as the next record.
#pragma once

#include <orvanta/ecr.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ecrctl {

class ListPlace {
public:
    // What identifies each record: its number, code and name (CP1250, as
    // handed to the library; code and name may be empty).
    struct Keys {
        std::string number;
        std::string code;
        std::string name;
    };

    void SetList(std::vector<Keys> keys);
    void SetList(const std::vector<EcrItemRecord>& items);
    void SetList(const std::vector<EcrDeptRecord>& depts);
    void SetList(const std::vector<EcrUnitRecord>& units);

    bool HasList() const { return !m_keys.empty(); }
    size_t Count() const { return m_keys.size(); }
    // The place (1-based) of the record the event 5 text (CP1250) names.
    size_t Reached(const std::string& text);
    size_t Place() const { return m_place; }
    // How far the list is, 0..100, by the place reached.
    int Percent() const;

private:
    bool Names(const Keys& k, const std::string& text) const;

    std::vector<Keys> m_keys;
    size_t m_place = 0;   // 0: none reached yet
};

}  // namespace ecrctl
