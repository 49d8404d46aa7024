#pragma once
// A store for the recording targets: bus 0 described by a small DBC file with a 16-bit signal, a signed
// scaled one, a bitmap word and a multi-frame message, written into the target's scratch folder.
#include "FuzzSupport.h"

#include <memory>

#include "DataStore.h"

namespace fuzz {

inline const std::filesystem::path& dbcFolder()
{
    static const std::filesystem::path folder = [] {
        const auto p = scratch() / "dbc";
        std::filesystem::create_directories(p);
        const std::string text = R"(VERSION ""
BU_: VCU
BO_ 256 M: 8 VCU
 SG_ A : 0|16@1+ (1,0) [0|65535] "" VCU
 SG_ B : 16|16@1- (0.5,-10) [-100|100] "" VCU
 SG_ StatusWord : 32|32@1+ (1,0) [0|0] "" VCU
BO_ 257 Cells: 8 VCU
 SG_ Cell : 0|16@1+ (0.001,0) [0|5] "V" VCU
CM_ BO_ 257 "complex 4:16 cells";
CM_ SG_ 256 A "{10,20:30,40} 100 Hz";
)";
        writeFile(p / "CAN0_fuzz.dbc", reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return p;
    }();
    return folder;
}

inline std::unique_ptr<DataStore> makeStore()
{
    auto store = std::make_unique<DataStore>();
    store->loadDBCs(dbcFolder().string());
    return store;
}

} // namespace fuzz
