#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "DataPoint.h"

class DataStore;

// Exports one acquisition as a CSV table on a fixed time grid: one row per grid time, one column
// per plain signal, each cell the signal's last point before that time (sample and hold). The
// recording loader reads the file back.
class CSVConverter {
public:
    // The working state of one signal during an export.
    struct Signal_t {
        int32_t position = 0; // first point whose time is not yet before the grid time
        bool ended = false;   // the grid time has passed the signal's last point
        std::vector<DownsampledPoint> points;
        DownsampledPoint held; // the point shown in the cells, zero until one is passed
        bool isBitmap = false;
    };

    CSVConverter();
    explicit CSVConverter(DataStore* store, std::string folder = "data");
    ~CSVConverter();

    // Writes "<folder>/data_<local time>.csv", replacing a file of that name; `periodMs` is the
    // grid step. No file when no signal has a point in the acquisition; an export that fails
    // leaves no file and says why on standard error. The folder is not created.
    void convert(const std::string& acquisition, float periodMs);

    void setFolder(const std::string& f) { folder = f; }
    const std::string& getFolder() const { return folder; }

private:
    DataStore* store = nullptr;
    std::string folder = "data";
};
