#include <gtest/gtest.h>

#include <atomic>

#include "ConnectionHandler.h"
#include "OutboundConnectionHandler.h"

namespace {

// A sink whose worker waits on the base's condition variable until the base asks it to stop.
class WaitingSink : public OutboundConnectionHandler {
public:
    explicit WaitingSink(std::atomic<bool>* ended = nullptr) : ended(ended) {}
    void spawnOutboundHandler() override
    {
        // The base's destructor stops this worker after this class is gone: the worker holds on to the
        // base's members and its own copy of the flag, never to this object.
        thread = std::thread([&mutex = mutex, &condition = condition, &stopFlag = stopFlag, ended = ended] {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [&stopFlag] { return stopFlag.load(); });
            if (ended)
                ended->store(true);
        });
    }
    std::atomic<bool>* ended;
};

class TrackedInput : public ConnectionHandler {
public:
    explicit TrackedInput(bool* destroyed) : ConnectionHandler(nullptr), destroyed(destroyed) {}
    ~TrackedInput() override { *destroyed = true; }
    bool* destroyed;
};

} // namespace

TEST(ConnectionHandler, BaseDefaultsDoNothing)
{
    ConnectionHandler input(nullptr);
    EXPECT_EQ(input.getDataManager(), nullptr);
    EXPECT_FLOAT_EQ(input.getDummySpeed(), 0.0f);
    input.setDummySpeed(4.0f);
    input.loadDummyData("/nonexistent");
    EXPECT_FLOAT_EQ(input.getDummySpeed(), 0.0f);
    EXPECT_FALSE(input.isOpen());
    EXPECT_FALSE(input.isEnabled());
    input.enable();
    EXPECT_TRUE(input.isEnabled());
    input.disable();
    EXPECT_FALSE(input.isEnabled());
    input.stop(); // no thread: returns at once
}

TEST(ConnectionHandler, SinkListKeepsDuplicatesAndRemovesFirstMatchOnly)
{
    ConnectionHandler input(nullptr);
    WaitingSink a, b;
    input.addOutboundConnectionHandler(&a);
    input.addOutboundConnectionHandler(&b);
    input.addOutboundConnectionHandler(&a);
    using List = std::vector<OutboundConnectionHandler*>;
    EXPECT_EQ(input.getOutboundConnectionHandlers(), (List{&a, &b, &a}));
    input.removeOutboundConnectionHandler(&a);
    EXPECT_EQ(input.getOutboundConnectionHandlers(), (List{&b, &a}));
    WaitingSink absent;
    input.removeOutboundConnectionHandler(&absent);
    EXPECT_EQ(input.getOutboundConnectionHandlers(), (List{&b, &a}));
}

TEST(ConnectionHandler, DeletingThroughBasePointerRunsInputDestructor)
{
    bool destroyed = false;
    ConnectionHandler* input = new TrackedInput(&destroyed);
    input->stop();
    delete input;
    EXPECT_TRUE(destroyed);
}

TEST(OutboundConnectionHandler, DestroyingSinkEndsItsWaitingWorker)
{
    std::atomic<bool> ended{false};
    {
        WaitingSink sink(&ended);
        sink.spawnOutboundHandler();
        sink.enable();
        EXPECT_TRUE(sink.isHandlerEnabled());
        sink.disable();
        EXPECT_FALSE(sink.isHandlerEnabled());
    }
    EXPECT_TRUE(ended.load());
}
