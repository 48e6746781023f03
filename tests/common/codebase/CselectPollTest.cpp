/*
 * Exercises CselectPoll, which keeps read, write and exception descriptor sets for select, and the
 * CPollfdVector list that it carries along. Tests clear the sets with fd_zero, add descriptors,
 * and then check the count, the highest descriptor and the membership in each set. Where Select is
 * called, connected socket pairs supply descriptors whose readiness is known in advance. The rest
 * cover the limits of the range, clearing and copying.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>

#include "CselectPoll.h"

namespace {

// A connected socket pair, closed at the end of the test.
struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

TEST(CselectPoll, ReadableAndWritableDescriptorsAreReported)
{
    SocketPair idle;
    SocketPair busy;
    // One byte written to one end makes the other end readable, while the idle pair has nothing to
    // read.
    ASSERT_EQ(write(busy.fds[1], "x", 1), 1);

    CselectPoll poll(0);
    poll.fd_zero();
    EXPECT_EQ(poll.Fd_set_r(idle.fds[0]), 0);
    EXPECT_EQ(poll.Fd_set_r(busy.fds[0]), 0);
    EXPECT_EQ(poll.Fd_set_w(idle.fds[1]), 0);
    EXPECT_EQ(poll.size(), 3);

    // Three entries were registered but two are ready: the busy end for reading and the idle
    // pair's second end for writing, since its buffer is empty.
    EXPECT_EQ(poll.Select(0), 2);
    EXPECT_TRUE(poll.fd_isset_r(busy.fds[0]));
    // This descriptor was in the read set before the call, so its absence shows that Select leaves
    // only the ready ones.
    EXPECT_FALSE(poll.fd_isset_r(idle.fds[0]));
    EXPECT_TRUE(poll.fd_isset_w(idle.fds[1]));
}

TEST(CselectPoll, HighestDescriptorBoundsTheSelect)
{
    SocketPair pair;
    CselectPoll poll(0);
    poll.fd_zero();
    poll.Fd_set_r(pair.fds[0]);
    poll.Fd_set_r(pair.fds[1]);
    EXPECT_EQ(poll.highest(), std::max(pair.fds[0], pair.fds[1]));
    EXPECT_EQ(poll.Select(0), 0);  // nothing to read: returns at once
}

TEST(CselectPoll, ExceptionSetTogetherWithReadCountsTwice)
{
    SocketPair pair;
    CselectPoll poll(0);
    poll.fd_zero();
    EXPECT_EQ(poll.Fd_set_er(pair.fds[0]), 0);
    // size() counts entries over the sets, not distinct descriptors, so one descriptor in two sets
    // counts as 2.
    EXPECT_EQ(poll.size(), 2);
    EXPECT_TRUE(poll.fd_isset_r(pair.fds[0]));
    EXPECT_TRUE(poll.fd_isset_e(pair.fds[0]));
    EXPECT_FALSE(poll.fd_isset_w(pair.fds[0]));
}

// Expected results for a descriptor that cannot be stored. The combined setter has its own column
// because it differs for -1: it returns 0 there, while the single setters return -1. For -2 and
// 10240 all four return -1.
struct BadFdCase {
    const char* name;
    int fd;
    int setResult;
    int setErResult;
};
void PrintTo(const BadFdCase& c, std::ostream* os) { *os << c.name; }
class CselectPollBadDescriptor : public ::testing::TestWithParam<BadFdCase> {};

TEST_P(CselectPollBadDescriptor, NothingChanges)
{
    const BadFdCase& c = GetParam();
    CselectPoll poll(0);
    poll.fd_zero();
    EXPECT_EQ(poll.Fd_set_r(c.fd), c.setResult);
    EXPECT_EQ(poll.Fd_set_w(c.fd), c.setResult);
    EXPECT_EQ(poll.Fd_set_e(c.fd), c.setResult);
    EXPECT_EQ(poll.Fd_set_er(c.fd), c.setErResult);
    // Even where Fd_set_er returned 0, nothing may have been added.
    EXPECT_EQ(poll.size(), 0);
    EXPECT_EQ(poll.highest(), 0);
    // The queries have to accept an out-of-range number as well and answer false.
    EXPECT_FALSE(poll.fd_isset_r(c.fd));
    EXPECT_FALSE(poll.fd_isset_w(c.fd));
    EXPECT_FALSE(poll.fd_isset_e(c.fd));
}
INSTANTIATE_TEST_SUITE_P(Descriptors, CselectPollBadDescriptor,
                         ::testing::Values(BadFdCase{"minusOne", -1, -1, 0}, BadFdCase{"minusTwo", -2, -1, -1},
                                           BadFdCase{"beyondTheSets", 10240, -1, -1}),
                         [](const ::testing::TestParamInfo<BadFdCase>& info) { return std::string(info.param.name); });

TEST(CselectPoll, HighestDescriptorOfTheSetsIsAccepted)
{
    CselectPoll poll(0);
    poll.fd_zero();
    // No such descriptor needs to be open, as only its place in the set is used and Select is not
    // called. The sets span 0 to 10239, so 10240 in the cases above is the first number refused.
    EXPECT_EQ(poll.Fd_set_r(10239), 0);
    EXPECT_TRUE(poll.fd_isset_r(10239));
    EXPECT_EQ(poll.highest(), 10239);
}

TEST(CselectPoll, ZeroClearsEverything)
{
    CselectPoll poll(0);
    poll.fd_zero();
    for (int fd : {0, 5, 9, 4000}) poll.Fd_set_er(fd);
    // Descriptor 7 is in the write set only, so clearing is checked for all three sets.
    poll.Fd_set_w(7);
    poll.fd_zero();
    EXPECT_EQ(poll.size(), 0);
    EXPECT_EQ(poll.highest(), 0);
    for (int fd : {0, 5, 7, 9, 4000}) {
        EXPECT_FALSE(poll.fd_isset_r(fd));
        EXPECT_FALSE(poll.fd_isset_w(fd));
        EXPECT_FALSE(poll.fd_isset_e(fd));
    }
}

TEST(CselectPoll, CopiesTakeTheSetsButNotThePollList)
{
    CselectPoll original(7);
    original.fd_zero();
    original.Fd_set_r(5);
    original.Fd_set_w(9);
    original.pollList().AddPollfd(5, POLLIN);

    CselectPoll copied(original);
    EXPECT_TRUE(copied.fd_isset_r(5));
    EXPECT_TRUE(copied.fd_isset_w(9));
    EXPECT_EQ(copied.size(), 2);
    EXPECT_EQ(copied.highest(), 9);
    // The copy has both set entries of the original but starts with an empty poll list.
    EXPECT_TRUE(copied.pollList().entries().empty());

    CselectPoll assigned(0);
    assigned.fd_zero();
    assigned.pollList().AddPollfd(3, POLLOUT);
    assigned = original;
    EXPECT_TRUE(assigned.fd_isset_r(5));
    // Assignment overwrites the sets but keeps the target's own list: the entry for 3 stays and
    // the original's entry for 5 does not arrive.
    ASSERT_EQ(assigned.pollList().entries().size(), 1u);
    EXPECT_EQ(assigned.pollList().entries()[0].fd, 3);
}

TEST(CPollfdVector, EntriesAreAppendedInOrder)
{
    CPollfdVector list;
    // The return value is the index of the new entry, starting at 0.
    EXPECT_EQ(list.AddPollfd(4, POLLIN), 0);
    EXPECT_EQ(list.AddPollfd(6, POLLOUT), 1);
    EXPECT_EQ(list.entries()[1].fd, 6);
    EXPECT_EQ(list.entries()[1].events, POLLOUT);
    EXPECT_EQ(list.entries()[1].revents, 0);
    EXPECT_EQ(list.Poll(0), -1);
}

}  // namespace
