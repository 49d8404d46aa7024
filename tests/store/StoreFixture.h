#pragma once
// A store holding a few plain signals decoded from one DBC message, fed like the live path does.
#include <array>
#include <memory>
#include <mutex>

#include "DataStore.h"
#include "SimpleDataSignal.h"
#include "dbc/Dbc.h"

class StoreFixture {
public:
    // Message 0x100: A (bytes 0-1), B (bytes 2-3), AB (bytes 4-5), all 16-bit unsigned, factor 1.
    StoreFixture()
    {
        net = dbc::Network::loadFromString(R"(VERSION ""
BO_ 256 M: 8 VCU
 SG_ A : 0|16@1+ (1,0) [0|65535] "" VCU
 SG_ B : 16|16@1+ (1,0) [0|65535] "" VCU
 SG_ AB : 32|16@1+ (1,0) [0|65535] "" VCU
)",
                                           "store.dbc");
        for (const auto& s : net->findMessage(256)->signals())
            addPlain(s.name(), &s);
        store.reloadSymbolTable();
        store.recompileExpressions();
    }

    SimpleDataSignal* addPlain(const std::string& name, const dbc::Signal* dbcSignal = nullptr, int capacity = 1000)
    {
        auto* s = new SimpleDataSignal();
        s->setName(name);
        s->setSignal(dbcSignal);
        s->setMaxBufferSize(capacity);
        s->addDataBuffer("RealTime", capacity);
        store.getSimpleDataSignals()[name] = s;
        return s;
    }

    SimpleDataSignal* signal(const std::string& name) { return store.getSignalByName(name); }

    // One record of message 0x100 at store clock `ms`, each signal updated under the store mutex as
    // the live path does.
    void feed(uint32_t ms, uint16_t a, uint16_t b = 0, uint16_t ab = 0)
    {
        std::array<uint8_t, 16> r{0, 8, 0x00, 0x01, 0, 0, 0, 0};
        const uint16_t v[3] = {a, b, ab};
        for (int i = 0; i < 3; ++i) {
            r[8 + 2 * i] = static_cast<uint8_t>(v[i]);
            r[9 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
        }
        for (const char* n : {"A", "B", "AB"}) {
            std::lock_guard lock(store.getMutex());
            if (SimpleDataSignal* s = store.getSignalByName(n))
                s->unpackData("RealTime", r.data(), r.size(), ms);
        }
    }

    std::unique_ptr<dbc::Network> net;
    DataStore store;
};
