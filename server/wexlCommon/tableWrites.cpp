/*
 * Lower-cases a table name and turns it into a one-bit mask, numbering names in one process-wide
 * map under a mutex.
 */
#include "tableWrites.h"

#include <mutex>
#include <string>
#include <unordered_map>

TableWrites::Mask TableWrites::slotOf(std::string_view table)
{
    std::string name(table);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static std::mutex lock;
    static std::unordered_map<std::string, size_t> numbers;
    size_t slot = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = numbers.find(name);
        if (found != numbers.end()) {
            slot = found->second;
        } else if (numbers.size() < kSlots) {
            // Entries are never erased, so the map's size is the next free number: 0 for the first
            // name, 255 for the 256th.
            slot = numbers.size();
            numbers.emplace(name, slot);
        } else {
            slot = std::hash<std::string>()(name) % kSlots;
        }
    }
    Mask mask;
    mask.set(slot);
    return mask;
}
