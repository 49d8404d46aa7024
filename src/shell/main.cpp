// Program entry: one shell, run until the window is closed.
#include "KelmGUI.h"

#include <cstdio>
#include <exception>

int main()
{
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
