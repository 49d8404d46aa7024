/*
 * Gives sinks an enabled flag, a last-resort join and record hooks that do nothing until
 * overridden.
 */
#include "OutboundConnectionHandler.h"

OutboundConnectionHandler::~OutboundConnectionHandler()
{
    {
        // Held so that a worker between testing the flag and going to sleep cannot miss the
        // notify.
        std::lock_guard<std::mutex> lock(mutex);
        stopFlag.store(true);
    }
    condition.notify_all();
    if (thread.joinable())
        thread.join();
}

void OutboundConnectionHandler::enable()
{
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(true);
}

void OutboundConnectionHandler::disable()
{
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(false);
}

void OutboundConnectionHandler::spawnOutboundHandler() {}
void OutboundConnectionHandler::enqueueData(const std::vector<unsigned char>&) {}
