#pragma once
class DataStore;

// Dumps every live buffer into a new binary recording in "./data/binary".
class BinaryLogger {
public:
    explicit BinaryLogger(DataStore* store) : store(store) {}
    void logData();

private:
    DataStore* store;
};
