#pragma once
#include <exception>

// Thrown by USBConnection::receive after a failed read or a record whose length byte is over 8; the
// device has been closed by then and the connection's thread opens it again.
class USBReadErrorException : public std::exception {};
