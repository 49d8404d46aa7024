#pragma once
#include <string>

class DataStore;

// Dumps every live buffer, plain and multi-frame, into one binary recording: blocks back to back,
// each a signal's name, its point count and its points oldest first (little-endian). The recording
// loader reads the file back by the signals' names.
class BinaryLogger {
public:
    explicit BinaryLogger(DataStore* store, std::string folder = "./data/binary");
    ~BinaryLogger();
    BinaryLogger(const BinaryLogger&) = delete;
    BinaryLogger& operator=(const BinaryLogger&) = delete;

    // Writes "<folder>/data_<local time>.telly", replacing a file of that name. Nothing is
    // written when no signal has a live point; a dump that fails leaves no file and says why on
    // standard error.
    void logData();

    void setFolder(const std::string& f) { folder = f; }
    const std::string& getFolder() const { return folder; }

private:
    DataStore* store;
    std::string folder;
};
