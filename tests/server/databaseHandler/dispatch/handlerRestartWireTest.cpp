// A database handler that ends on an exception, over real TCP, replaced as
// the supervisor replaces it: the handler made in its place takes over the
// messages and lost connections the ended one had taken and not finished.
// Every message is answered but the one whose handling threw (dropped), each
// lost connection is cleaned up and its number closed, and no frame is left
// counted on a connection. A connection accepted on a number starts with no
// frames counted, whatever its predecessor left.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "threadFault.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

class HandlerRestart : public WireFixture {
protected:
    void SetUp() override
    {
        lanes_ = 1;  // every connection on the one handler that ends
        WireFixture::SetUp();
    }
    void TearDown() override
    {
        for (auto site : {threadfault::Site::HandlerMessage, threadfault::Site::HandlerLoss}) threadfault::disarm(site);
        WireFixture::TearDown();
    }
    // What the supervisor does with a handler thread that ended: joins it
    // and makes a new one for the lane.
    void replaceEndedHandler()
    {
        ASSERT_TRUE(eventually([&] { return handler_->isEnded(); })) << "the armed fault ends the handler";
        handler_.reset();
        handler_ = std::make_unique<CdatabaseHandler>(nullptr, &switchSignal_, common_, *monitor_, 0, nullptr);
    }
    // The modes named by the mode answers `c` gets until none comes for a while.
    static std::string modeAnswers(Connection& c)
    {
        std::string seen;
        for (;;) {
            const Bytes m = next(c, 3000);
            if (m.empty()) return seen;
            if (m.size() > 3 && m[0] == 18 && m[1] == 1) seen += "mode" + std::to_string(m[3]) + " ";
        }
    }
    // Holds the frames waiting for the handler: true once none is on the
    // road from the receive thread to it (the handler has them).
    bool handlerHolds(int sock, uint32_t frames)
    {
        auto settled = [&] {
            return common_.queuedFramesOf(sock) == frames && common_.incomingMessageFromClientQueue.size() == 0 &&
                   common_.lane(0).messages.size() == 0;
        };
        return eventually([&] {
            if (!settled()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return settled();
        });
    }
};

struct FaultCase {
    const char* name;
    threadfault::Site site;
    unsigned skip;        // passes of the site before the one that throws
    const char* answers;  // the mode answers the client gets, in order
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};
class HandlerFault : public HandlerRestart, public ::testing::WithParamInterface<FaultCase> {};

// The handler holds one message behind the shut mode gate while three more
// messages of the same connection and two losses wait; then it ends on an
// exception on the second message or on the first loss.
TEST_P(HandlerFault, TheHandlerMadeInItsPlaceHandlesWhatItHadTaken)
{
    const FaultCase& c = GetParam();
    Connection client = connectClient();
    Connection gone1 = connectClient();
    Connection gone2 = connectClient();
    const int sock = serverSocketOf(client);
    const int goneSocks[] = {serverSocketOf(gone1), serverSocketOf(gone2)};

    common_.modeGate.shut();
    ASSERT_TRUE(client.sendFrame(protoclient::modeQuery(3)));
    ASSERT_TRUE(handlerHolds(sock, 1)) << "the handler takes the first message and waits at the gate";
    Bytes burst;
    for (uint8_t source : {5, 7, 9}) {
        const Bytes framed = protoclient::frame(protoclient::modeQuery(source));
        burst.insert(burst.end(), framed.begin(), framed.end());
    }
    ASSERT_TRUE(client.sendRaw(burst));
    gone1.close();
    gone2.close();
    ASSERT_TRUE(eventually([&] {
        return common_.lane(0).messages.size() == 3 && common_.lane(0).lost.size() == 2;
    })) << "the rest waits for the handler";

    threadfault::arm(c.site, c.skip);
    common_.modeGate.open();
    replaceEndedHandler();

    EXPECT_EQ(modeAnswers(client), c.answers);
    for (const int gone : goneSocks) {
        EXPECT_TRUE(eventually([&] { return !known(gone) && !isOpen(gone); }))
            << "the connection on " << gone << " is cleaned up and its number closed";
    }
    EXPECT_TRUE(eventually([&] { return common_.queuedFramesOf(sock) == 0; }))
        << common_.queuedFramesOf(sock) << " frames still counted on the connection";
    // The connection goes on being served.
    ASSERT_TRUE(client.sendFrame(protoclient::modeQuery(6)));
    EXPECT_EQ(modeAnswers(client), "mode6 ");
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HandlerFault,
    ::testing::Values(FaultCase{"OnAMessage", threadfault::Site::HandlerMessage, 1, "mode3 mode7 mode9 "},
                      FaultCase{"OnALoss", threadfault::Site::HandlerLoss, 0, "mode3 mode5 mode7 mode9 "}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A connection's predecessor on its number left frames counted (as a
// thread that failed would), one short of the bound, so that it is still
// read and its end seen. The new connection's two messages in one write are
// both read and answered: counted on top of what was left, the second would
// wait at the bound for good.
TEST_F(HandlerRestart, ANewConnectionOnANumberStartsWithNoFramesCounted)
{
    Connection old = connectClient();
    const int sock = serverSocketOf(old);
    for (uint32_t i = 1; i < CCommonData::kMaxQueuedFramesPerConnection; ++i) common_.frameQueued(sock);
    Connection next;
    ASSERT_TRUE(reconnectOnSameNumber(old, sock, next));
    EXPECT_EQ(common_.queuedFramesOf(sock), 0u);
    Bytes burst;
    for (uint8_t source : {3, 5}) {
        const Bytes framed = protoclient::frame(protoclient::modeQuery(source));
        burst.insert(burst.end(), framed.begin(), framed.end());
    }
    ASSERT_TRUE(next.sendRaw(burst));
    EXPECT_EQ(modeAnswers(next), "mode3 mode5 ");
}

}  // namespace
