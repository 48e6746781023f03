#pragma once
// gtest's EXPECT_EQ and friends bind `const T&` to their arguments; a field of
// a packed wire structure may sit at an address its type does not allow, and
// such a reference is undefined behaviour. Compare a copy instead:
//   EXPECT_EQ(val(msg.omcIp), inet_addr("192.0.2.1"));
template <class T>
T val(T value)
{
    return value;
}
