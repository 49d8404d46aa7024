// Every call the shell makes into the controller, in one place. The controller is the one door to the data
// and link side; keeping the calls here keeps the rest of the shell free of that side's headers.
//
// A shell without a controller (null: tests and benchmarks of the drawing side) answers as an empty store
// would: time 0, no recordings, no open input.
#include "KelmGUI.h"

#include "KelmController.h"

#define KELM_HAS_CONTROLLER 1

KelmController* KelmGUI::makeController()
{
#ifdef KELM_HAS_CONTROLLER
    return new KelmController();
#else
    return nullptr;
#endif
}

void KelmGUI::deleteController()
{
    // A launcher download still running holds the controller: its transfer is aborted and its thread joined
    // before the controller goes.
    if (controller)
        controller->abortLauncherUpdate();
    launcherDownload.join();
#ifdef KELM_HAS_CONTROLLER
    delete controller; // the connection side stops before the data side
#endif
    controller = nullptr;
}

void KelmGUI::controllerReleaseRetiredSignals()
{
#ifdef KELM_HAS_CONTROLLER
    if (controller)
        controller->releaseRetiredSignals();
#endif
}

float KelmGUI::controllerTime()
{
#ifdef KELM_HAS_CONTROLLER
    if (controller)
        return controller->getTime();
#endif
    return 0.0f;
}

float KelmGUI::controllerPointValue(const std::string& signal, float time, float* pointTime)
{
    float value = 0.0f, at = 0.0f;
#ifdef KELM_HAS_CONTROLLER
    if (controller) {
        const DataPoint p = controller->getDataPointAt(signal, "RealTime", time, "");
        value = p.value;
        at = p.time;
    }
#endif
    if (pointTime)
        *pointTime = at;
    return value;
}

std::set<std::string> KelmGUI::controllerAcquisitions()
{
#ifdef KELM_HAS_CONTROLLER
    if (controller)
        return controller->getLoadedAcquisitions();
#endif
    return {};
}

void KelmGUI::controllerLoadAcquisition(const std::string& path)
{
#ifdef KELM_HAS_CONTROLLER
    if (controller)
        controller->loadAcquisition(path);
#endif
}

std::pair<float, float> KelmGUI::getCriticalRange(std::string signal)
{
#ifdef KELM_HAS_CONTROLLER
    if (controller)
        return controller->getCriticalRange(signal);
#endif
    return {0.0f, 0.0f};
}

void KelmGUI::controllerStopRecordingAndLinks()
{
#ifdef KELM_HAS_CONTROLLER
    if (!controller)
        return;
    controller->disableConnectionHandler();
    controller->disableProxyShare();
    controller->disableSocketServer();
    controller->disableDummyLogger();
    // No row may be queued between the recorder's thread ending and the producers stopping.
    controller->disableCSVLogger();
    controller->stopCSVLogger();
#endif
}

bool KelmGUI::controllerInputOpen()
{
#ifdef KELM_HAS_CONTROLLER
    if (controller)
        return controller->isConnectionHandlerOpen();
#endif
    return false;
}

void KelmGUI::controllerCloseCSV()
{
#ifdef KELM_HAS_CONTROLLER
    if (controller)
        controller->closeCSV();
#endif
}

void KelmGUI::controllerUpdateUSBDevices()
{
#ifdef KELM_HAS_CONTROLLER
    if (controller)
        controller->updateUSBDevices();
#endif
}

void KelmGUI::controllerEnableInput()
{
#ifdef KELM_HAS_CONTROLLER
    if (controller)
        controller->enableConnectionHandler();
#endif
}
