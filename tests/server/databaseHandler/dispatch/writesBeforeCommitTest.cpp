// The writes a unit of work leaves for the end of its transaction: written in
// the order left, once; those still pending when the unit ends early are
// written then, and one that throws there stops neither the others nor the
// unwinding.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "writesBeforeCommit.h"

namespace {

TEST(WritesBeforeCommit, RunWritesInOrderOnceAndAnEarlyEndWritesWhatIsLeft)
{
    std::string written;
    {
        WritesBeforeCommit writes;
        writes.add([&] { written += "a"; });
        writes.add([&] { written += "b"; });
        writes.run();
        EXPECT_EQ(written, "ab");
        writes.add([&] { written += "c"; });
    }
    EXPECT_EQ(written, "abc") << "nothing written twice; what was left after the run written at the end";
}

TEST(WritesBeforeCommit, AThrowingWriteAtTheEndStopsNeitherTheOthersNorTheUnwinding)
{
    std::string written;
    try {
        WritesBeforeCommit writes;
        writes.add([&] { written += "a"; });
        writes.add([] { throw std::runtime_error("session lost"); });
        writes.add([&] { written += "c"; });
        throw std::logic_error("the unit failed");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "the unit failed") << "the error being handled stays the one reported";
    }
    EXPECT_EQ(written, "ac");
}

}  // namespace
