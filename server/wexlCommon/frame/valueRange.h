#pragma once
// Range check of a configured value: 0 when minimum <= value <= maximum
// (compared unsigned); otherwise the value becomes the fallback, the line
// "%s: Out of Range, value: %d, min: %d, max: %d" is logged (log flag 4) and
// the result is -2.
int CheckValuesInRange(const char* label, unsigned int& value, int minimum, int maximum, int fallback);
