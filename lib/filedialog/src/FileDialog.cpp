/*
 * Shows GTK 3's open-file chooser behind a small C-style interface. Opening a dialog starts GTK if
 * needed, adds the caller's filters, runs the chooser modally and returns the chosen path as a
 * malloc copy. A failure leaves its text in variables shared by all the calls, where NFD_GetError
 * finds it. Neither that state nor GTK is guarded by a lock, so the calls belong on one thread.
 */
#include "nfd.h"

#include "FilterPatterns.h"
#include "ToolkitEnvironment.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Set only once GTK has started, so a failed start is tried again at the next call.
bool gtkStarted = false;
std::string lastError;
bool hasError = false;

void setError(std::string text)
{
    lastError = std::move(text);
    hasError = true;
}

// Lets GTK process what destroying the dialog queued, so the window disappears before control returns to
// the caller's frame loop instead of lingering until the next dialog.
void drainEvents()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

} // namespace

nfdresult_t NFD_Init()
{
    if (gtkStarted)
        return NFD_OKAY;
    // GTK would otherwise call setlocale(LC_ALL, "") and switch the numeric locale of the whole process.
    gtk_disable_setlocale();
    // Has to come before GTK starts, because the toolkit reads these variables as it comes up.
    filedialog::quietWithoutSessionBus(); // a no-op when the program did it at its start
    // Unlike gtk_init, this reports a missing display instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) {
        setError("file dialog: GTK could not be started (no display available)");
        return NFD_ERROR;
    }
    gtkStarted = true;
    return NFD_OKAY;
}

void NFD_Quit()
{
    if (gtkStarted)
        drainEvents();
}

nfdresult_t NFD_OpenDialogN(nfdnchar_t** outPath, const nfdnfilteritem_t* filterList, nfdfiltersize_t filterCount,
                            const nfdnchar_t* defaultPath)
{
    if (!outPath) {
        setError("file dialog: no place for the result path");
        return NFD_ERROR;
    }
    if (NFD_Init() != NFD_OKAY)
        return NFD_ERROR;
    // Drops an older message only after NFD_Init has succeeded; a failed start returns above with
    // its own text kept.
    NFD_ClearError();

    GtkWidget* dialog = gtk_file_chooser_dialog_new("Open File", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // A null list gives a chooser without filters. A name "Tables" with the extensions "csv,gz" is
    // shown as "Tables (csv,gz)".
    for (nfdfiltersize_t i = 0; filterList && i < filterCount; ++i) {
        const nfdnfilteritem_t& item = filterList[i];
        GtkFileFilter* filter = gtk_file_filter_new();
        const std::string extensions = item.extensions ? item.extensions : "";
        std::string label = item.name ? item.name : "";
        label += " (" + extensions + ")";
        gtk_file_filter_set_name(filter, label.c_str());
        for (const std::string& p : filedialog::filterPatterns(extensions))
            gtk_file_filter_add_pattern(filter, p.c_str());
        gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the filter's floating reference
    }
    if (defaultPath && *defaultPath)
        gtk_file_chooser_set_current_folder(chooser, defaultPath);

    // Only an accepted dialog changes this, so the Cancel button and closing the window both end
    // as NFD_CANCEL.
    nfdresult_t result = NFD_CANCEL;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        if (chosen) {
            const size_t n = std::strlen(chosen);
            // The path is copied because NFD_FreePathN uses free, while GTK's string has to go
            // back through g_free. The extra byte holds the terminator.
            auto* copy = static_cast<nfdnchar_t*>(std::malloc(n + 1));
            if (copy) {
                std::memcpy(copy, chosen, n + 1);
                *outPath = copy;
                result = NFD_OKAY;
            } else {
                setError("file dialog: out of memory for the chosen path");
                result = NFD_ERROR;
            }
            g_free(chosen);
        } else {
            setError("file dialog: the chosen item is not a local file");
            result = NFD_ERROR;
        }
    }
    // Accepted, cancelled and failed runs all pass through here, so the dialog is destroyed in
    // each case.
    gtk_widget_destroy(dialog);
    drainEvents();
    return result;
}

void NFD_FreePathN(nfdnchar_t* path) { std::free(path); }

// The pointer leads into lastError, so it holds only until the next error is set or cleared.
const char* NFD_GetError() { return hasError ? lastError.c_str() : nullptr; }

void NFD_ClearError()
{
    hasError = false;
    lastError.clear();
}
