#pragma once
// Base of every output sink (share server, record logger, proxy share).
//
// Inputs call enqueueData on their producer threads; a sink copies the record into its own queue and
// does the slow work (compression, sending, writing) on its worker thread. A derived sink must stop
// and join its own threads in its destructor, before its members go; the base only catches a thread
// left behind.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class OutboundConnectionHandler {
public:
    OutboundConnectionHandler() = default;
    virtual ~OutboundConnectionHandler();
    OutboundConnectionHandler(const OutboundConnectionHandler&) = delete;
    OutboundConnectionHandler& operator=(const OutboundConnectionHandler&) = delete;

    virtual void enable();
    virtual void disable();
    virtual void spawnOutboundHandler();
    virtual void enqueueData(const std::vector<unsigned char>& record);

    bool isHandlerEnabled() const { return enabled.load(); }

protected:
    std::atomic<bool> enabled{false};
    std::mutex mutex;
    std::condition_variable condition;
    std::thread thread;
    std::atomic<bool> stopFlag{false};
};
