#pragma once
// "Lap Times": the laps the lap-time fetcher has received, one row per lap, highest lap record id first, each text
// as the server sent it. Reads the store's table every frame and keeps nothing; no settings.
#include "Widget.h"

class LapTimesWidget : public Widget {
public:
    LapTimesWidget(KelmController* controller, KelmGUI* gui);
    LapTimesWidget();
    ~LapTimesWidget() override;

    void render() override;
};
