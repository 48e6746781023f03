/*
 * Replaces a value outside its bounds with the fallback; logging comes first, so the line shows
 * the value that was refused.
 */
#include "valueRange.h"

#include "log.h"

int CheckValuesInRange(const char* label, unsigned int& value, int minimum, int maximum, int fallback)
{
    if (value >= static_cast<unsigned int>(minimum) && value <= static_cast<unsigned int>(maximum)) return 0;
    if (_log_flag[4])
        _log_deb("%s: Out of Range, value: %d, min: %d, max: %d", label, static_cast<int>(value), minimum, maximum);
    value = static_cast<unsigned int>(fallback);
    return -2;
}
