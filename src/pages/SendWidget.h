#pragma once
// "Send what?": sends a CAN frame to the car through the current input link, once or every period from a thread
// of its own, or a flash download request. The GUI thread and the cyclic sender share the panel's fields under
// cycleMutex; the sender is stopped and joined by "Stop Cycle", by turning the cycle off, by
// cleanupBeforeClosing and by the destructor, so it never outlives the panel nor the controller behind it.
//
// The sender sends CAN frames only (types 3 and 4): while another type is picked it keeps its period without
// sending, and "Stop Cycle" stays on screen whichever type is shown.
//
// A CAN frame that the input's link could not send within a second is dropped there, not delivered late; the frame
// view shows how many were (the controller's count, which the status strip shows too).
#include "Kelm_MessageType.h"
#include "Widget.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SendWidget : public Widget {
public:
    // What sends a message: the controller's sendData unless replaced.
    using SendFunction = std::function<void(const uint8_t* bytes, uint16_t length, Kelm_MessageType type)>;

    SendWidget(KelmController* controller, KelmGUI* gui);
    ~SendWidget() override;

    void render() override;
    void cleanupBeforeClosing() override;

    void cyclicTransmissionLoop();
    // Builds the frame record from its arguments and sends it (dataLength + 8 bytes) with that type.
    void sendCANMessage(int channel, const char* idText, const char* data, int length, Kelm_MessageType type);

    // The fields the sender reads, as one copy.
    struct Settings {
        int messageType = KELM_DATA;
        int channel = 0;
        std::string canIdText = "0000";
        std::array<uint8_t, 8> dataBytes{};
        int dataLength = 8;
        int periodMs = 1000;
    };
    Settings getSettings();
    // Takes the values as the inputs would (clamped, the data text rewritten); the sender sees them from its
    // next send on.
    void setSettings(const Settings& settings);
    void setSendFunction(SendFunction function);
    void startCycle();
    // Sets the stop under the mutex, wakes the sender and joins it; a frame being sent is completed first.
    void stopCycling();
    bool isCycling() const { return cycling.load(); }
    std::string getDataHexText();

    // The frame record: bus, length, identifier (little-endian), four zero bytes, then `length` data bytes.
    static std::vector<uint8_t> frameRecord(int channel, const std::string& idText, const uint8_t* data, int length);
    // The first `length` bytes as "%02X" joined by single spaces; empty for length 0.
    static std::string hexText(const uint8_t* bytes, int length);
    // Bytes 0 .. length-1 from the text's hexadecimal digit pairs (spaces dropped); a byte without both digits
    // becomes 0, bytes from `length` on keep their values.
    static void parseHexText(const std::string& text, uint8_t* bytes, int length);
    // The name of a message type, "Unknown" for a value outside the table.
    static const char* typeName(int type);
    static bool sendsFrames(int type) { return type == KELM_CANDATA || type == KELM_CANDATA_NO_ACK; }

private:
    void send(const std::vector<uint8_t>& record, Kelm_MessageType type);
    void renderFrameView(std::unique_lock<std::mutex>& lock, bool& stopRequested);
    void renderByteFields();
    void renderStopButton(bool& stopRequested);
    void rewriteDataHexText();

    int messageType = KELM_DATA;
    int channel = 0;
    char canIdText[5] = "0000";
    std::array<uint8_t, 8> dataBytes{};
    char dataHexText[24] = "00 00 00 00 00 00 00 00";
    int dataLength = 8;
    bool cycleEnabled = false;
    int periodMs = 1000;
    std::atomic<bool> cycling{false};
    std::thread cycleThread;
    std::atomic<bool> stopCycle{false};
    std::mutex cycleMutex;
    std::condition_variable cycleCondition;
    SendFunction sendFunction; // under cycleMutex
};
