#pragma once
// One control unit that answered the bootloader programmer's id query, and one row of the
// programmer panel's device table. Both order and compare by id alone, so a set of them holds one
// entry per device whatever names the replies carried.
#include <cstdint>
#include <string>
#include <utility>

class ProgrammerEntry {
public:
    ProgrammerEntry() = default;
    ProgrammerEntry(uint8_t id, std::string name) : id(id), name(std::move(name)) {}

    void setId(uint8_t v) { id = v; }
    uint8_t getId() const { return id; }
    void setName(const std::string& v) { name = v; }
    std::string getName() const { return name; }

    bool operator<(const ProgrammerEntry& o) const { return id < o.id; }
    bool operator==(const ProgrammerEntry& o) const { return id == o.id; }

private:
    uint8_t id = 0;
    std::string name; // at most 4 characters, as the device's reply carries them
};

struct DeviceEntry_t {
    ProgrammerEntry entry;
    std::string hexPath; // the HEX file chosen for this id, empty when none

    bool operator<(const DeviceEntry_t& o) const { return entry < o.entry; }
    bool operator==(const DeviceEntry_t& o) const { return entry == o.entry; }
};
