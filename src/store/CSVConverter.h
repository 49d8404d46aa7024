#pragma once
#include <string>

class DataStore;

// Exports one acquisition to a CSV file, resampled at a fixed period.
class CSVConverter {
public:
    explicit CSVConverter(DataStore* store) : store(store) {}
    void convert(const std::string& acquisition, float periodMs);

private:
    DataStore* store;
};
