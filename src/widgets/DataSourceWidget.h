#pragma once
// The data source list: every signal of the store, filtered by the signal search, each row with a swatch of
// the signal's live colour. Rows are dragged onto graphs, views and the toolbar ("Data_Source_DND", always
// with the acquisition "RealTime"); a row's context menu changes the signal's live colour.
#include "SignalSearch.h"
#include "Widget.h"

#include <set>
#include <string>

class DataSourceWidget : public Widget {
public:
    DataSourceWidget(KelmController* controller, KelmGUI* gui);
    ~DataSourceWidget() override;

    void render() override;
    void addSignalToShow(std::string signal) override;
    void clearSignalsToShow() override;
    std::set<std::string> getSignalToShow() override;

    bool isApproximate() const { return searchRecord.approximate; }
    const std::string& getSearchText() const { return searchText; }
    // What a row shows: "~ " before the name while the list holds approximate results.
    std::string rowLabel(const std::string& signal) const;

private:
    SearchRecord searchRecord;
    bool refreshList = true;
    std::string searchText;
    std::set<std::string> signalsToShow;
};
