#include "tableWrites.h"

TableWrites::Mask TableWrites::slotOf(std::string_view table)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : table) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        hash ^= static_cast<unsigned char>(lower);
        hash *= 1099511628211ull;
    }
    return Mask{1} << (hash % kSlots);
}
