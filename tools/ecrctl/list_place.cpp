/*
 * Turns item, department or unit records into number, code and name keys, then follows each
 * progress text through that list, keeping the 1-based place reached. SetList must come first and
 * resets the place to zero. Reached searches from the record after the last one found, wrapping
 * round the list.
 */
#include "list_place.h"

#include <cstring>

namespace ecrctl {

namespace {

std::string Field(const char* field, size_t size) {
    // strnlen stops at size, so a field that fills its width without a terminating zero is cut
    // there; padding spaces are then dropped.
    std::string s(field, strnlen(field, size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string Trimmed(const std::string& s) {
    const size_t from = s.find_first_not_of(' ');
    if (from == std::string::npos) return std::string();
    // For "  ab " from is 2 and the last non-space is 3, giving "ab".
    return s.substr(from, s.find_last_not_of(' ') - from + 1);
}

}  // namespace

void ListPlace::SetList(std::vector<Keys> keys) {
    m_keys = std::move(keys);
    m_place = 0;
}

void ListPlace::SetList(const std::vector<EcrItemRecord>& items) {
    std::vector<Keys> keys;
    for (const EcrItemRecord& r : items)
        keys.push_back({std::to_string(r.number), Field(r.code, sizeof r.code), Field(r.name, sizeof r.name)});
    SetList(std::move(keys));
}

void ListPlace::SetList(const std::vector<EcrDeptRecord>& depts) {
    std::vector<Keys> keys;
    for (const EcrDeptRecord& r : depts) keys.push_back({std::to_string(r.number), "", Field(r.name, sizeof r.name)});
    SetList(std::move(keys));
}

void ListPlace::SetList(const std::vector<EcrUnitRecord>& units) {
    std::vector<Keys> keys;
    for (const EcrUnitRecord& r : units) keys.push_back({std::to_string(r.number), "", Field(r.name, sizeof r.name)});
    SetList(std::move(keys));
}

// The whole text, or what follows its last " - ", is the record's number or
// code, or the start of its name; or its last word is the number or code
// ("Programowanie danych PLU 12").
bool ListPlace::Names(const Keys& k, const std::string& text) const {
    const std::string whole = Trimmed(text);
    const size_t dash = whole.rfind(" - ");
    // Skips the three characters of " - ", so "PLU - 12" gives "12".
    const std::string tail = dash == std::string::npos ? std::string() : Trimmed(whole.substr(dash + 3));
    for (const std::string& t : {whole, tail}) {
        if (t.empty()) continue;
        if (t == k.number || t == k.code) return true;
        // A prefix match, because the device may cut names to its width.
        if (!k.name.empty() && k.name.compare(0, t.size(), t) == 0) return true;
    }
    const size_t space = whole.rfind(' ');
    // "Programowanie danych PLU 12" gives "12".
    const std::string word = space == std::string::npos ? std::string() : whole.substr(space + 1);
    return !word.empty() && (word == k.number || word == k.code);
}

size_t ListPlace::Reached(const std::string& text) {
    const size_t n = m_keys.size();
    if (n == 0) return 0;
    for (size_t step = 0; step < n; ++step) {
        // With five keys and place 3, indices 3, 4, 0, 1, 2 are tried.
        const size_t i = (m_place + step) % n;
        if (Names(m_keys[i], text)) return m_place = i + 1;
    }
    // An unmatched text counts as the next record, never passing the count.
    if (m_place < n) ++m_place;
    return m_place;
}

int ListPlace::Percent() const {
    // Place 3 of 8 gives 37, since integer division truncates.
    return m_keys.empty() ? 0 : static_cast<int>(m_place * 100 / m_keys.size());
}

}  // namespace ecrctl
