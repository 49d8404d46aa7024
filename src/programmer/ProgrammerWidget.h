#pragma once
// The operator's window onto the CAN bootloader programmer: REFRESH asks the bus for bootloader units, the
// table lists them with the HEX file chosen for each (plus a row for a unit typed in by id), BROWSE picks a
// file for the selected unit, FLASH flashes it, and the status word, the address being flashed and any error
// (in a popup until closed with "X") follow the running job frame by frame; they belong to the unit of the last
// job, and another unit selected shows "IDLE". A FLASH that lacks a unit or a file says so under the button.
//
// Everything shown besides the selection is read from the programmer's results each frame; the selection
// itself is not saved.
#include "Widget.h"

#include "nfd.h"

#include <functional>
#include <string>

class ProgrammerWidget : public Widget {
public:
    ProgrammerWidget(KelmController* controller, KelmGUI* gui);
    ~ProgrammerWidget() override;

    void render() override;

    // Replaces the native open-file dialog (tests).
    using FileChooser = std::function<bool(nfdnfilteritem_t, std::string*)>;
    void setFileChooser(FileChooser chooser) { fileChooser = std::move(chooser); }

    enum class Selection { None, Device, Custom };
    Selection getSelection() const { return selection; }
    int getSelectedDeviceId() const { return selectedDeviceId; }
    const std::string& getSelectedHexPath() const { return selectedHexPath; }
    int getCustomDeviceId() const { return customDeviceId; }
    bool getSpamInit() const { return spamInit; }
    // Why the last FLASH did not start ("" once a flash starts or the selection changes).
    const std::string& getNotice() const { return notice; }
    std::string popupId() const { return "ProgrammerErrorPopup##" + std::to_string(widgetID); }

private:
    void drawDeviceTable();
    void drawErrorPopup();
    void flash();
    bool chooseHexFile(std::string* path);

    // The unit FLASH and BROWSE act on; the table highlights it by id, so rows that replies insert above it
    // never move the highlight to another unit.
    Selection selection = Selection::None;
    int selectedDeviceId = 0;
    std::string selectedHexPath;
    int customDeviceId = 0; // kept within 0..255, the ids units have
    bool spamInit = false;
    std::string notice;
    FileChooser fileChooser;
};
