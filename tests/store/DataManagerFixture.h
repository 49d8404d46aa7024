#pragma once
// A DataManager built from a small DBC folder written for the test: one plain message on bus 1 with
// a value table, an alarm comment and two shutdown-circuit signals, and one multi-frame message.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "DataManager.h"

inline constexpr const char* kTestDbc = R"(VERSION ""

BU_: VCU AMS

BO_ 256 Drive: 8 VCU
 SG_ Speed : 0|16@1+ (0.1,0) [0|300] "km/h" Vector__XXX
 SG_ Distance : 16|16@1+ (1,0) [0|65535] "m" Vector__XXX
 SG_ Gear : 32|8@1+ (1,0) [0|5] "" Vector__XXX
 SG_ bSDC_Rear_Imd : 40|1@1+ (1,0) [0|1] "" Vector__XXX
 SG_ bSDC_Front_Bots : 41|1@1+ (1,0) [0|1] "" Vector__XXX

BO_ 300 BLOB: 8 AMS
 SG_ BlobFrame : 0|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ BlobA : 8|16@1+ (1,0) [0|65535] "" Vector__XXX

CM_ BO_ 256 "cycle 10 Hz";
CM_ BO_ 300 "complex 6:50";
CM_ SG_ 256 Speed "{0:80,120}";
VAL_ 256 Gear 0 "N" 1 "First" ;
)";

// A fresh folder removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelm_dm_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
    std::filesystem::path path;
};

// One manager per DBC folder; `makeManager` builds further ones on the same folder (round trips).
class DataManagerTest : public ::testing::Test {
protected:
    DataManagerTest()
    {
        dbc.write("CAN1_test.dbc", kTestDbc);
        dm = makeManager();
    }

    std::unique_ptr<DataManager> makeManager() const
    {
        auto m = std::make_unique<DataManager>(dbc.path.string());
        // Records fed by a test must not leave recordings in the working folder.
        m->disableCSVLogger();
        return m;
    }

    SimpleDataSignal* sig(const std::string& name) const { return dm->getDataStore()->getSignalByName(name); }

    ScratchDir dbc;
    std::unique_ptr<DataManager> dm;
};
