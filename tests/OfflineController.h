#pragma once
// Controller options for tests and test programs: no USB scan, no lap-time fetch, no launcher check,
// no CAN adapter and a share server on an ephemeral port, so a controller runs anywhere without
// hardware, network or a fixed port. Callers add what else they need (a record folder, say).
#include <string>

#include "KelmController.h"

inline KelmController::Options offlineControllerOptions(const std::string& dbcFolder)
{
    KelmController::Options options;
    options.dbcFolder = dbcFolder;
    options.connections.scanUsbDevices = false;
    options.connections.fetchLapTimes = false;
    options.connections.checkLauncherUpdate = false;
    options.connections.useCanAdapter = false;
    options.connections.shareServerPort = "0";
    return options;
}
