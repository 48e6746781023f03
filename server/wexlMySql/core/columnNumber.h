#pragma once
// The integer value of a result column. mysqlpp::String converts through a
// string stream per value, which is most of the cost of reading a large
// result; plain decimal text is parsed here directly, and anything else
// (NULL, an empty value, a sign, blanks, a fraction) is left to mysqlpp's own
// conversion, so results and BadConversion failures stay what they were.
#include <mysql++.h>

#include <charconv>
#include <system_error>
#include <type_traits>

template <class T>
T columnNumber(const mysqlpp::String& column)
{
    static_assert(std::is_integral<T>::value, "integer columns only");
    if (!column.is_null() && column.length() != 0) {
        const char* const first = column.data();
        const char* const last = first + column.length();
        if (*first != '-' || std::is_signed<T>::value) {
            T value{};
            const std::from_chars_result parsed = std::from_chars(first, last, value);
            if (parsed.ec == std::errc() && parsed.ptr == last) return value;
        }
    }
    return column.conv(T());
}
