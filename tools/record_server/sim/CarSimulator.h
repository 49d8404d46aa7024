#pragma once
// A simulated car that speaks a folder of DBC files: every message of every file named CAN<n>...
// on bus n, at the rate its comment gives ("<N> Hz"; 10 Hz where none is given), its signals filled
// from a DrivingModel and encoded with the file's own layouts. Multi-frame messages ("complex")
// send one whole block a second (frames 0.. then 255): the cell voltages and temperatures, the
// boards' firmware texts, or a slow wave for blocks the model does not know. Once a second each
// come a radio link quality record and a frame of an identifier no file describes.
//
// Records are made in time order with the simulated time in ms in the header; several records may
// share a millisecond, as on a real bus.
#include "DrivingModel.h"

#include <dbc/Dbc.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CarSimulator {
public:
    struct Options {
        std::string dbcFolder = "dbc";
        uint64_t seed = 1;
        double rateFactor = 1.0; // multiplies every rate
    };

    // Null with *error when the folder cannot be read or holds no usable DBC file.
    static std::unique_ptr<CarSimulator> create(const Options& options, std::string* error);

    // The next record (8-byte header and its data bytes); the simulation never ends.
    void next(std::vector<uint8_t>& record);
    // Time of the record that next() gives next, in ms.
    uint32_t nextTimeMs() const;
    // Bytes of records made per second of simulated time, headers included.
    double bytesPerSecond() const;

    // The identifier on bus kUnknownBus that no file describes, sent once a second.
    uint16_t unknownIdentifier() const { return unknownId; }
    static constexpr uint8_t kUnknownBus = 1;

private:
    CarSimulator(const Options& options);

    struct Fill {
        const dbc::Signal* signal;
        const double* value; // from the model, or null: a slow wave inside the signal's range
    };
    struct Plain {
        uint8_t bus;
        const dbc::Message* message;
        std::vector<Fill> fills;
        std::vector<dbc::SignalValue> values;
        std::vector<uint8_t> frame;
    };
    enum class BlockKind { CellVoltages, CellTemperatures, Firmware, Wave };
    struct Block {
        uint8_t bus;
        const dbc::Message* message;
        BlockKind kind;
        std::string text; // the firmware text
        int frames;
    };
    enum class Kind : uint8_t { Plain, Block, LinkQuality, Unknown };
    struct Schedule {
        Kind kind;
        size_t index;
        int64_t periodUs;
        int64_t dueUs;
    };

    void addNetwork(const dbc::Network& network, uint8_t bus);
    void emitPlain(Plain& p, uint32_t ms);
    void emitBlock(const Block& b, uint32_t ms);
    void push(uint8_t bus, uint16_t id, uint32_t ms, const uint8_t* data, size_t length);
    double wave(const dbc::Signal& s, double phase) const;

    Options options;
    DrivingModel model;
    std::vector<std::unique_ptr<dbc::Network>> networks;
    std::vector<Plain> plain;
    std::vector<Block> blocks;
    std::vector<Schedule> schedule;
    // Records made but not handed out yet (a block's frames all come due at once).
    std::deque<std::vector<uint8_t>> ready;
    uint64_t unknownCounter = 0;
    uint16_t unknownId = 0x7AB;
    std::set<uint16_t> describedOnUnknownBus;
};
