#pragma once
#include <exception>

// Thrown by USBConnection::receive when no device node is open; caught by the connection's own thread.
class USBNotOpenException : public std::exception {};
