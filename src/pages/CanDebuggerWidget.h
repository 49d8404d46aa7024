#pragma once
// "CAN Debugger": one row per CAN message that arrived since the last clear, described messages first (each
// expands into its signals with their decoded values and a "Plot" button), unknown ones after them. A search text
// narrows the table to messages or signals whose names contain it and hides the unknown messages.
//
// The rows are laid out as one flat list (message rows, then the rows of an open message's signals) and only
// the rows the list clipper hands out are drawn, so thousands of expanded messages cost only what is visible.
#include "PacketHeader.h"
#include "Widget.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DataMessage;
namespace dbc {
class Signal;
}

class CanDebuggerWidget : public Widget {
public:
    CanDebuggerWidget(KelmController* controller, KelmGUI* gui);
    ~CanDebuggerWidget() override;

    void render() override;

    using Cells = std::array<std::string, 9>;
    // The cells of a message row ("Name" and "Plot" are drawn as a tree node and stay empty here). An unknown
    // message takes its length from the key and shows no count.
    static Cells messageCells(const PacketHeader& key, const DataMessage& message, bool known);
    // The cells of a signal row of a described message; "Plot" stays empty (it is a button). The value is decoded
    // only from the payload bytes the store holds (at most 8, at most the message's length): a signal beyond them
    // shows an empty value.
    static Cells signalCells(const DataMessage& message, const dbc::Signal& signal, bool rawData);
    // The first `length` bytes (at most 8) of a payload, payload byte 0 in the lowest byte, each as "XX ".
    static std::string payloadText(uint64_t raw, int length);

    struct Row {
        PacketHeader key;
        DataMessage* message = nullptr;
        const dbc::Signal* signal = nullptr; // null on a message row
        bool known = true;
    };
    // The rows of the last frame in table order, drawn or clipped.
    const std::vector<Row>& getRows() const { return rows; }
    std::string tableId() const { return "CAN messages##" + std::to_string(widgetID); }
    std::string searchId() const { return "##Signal Name" + std::to_string(widgetID); }
    void setSearchText(std::string text) { searchText = std::move(text); }

private:
    void refreshMaps();
    void layOutRows();
    void drawRow(const Row& row, bool rawData);
    // Whether a message's tree node is open; its id lives in the scope of the message's key.
    bool isNodeOpen(const Row& row);

    std::string searchText;
    std::map<PacketHeader, DataMessage*> knownMessages;
    std::map<PacketHeader, DataMessage*> unknownMessages;
    std::vector<Row> rows;
};
