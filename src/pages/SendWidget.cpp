/*
 * Turns the panel's fields into CAN frame records and passes them to sendFunction, from the GUI
 * thread for a single send and from cycleThread for a repeated one. render holds cycleMutex while
 * it shows and edits the fields, and lets go of it around sending and starting the cycle. The
 * sender copies the fields under the same mutex and sends from its copies with the mutex free. A
 * wish to stop is only noted during drawing and carried out at the end of render, since stopping
 * joins the thread.
 */
#include "SendWidget.h"

#include "KelmController.h"
#include "WidgetFactory.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Reading ends at the first character that is no hexadecimal digit. The wide result lets callers
// compare with 0xFFFF before they narrow it.
unsigned long hexValue(const std::string& text) { return text.empty() ? 0 : std::strtoul(text.c_str(), nullptr, 16); }

// Cuts the text to fit and always terminates it. size must be at least 1, or size - 1 would wrap
// around.
void copyText(char* buffer, size_t size, const std::string& text)
{
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

SendWidget::SendWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "send";
    title = "Send what?";
    // The function keeps the bare controller pointer, so the cycle has to end before the
    // controller does. Without a controller it stays empty and sending does nothing.
    if (controller)
        sendFunction = [controller](const uint8_t* bytes, uint16_t length, Kelm_MessageType type) {
            controller->sendData(bytes, length, type);
        };
}

// Destroying a std::thread that is still joinable ends the process, so the join must come before
// the members go. A second stop after cleanupBeforeClosing finds nothing to join.
SendWidget::~SendWidget() { stopCycling(); }

void SendWidget::cleanupBeforeClosing() { stopCycling(); }

const char* SendWidget::typeName(int type)
{
    for (const auto& [value, text] : messageTypeOptions)
        if (static_cast<int>(value) == type)
            return text;
    return "Unknown";
}

// Channel 1, identifier "1A2" and the bytes 10 20 give 01 02 A2 01 00 00 00 00 10 20. The length
// is held to 0..8 and data must have that many bytes; for length 0 it is not read. Only the low 16
// bits of the identifier and the low 8 of the channel are kept.
std::vector<uint8_t> SendWidget::frameRecord(int channel, const std::string& idText, const uint8_t* data, int length)
{
    const int n = std::clamp(length, 0, 8);
    const auto id = static_cast<uint16_t>(hexValue(idText));
    std::vector<uint8_t> record = {static_cast<uint8_t>(channel),
                                   static_cast<uint8_t>(n),
                                   static_cast<uint8_t>(id),
                                   static_cast<uint8_t>(id >> 8),
                                   0,
                                   0,
                                   0,
                                   0};
    record.resize(8 + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        record[8 + static_cast<size_t>(i)] = data[i];
    return record;
}

std::string SendWidget::hexText(const uint8_t* bytes, int length)
{
    std::string text;
    for (int i = 0; i < std::clamp(length, 0, 8); ++i) {
        if (i)
            text += ' ';
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

// Pairs are counted after the spaces are gone, so a digit inserted early shifts all later bytes.
// "1A 2" with length 2 becomes "1A2": byte 0 is 0x1A, and byte 1 has only one digit and becomes 0.
void SendWidget::parseHexText(const std::string& text, uint8_t* bytes, int length)
{
    std::string digits = text;
    std::erase(digits, ' ');
    for (int i = 0; i < std::clamp(length, 0, 8); ++i) {
        const size_t at = static_cast<size_t>(2 * i);
        bytes[i] =
            at + 1 < digits.size() ? static_cast<uint8_t>(std::strtoul(digits.substr(at, 2).c_str(), nullptr, 16)) : 0;
    }
}

// The caller must hold cycleMutex. Eight bytes make 16 digits and 7 spaces, which with the
// terminator fill the 24 characters exactly.
void SendWidget::rewriteDataHexText()
{
    copyText(dataHexText, sizeof dataHexText, hexText(dataBytes.data(), dataLength));
}

// Copied under one lock, so the values belong together even while another thread changes them.
SendWidget::Settings SendWidget::getSettings()
{
    std::lock_guard lock(cycleMutex);
    return {messageType, channel, canIdText, dataBytes, dataLength, periodMs};
}

void SendWidget::setSettings(const Settings& s)
{
    std::lock_guard lock(cycleMutex);
    messageType = s.messageType;
    channel = std::clamp(s.channel, 0, 255);
    const std::string id = s.canIdText.substr(0, 4);
    // Four hexadecimal digits cannot exceed FFFF, but text such as "-1" can: strtoul wraps it to a
    // huge value, which is replaced here.
    copyText(canIdText, sizeof canIdText, hexValue(id) > 0xFFFF ? "FFFF" : id);
    dataBytes = s.dataBytes;
    dataLength = std::clamp(s.dataLength, 0, 8);
    periodMs = std::max(s.periodMs, 1);
    // Must come last, as the text is made from both the new bytes and the new length.
    rewriteDataHexText();
}

std::string SendWidget::getDataHexText()
{
    std::lock_guard lock(cycleMutex);
    return dataHexText;
}

void SendWidget::setSendFunction(SendFunction function)
{
    std::lock_guard lock(cycleMutex);
    sendFunction = std::move(function);
}

// The caller must not hold cycleMutex, which is not recursive. The function is copied under the
// lock and called outside it, so a slow send does not block the other thread and setSendFunction
// can replace the original meanwhile.
void SendWidget::send(const std::vector<uint8_t>& record, Kelm_MessageType type)
{
    SendFunction function;
    {
        std::lock_guard lock(cycleMutex);
        function = sendFunction;
    }
    if (function)
        function(record.data(), static_cast<uint16_t>(record.size()), type);
}

// A null identifier text counts as empty and gives identifier 0.
void SendWidget::sendCANMessage(int channel, const char* idText, const char* data, int length, Kelm_MessageType type)
{
    send(frameRecord(channel, idText ? idText : "", reinterpret_cast<const uint8_t*>(data), length), type);
}

// Does nothing while a cycle runs, because assigning to a std::thread that is still joinable ends
// the process.
void SendWidget::startCycle()
{
    if (cycling.load())
        return;
    // Cleared before the thread starts; a stop left over from the previous cycle would end the
    // loop before its first send.
    stopCycle.store(false);
    cycling.store(true);
    cycleThread = std::thread(&SendWidget::cyclicTransmissionLoop, this);
}

// Must be called without cycleMutex and not from the sender itself: the sender needs the mutex to
// finish, and a thread cannot join itself. Calling it with no cycle running is harmless, as
// startCycle clears the flag again.
void SendWidget::stopCycling()
{
    {
        std::lock_guard lock(cycleMutex);
        // Set under the mutex so that it cannot fall between the sender's check and its wait. The
        // wake-up would then be lost and the join would last up to a whole period.
        stopCycle.store(true);
    }
    cycleCondition.notify_all();
    if (cycleThread.joinable())
        cycleThread.join();
    cycling.store(false);
}

// Sends at once, then waits out the period. Each round works on its own copy of the fields, so an
// edit, even to the period, counts from the next round on. With a period of 100 ms and a send that
// takes 30 ms, sends start about 130 ms apart.
void SendWidget::cyclicTransmissionLoop()
{
    std::unique_lock lock(cycleMutex);
    while (!stopCycle.load()) {
        const int type = messageType;
        const std::vector<uint8_t> record = frameRecord(channel, canIdText, dataBytes.data(), dataLength);
        const auto period = std::chrono::milliseconds(periodMs);
        const SendFunction function = sendFunction;
        lock.unlock();
        // Only CAN frames go out cyclically: any other type picked meanwhile would send this record as, say, a
        // flash download request every period.
        if (sendsFrames(type) && function)
            function(record.data(), static_cast<uint16_t>(record.size()), static_cast<Kelm_MessageType>(type));
        lock.lock();
        // The period starts when the send has returned, so it never includes the send itself.
        const auto deadline = std::chrono::steady_clock::now() + period;
        // The wait releases the mutex, so the panel can be drawn and edited meanwhile. The
        // condition sends the thread back to sleep after a wake-up that was no stop, and the
        // steady clock keeps the deadline free of changes to the system time.
        cycleCondition.wait_until(lock, deadline, [this] { return stopCycle.load(); });
    }
}

// Only notes the click. Its callers hold cycleMutex, under which stopCycling would block for ever.
void SendWidget::renderStopButton(bool& stopRequested)
{
    if (ImGui::Button("Stop Cycle", ImVec2(100, 30)))
        stopRequested = true;
    else {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0, 1, 0, 1), "Transmitting every %d ms", periodMs);
    }
}

void SendWidget::renderByteFields()
{
    ImGui::TextUnformatted("Bytes:");
    // Besides leaving nothing to draw, a length of 0 would give the clamp for perRow an upper
    // bound below its lower one, which std::clamp does not allow.
    if (dataLength == 0)
        return;
    ImGui::SameLine();
    // The fields share the row after the label, each up to 50 px wide but never too narrow for "255"; on a
    // panel narrower than eight such fields they continue on the next rows, under the first, rather than run
    // past the panel's edge.
    const float left = ImGui::GetCursorPosX();
    const float room = ImGui::GetContentRegionAvail().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float least = ImGui::CalcTextSize("255").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    // n fields need n * least + (n - 1) * spacing, hence the extra spacing on both sides of the
    // division. With room 200, least 30 and spacing 8, 208 / 38 gives 5 per row, each (200 - 32) /
    // 5 = 33.6 wide.
    const int perRow = std::clamp(static_cast<int>((room + spacing) / (least + spacing)), 1, dataLength);
    const float width =
        std::clamp((room - spacing * static_cast<float>(perRow - 1)) / static_cast<float>(perRow), least, 50.0f);
    for (int i = 0; i < dataLength; ++i) {
        if (i % perRow != 0)
            ImGui::SameLine();
        else if (i > 0)
            ImGui::SetCursorPosX(left);
        // The fields all carry the label "##byte", so the pushed index is what tells them apart
        // for ImGui.
        ImGui::PushID(i);
        int value = dataBytes[static_cast<size_t>(i)];
        ImGui::SetNextItemWidth(width);
        if (ImGui::InputInt("##byte", &value, 0, 0)) {
            dataBytes[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(value, 0, 255));
            rewriteDataHexText();
        }
        ImGui::PopID();
    }
}

// Entered and left with the lock held. It is released only around the single send and the start of
// the cycle, so no field may be used between unlock and lock.
void SendWidget::renderFrameView(std::unique_lock<std::mutex>& lock, bool& stopRequested)
{
    ImGui::Text("%s - Transmit Message", messageType == KELM_CANDATA ? "CAN Data" : "CAN Data (No ACK)");
    ImGui::Separator();

    if (ImGui::BeginTable("##MessageProps", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("Label", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableSetupColumn("Input", ImGuiTableColumnFlags_WidthStretch);
        auto label = [](const char* text) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(text);
            ImGui::TableNextColumn();
        };
        label("CAN Channel:");
        ImGui::SetNextItemWidth(80);
        if (ImGui::InputInt("##CANChannel", &channel, 1, 1))
            channel = std::clamp(channel, 0, 255);
        label("ID (Hex):");
        ImGui::SetNextItemWidth(120);
        if (ImGui::InputText("##MessageIDInput", canIdText, sizeof canIdText,
                             ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase)) {
            canIdText[4] = '\0';
            if (hexValue(canIdText) > 0xFFFF)
                copyText(canIdText, sizeof canIdText, "FFFF");
        }
        ImGui::SameLine();
        ImGui::TextUnformatted("(0-FFFF)");
        label("Data Length:");
        ImGui::SetNextItemWidth(80);
        ImGui::SliderInt("##DataLength", &dataLength, 0, 8, "%d bytes");
        // A slider also accepts a typed value outside its range, and the length must not exceed
        // the eight entries of dataBytes.
        dataLength = std::clamp(dataLength, 0, 8);
        ImGui::EndTable();
    }

    ImGui::Spacing();
    ImGui::TextUnformatted("Data:");
    ImGui::Separator();
    ImGui::TextUnformatted("Hex:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(std::min(300.0f, ImGui::GetContentRegionAvail().x));
    if (ImGui::InputText("##DataHex", dataHexText, sizeof dataHexText,
                         ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase)) {
        // The typed text is read into the bytes and written back from them, which restores the
        // spacing and drops digits beyond the data length.
        parseHexText(dataHexText, dataBytes.data(), dataLength);
        rewriteDataHexText();
    }
    renderByteFields();

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::TextUnformatted("Transmission Options:");
    const bool wasEnabled = cycleEnabled;
    ImGui::Checkbox("Enable Cycle Time", &cycleEnabled);
    if (cycleEnabled) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(100);
        ImGui::InputInt("ms##CycleTime", &periodMs, 10, 100);
        periodMs = std::max(periodMs, 1);
    }
    // True only in the frame in which the box is unticked during a running cycle.
    if (wasEnabled && !cycleEnabled && cycling.load())
        stopRequested = true;

    ImGui::Spacing();
    if (ImGui::Button("Send Once", ImVec2(100, 30))) {
        // Built while the lock is held, so the record cannot mix old and new fields; send then
        // takes the mutex itself.
        const std::vector<uint8_t> record = frameRecord(channel, canIdText, dataBytes.data(), dataLength);
        const auto type = static_cast<Kelm_MessageType>(messageType);
        lock.unlock();
        send(record, type);
        lock.lock();
    }
    if (cycleEnabled) {
        ImGui::SameLine();
        if (cycling.load()) {
            renderStopButton(stopRequested);
        } else if (ImGui::Button("Start Cycle", ImVec2(100, 30))) {
            lock.unlock();
            startCycle();
            lock.lock();
        }
    }

    // What the one-second bound covers and what it cannot: the car answers nothing, so a frame that left is out
    // of the workstation's sight however long it then waits in the car's buffers.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("Over the socket input, a frame that cannot leave this computer within 1 s is dropped and "
                       "counted. A frame that left can still wait in the car's receive buffer and arrive many "
                       "seconds late: the car sends no answer, so that delay cannot be seen here.");
    ImGui::PopStyleColor();

    // CAN frames go out only while they are recent: what the link could not send in time is dropped and shown.
    const uint64_t late = controller ? controller->getDroppedLateFrames() : 0;
    if (late > 0)
        ImGui::TextColored(ImVec4(1, 0, 0, 1), "%llu frames dropped: the link could not send them within 1 s",
                           static_cast<unsigned long long>(late));

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::TextUnformatted("Message Summary:");
    // The identifier is padded to four digits: "1A2" is shown as 0x01A2.
    ImGui::TextUnformatted(fmt::format("ID: 0x{:04X} ({} bytes)", hexValue(canIdText), dataLength).c_str());
}

void SendWidget::render()
{
    bool stopRequested = false;
    if (beginPanel()) {
        // Lives until the end of this block, so it is gone before stopCycling runs below.
        std::unique_lock lock(cycleMutex);
        ImGui::TextUnformatted("Message Type:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(std::min(ImGui::CalcItemWidth(), ImGui::GetContentRegionAvail().x));
        if (ImGui::BeginCombo("##MessageType", typeName(messageType))) {
            for (const auto& [value, text] : messageTypeOptions) {
                const bool selected = static_cast<int>(value) == messageType;
                if (ImGui::Selectable(text, selected))
                    messageType = static_cast<int>(value);
                if (selected)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        ImGui::Separator();
        if (messageType == KELM_FLASH_DOWNLOAD) {
            ImGui::TextUnformatted("Flash Download Request");
            ImGui::Spacing();
            // The button is drawn without a controller too, but then a click has no effect.
            if (ImGui::Button("Send Flash Download Request", ImVec2(200, 30)) && controller) {
                lock.unlock();
                controller->sendFlashDownloadRequest();
                lock.lock();
            }
        } else if (sendsFrames(messageType)) {
            renderFrameView(lock, stopRequested);
        } else {
            ImGui::Text("Message type '%s' not implemented", typeName(messageType));
        }
        // A cycle started in the CAN data view keeps its stop button whichever type is shown now.
        if (!sendsFrames(messageType) && cycling.load()) {
            ImGui::Separator();
            renderStopButton(stopRequested);
        }
    }
    endPanel();
    // Joined with the mutex released, so the sender can finish its send and see the stop.
    if (stopRequested)
        stopCycling();
}
