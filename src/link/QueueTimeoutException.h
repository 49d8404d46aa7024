#pragma once
#include <exception>

// Thrown by BlockingQueue::pop when no element arrived within the time-out.
class QueueTimeoutException : public std::exception {};
