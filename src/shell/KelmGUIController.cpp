// Every call the shell makes into the controller, in one place. The controller is the one door to the data
// and link side; keeping the calls here keeps the rest of the shell free of that side's headers.
//
// A shell without a controller (null: tests and benchmarks of the drawing side) answers as an empty store
// would: time 0, no recordings, no open input.
#include "KelmGUI.h"

#include "KelmController.h"
#include "SimpleDataSignal.h"


KelmController* KelmGUI::makeController() { return new KelmController(); }

void KelmGUI::deleteController()
{
    // A launcher download still running holds the controller: its transfer is aborted and its thread joined
    // before the controller goes.
    if (controller)
        controller->abortLauncherUpdate();
    launcherDownload.join();
    delete controller; // the connection side stops before the data side
    controller = nullptr;
}

void KelmGUI::controllerReleaseRetiredSignals()
{
    if (controller)
        controller->releaseRetiredSignals();
}

float KelmGUI::controllerTime()
{
    if (controller)
        return controller->getTime();
    return 0.0f;
}

float KelmGUI::controllerPointValue(const std::string& signal, float time, float* pointTime)
{
    float value = 0.0f, at = 0.0f;
    if (controller) {
        const DataPoint p = controller->getDataPointAt(signal, SimpleDataSignal::LIVE, time, "");
        value = p.value;
        at = p.time;
    }
    if (pointTime)
        *pointTime = at;
    return value;
}

std::set<std::string> KelmGUI::controllerAcquisitions()
{
    if (controller)
        return controller->getLoadedAcquisitions();
    return {};
}

std::string KelmGUI::controllerLoadAcquisition(const std::string& path)
{
    return controller ? controller->loadAcquisition(path) : std::string();
}

std::pair<float, float> KelmGUI::getCriticalRange(std::string signal)
{
    if (controller)
        return controller->getCriticalRange(signal);
    return {0.0f, 0.0f};
}

void KelmGUI::controllerStopRecordingAndLinks()
{
    if (!controller)
        return;
    controller->disableConnectionHandler();
    controller->disableProxyShare();
    controller->disableSocketServer();
    controller->disableDummyLogger();
    // No row may be queued between the recorder's thread ending and the producers stopping.
    controller->disableCSVLogger();
    controller->stopCSVLogger();
}

bool KelmGUI::controllerInputOpen()
{
    if (controller)
        return controller->isConnectionHandlerOpen();
    return false;
}

void KelmGUI::controllerCloseCSV()
{
    if (controller)
        controller->closeCSV();
}

void KelmGUI::controllerUpdateUSBDevices()
{
    if (controller)
        controller->updateUSBDevices();
}

void KelmGUI::controllerEnableInput()
{
    if (controller)
        controller->enableConnectionHandler();
}
