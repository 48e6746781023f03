#pragma once
// The table harness shared by the tests of the message checks: a check under
// test, a message buffer prepared for it, and the three table shapes (minimum
// length, NUL termination, accept-or-refuse rules).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Cerror.h"
#include "omcmsgvalidate.h"
#include "wireAccess.h"

namespace validatetest {

using Check = std::function<void(COMCMsgValidate&, char*, unsigned short)>;
using Prepare = std::function<void(std::vector<char>&)>;

#define CHECK_OF(call) [](COMCMsgValidate& v, char* m, unsigned short l) { (void)m; (void)l; v.call; }

// Bounded views of a message (wireAccess.h): bytes past its end read 0 and
// are not written.
inline wire::Reader in(const std::vector<char>& m) { return wire::Reader(m.data(), m.size()); }
inline wire::Writer out(std::vector<char>& m) { return wire::Writer(m.data(), m.size()); }

inline Prepare source(int src) { return [src](std::vector<char>& m) { m[2] = static_cast<char>(src); }; }
inline Prepare byteAt(size_t at, int value)
{
    return [at, value](std::vector<char>& m) { m[at] = static_cast<char>(value); };
}
inline Prepare word16(size_t at, unsigned value) { return [at, value](std::vector<char>& m) { out(m).u16(at, value); }; }
inline Prepare word32(size_t at, uint32_t value) { return [at, value](std::vector<char>& m) { out(m).u32(at, value); }; }
inline Prepare both(Prepare a, Prepare b)
{
    return [a, b](std::vector<char>& m) {
        a(m);
        b(m);
    };
}
inline std::set<size_t> range(size_t first, size_t step, size_t count)
{
    std::set<size_t> out;
    for (size_t i = 0; i < count; ++i) out.insert(first + step * i);
    return out;
}
inline std::set<size_t> join(std::initializer_list<std::set<size_t>> parts)
{
    std::set<size_t> out;
    for (const auto& part : parts) out.insert(part.begin(), part.end());
    return out;
}

// Runs a check and returns the refusal text, "" when the message is accepted.
inline std::string refusal(const Check& check, std::vector<char>& m, unsigned short length)
{
    COMCMsgValidate validator;
    try {
        check(validator, m.data(), length);
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 0);
        return e.getText();
    }
    return "";
}

// Minimum length: a message of exactly the minimum passes, one byte less is
// refused with the row's length text.
struct LengthCase {
    const char* name;
    Check check;
    unsigned short minLength;
    const char* lengthText;
    Prepare prepare;
};
inline void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class MinimumLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(MinimumLength, ExactMinimumPassesOneByteLessIsRefused)
{
    const LengthCase& c = GetParam();
    std::vector<char> m(MAX_MSG_LEN, 0);
    if (c.prepare) c.prepare(m);
    EXPECT_EQ(refusal(c.check, m, c.minLength), "");
    EXPECT_EQ(refusal(c.check, m, static_cast<unsigned short>(c.minLength - 1)), c.lengthText);
}

// Termination: on an accepted message exactly the row's bytes become 0 and no
// other byte changes.
struct NulCase {
    const char* name;
    Check check;
    unsigned short length;
    Prepare prepare;
    std::set<size_t> nuls;
};
inline void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }

class Termination : public ::testing::TestWithParam<NulCase> {};

TEST_P(Termination, WritesExactlyTheRowsNuls)
{
    const NulCase& c = GetParam();
    std::vector<char> m(MAX_MSG_LEN, 'A');
    std::memset(m.data(), 0, sizeof(WEXLCHeader));
    if (c.prepare) c.prepare(m);
    const std::vector<char> before = m;
    ASSERT_EQ(refusal(c.check, m, c.length), "");
    std::set<size_t> changed;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i] != before[i]) changed.insert(i);
    EXPECT_EQ(changed, c.nuls);
    for (size_t offset : c.nuls) EXPECT_EQ(m[offset], 0) << offset;
}

// Counts, enumerated bytes and exact lengths.
struct RuleCase {
    const char* name;
    Check check;
    unsigned short length;
    Prepare prepare;
    const char* expected;  // "" when accepted
};
inline void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, AcceptOrRefuseWithText)
{
    const RuleCase& c = GetParam();
    std::vector<char> m(MAX_MSG_LEN, 0);
    if (c.prepare) c.prepare(m);
    EXPECT_EQ(refusal(c.check, m, c.length), c.expected);
}

}  // namespace validatetest
