#pragma once
// The CAN adapter calls the bootloader programmer makes: open a channel, filter its identifiers, read and
// write one frame at a time. Names and numeric values are the adapter library's, so code written against it
// reads the same; the calls go to Linux SocketCAN by default (pcan/SimulatedBus.h swaps in a bus of
// simulated control units for tests).
//
// Every call is safe from several threads at once (one lock per channel) and none blocks: a read with
// nothing queued answers PCAN_ERROR_QRCVEMPTY at once. Frames this process writes are never read back.
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;

using TPCANHandle = WORD;
using TPCANStatus = DWORD;
using TPCANBaudrate = WORD;
using TPCANType = BYTE;
using TPCANMode = BYTE;
using TPCANMessageType = BYTE;

// Channels: the USB adapters, in the order the system lists them.
constexpr TPCANHandle PCAN_NONEBUS = 0x00;
constexpr TPCANHandle PCAN_USBBUS1 = 0x51;
constexpr TPCANHandle PCAN_USBBUS2 = 0x52;
constexpr TPCANHandle PCAN_USBBUS3 = 0x53;
constexpr TPCANHandle PCAN_USBBUS4 = 0x54;
constexpr TPCANHandle PCAN_USBBUS5 = 0x55;
constexpr TPCANHandle PCAN_USBBUS6 = 0x56;
constexpr TPCANHandle PCAN_USBBUS7 = 0x57;
constexpr TPCANHandle PCAN_USBBUS8 = 0x58;

// Bit rates. SocketCAN takes the interface's rate as the system configured it, so the value is only checked.
constexpr TPCANBaudrate PCAN_BAUD_1M = 0x0014;
constexpr TPCANBaudrate PCAN_BAUD_500K = 0x001C;
constexpr TPCANBaudrate PCAN_BAUD_250K = 0x011C;
constexpr TPCANBaudrate PCAN_BAUD_125K = 0x031C;

constexpr TPCANMode PCAN_MODE_STANDARD = 0x00;
constexpr TPCANMode PCAN_MODE_EXTENDED = 0x02;

constexpr TPCANMessageType PCAN_MESSAGE_STANDARD = 0x00;
constexpr TPCANMessageType PCAN_MESSAGE_RTR = 0x01;
constexpr TPCANMessageType PCAN_MESSAGE_EXTENDED = 0x02;

// Status codes (bit flags, as the library defines them).
constexpr TPCANStatus PCAN_ERROR_OK = 0x00000;
constexpr TPCANStatus PCAN_ERROR_XMTFULL = 0x00001;     // transmit buffer full
constexpr TPCANStatus PCAN_ERROR_OVERRUN = 0x00002;     // frames lost before they were read
constexpr TPCANStatus PCAN_ERROR_BUSOFF = 0x00010;      // the controller left the bus
constexpr TPCANStatus PCAN_ERROR_QRCVEMPTY = 0x00020;   // nothing to read
constexpr TPCANStatus PCAN_ERROR_QXMTFULL = 0x00080;    // transmit queue full
constexpr TPCANStatus PCAN_ERROR_NODRIVER = 0x00200;    // no CAN support in the system
constexpr TPCANStatus PCAN_ERROR_ILLHW = 0x01400;       // no adapter behind the channel
constexpr TPCANStatus PCAN_ERROR_ILLPARAMVAL = 0x08000; // a parameter out of range
constexpr TPCANStatus PCAN_ERROR_UNKNOWN = 0x10000;
constexpr TPCANStatus PCAN_ERROR_INITIALIZE = 0x4000000; // channel not initialised (or its adapter vanished)

struct TPCANMsg {
    DWORD ID;                 // 11-bit identifier (29-bit with PCAN_MESSAGE_EXTENDED)
    TPCANMessageType MSGTYPE; // PCAN_MESSAGE_*
    BYTE LEN;                 // data length, 0 to 8
    BYTE DATA[8];
};

struct TPCANTimestamp {
    DWORD millis;         // milliseconds
    WORD millis_overflow; // times millis wrapped
    WORD micros;          // microseconds within the millisecond
};

// Opens (or reopens) the channel. The last three arguments matter only for non-plug-and-play adapters.
TPCANStatus CAN_Initialize(TPCANHandle channel, TPCANBaudrate bitRate, TPCANType hardwareType = 0, DWORD ioPort = 0,
                           WORD interrupt = 0);
// From now on reads deliver only identifiers from..to of the mode's kind (standard or extended).
TPCANStatus CAN_FilterMessages(TPCANHandle channel, DWORD from, DWORD to, TPCANMode mode);
// The oldest received frame, or PCAN_ERROR_QRCVEMPTY; `timestamp` may be null.
TPCANStatus CAN_Read(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp);
// Queues one frame for sending.
TPCANStatus CAN_Write(TPCANHandle channel, TPCANMsg* message);
// Closes the channel; reads and writes answer PCAN_ERROR_INITIALIZE until it is opened again.
TPCANStatus CAN_Uninitialize(TPCANHandle channel);
