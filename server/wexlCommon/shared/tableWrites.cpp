#include "tableWrites.h"

#include <mutex>
#include <string>
#include <unordered_map>

TableWrites::Mask TableWrites::slotOf(std::string_view table)
{
    std::string name(table);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Each thread keeps the numbers it has asked for: a write names its
    // tables every time, and the lanes need not meet on one lock for them.
    thread_local std::unordered_map<std::string, size_t> known;
    const auto seen = known.find(name);
    if (seen != known.end()) {
        Mask mask;
        mask.set(seen->second);
        return mask;
    }
    static std::mutex lock;
    static std::unordered_map<std::string, size_t> numbers;
    size_t slot = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = numbers.find(name);
        if (found != numbers.end()) {
            slot = found->second;
        } else if (numbers.size() < kSlots) {
            slot = numbers.size();
            numbers.emplace(name, slot);
        } else {
            slot = std::hash<std::string>()(name) % kSlots;
        }
    }
    known.emplace(name, slot);
    Mask mask;
    mask.set(slot);
    return mask;
}
