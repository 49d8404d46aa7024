// The real shell with its input switched to the replay of a record log that lights the toolbar's lamps:
// PC steady (0), AMS, TS and GO UP on, IMD off, INV from the third motor's error flag. Run from a folder that
// holds ./dbc; writes the log there as "lamps.bin" first.
#include "KelmController.h"
#include "KelmGUI.h"
#include "OfflineController.h"
#include "PacketHeader.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <vector>

namespace {

void put(std::ofstream& out, uint8_t bus, uint16_t id, uint32_t ms, const std::vector<uint8_t>& data)
{
    uint8_t header[8];
    PacketHeader{bus, static_cast<uint8_t>(data.size()), id, ms}.toBytes(header);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

} // namespace

int main()
{
    {
        std::ofstream log("lamps.bin", std::ios::binary);
        for (uint32_t ms = 10; ms <= 60000; ms += 10) {
            put(log, 0, 289, ms, {0x00, 0x0D});                 // VCU_Lamps: PC 0; AMS, TS, GO UP
            put(log, 2, 770, ms + 1, {0, 0, 0, 0, 0, 0, 1, 0}); // INV_RL_Status: M3_bError
        }
        if (!log) {
            std::fprintf(stderr, "Cannot write lamps.bin\n");
            return 1;
        }
    }
    auto* controller = new KelmController(offlineControllerOptions("./dbc"));
    controller->switchToConnectionHandler(DUMMY);
    controller->loadDummyAcquisition("lamps.bin");
    controller->enableConnectionHandler();
    try {
        KelmGUI gui(controller);
        gui.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
