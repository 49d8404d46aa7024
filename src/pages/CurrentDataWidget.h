#pragma once
// "Current Data": every signal of the store with its value at the shared cursor, one row per signal and
// acquisition, columns "Name", "CAN number", "CAN ID", "RAW", "Converted" and "Unit". A name search (the shared
// signal search) and a hexadecimal CAN identifier filter narrow the list; both must match. Only the rows the list
// clipper hands out are read. The one saved setting is "isHex".
#include "SignalSearch.h"
#include "Widget.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DataPoint.h"

class SimpleDataSignal;

class CurrentDataWidget : public Widget {
public:
    CurrentDataWidget(KelmController* controller, KelmGUI* gui);
    ~CurrentDataWidget() override;

    void render() override;
    // Base keys and "isHex".
    void toJson(void* json) override;
    void setIsHex(bool hex) override { isHex = hex; }
    void addSignalToShow(std::string signal) override;
    void clearSignalsToShow() override;
    std::set<std::string> getSignalToShow() override;
    void onDeleteSignal(std::string signal) override;

    // The result list: every signal of the store, in the map's order.
    void initializeSignalToShow();
    // Edit callback of the CAN identifier box (user data: a SearchRecord whose target is the page).
    static int onEditCallback(ImGuiInputTextCallbackData* data);

    // The six cells of one row. `multi`: the signal has points in more than one acquisition, so the name
    // carries the acquisition's short name.
    using Cells = std::array<std::string, 6>;
    Cells rowCells(SimpleDataSignal* signal, const std::string& acquisition, const DataPoint& point, bool multi);
    // The run of letters, digits, dots and underscores that ends an acquisition name; the whole name when
    // there is none ("data/run_01.csv.gz" gives "run_01.csv.gz").
    static std::string shortAcquisitionName(const std::string& acquisition);

    bool getIsHex() const { return isHex; }
    bool isApproximate() const { return nameSearchData.approximate; }
    // The rows list of the last frame: the name search's results that pass the CAN identifier filter.
    const std::vector<SimpleDataSignal*>& getRows() const { return rows; }
    std::string tableId() const { return "Current Data##Table" + std::to_string(widgetID); }
    std::string nameBoxId() const { return "##CurrentDataText" + std::to_string(widgetID); }
    std::string canIdBoxId() const { return "##CurrentDataCanID" + std::to_string(widgetID); }

private:
    // Drops every pointer that is no longer a signal of the store. The store retires a deleted signal and frees
    // it only after the frame, so the pointers compared here are never read.
    void dropDeletedSignals();
    void buildRows();

    SearchRecord nameSearchData;
    SearchRecord canIdSearchData;
    std::string nameSearch;
    std::string canIdFilter;
    bool isHex = false;
    std::vector<SimpleDataSignal*> signalsToShow;
    std::unordered_set<SimpleDataSignal*> canIdMatches;
    std::unordered_map<std::string, DataPoint> rowPoints;

    std::vector<SimpleDataSignal*> rows;
    uint64_t seenTableChanges = 0;
    std::unordered_map<std::string, std::string> shortNames; // acquisition name -> short name
};
