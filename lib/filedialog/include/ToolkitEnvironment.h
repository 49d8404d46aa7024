// The environment the toolkit behind the dialog starts in.
#pragma once

namespace filedialog {

// Without a session message bus (a console login, a bare X server, a container) the toolkit reaches for one
// on every dialog: its settings store tries to start a bus for each setting the chooser remembers, and its
// accessibility bridge looks for the accessibility bus, each printing a warning per try, hundreds per dialog.
// Neither can work without the bus, so this keeps the settings in memory for the run (GSETTINGS_BACKEND) and
// the bridge off (NO_AT_BRIDGE). A value the user has set is left as it is, and with a session bus nothing
// changes. It writes the process's environment: call it before other threads start (NFD_Init calls it too).
void quietWithoutSessionBus();

} // namespace filedialog
