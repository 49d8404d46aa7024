// Program entry: one shell, run until the window is closed (KELM_SIMULATED_CAN: see SimulatedAdapter.h).
#include "KelmGUI.h"
#include "SimulatedAdapter.h"
#include "ToolkitEnvironment.h"

#include <cstdio>
#include <exception>

int main()
{
    // Before the shell: its programmer opens the adapter as soon as it exists.
    useSimulatedAdapterIfAsked();
    // Before any thread starts, as it writes the environment: the file dialogs' toolkit then stays quiet on a
    // machine without a session bus.
    filedialog::quietWithoutSessionBus();
    try {
        KelmGUI gui;
        gui.run();
    } catch (const std::exception& e) {
        // The shell's destructor has already run: panels, links and recorders are closed in order.
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return 0;
}
