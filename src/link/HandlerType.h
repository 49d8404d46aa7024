#pragma once
// The kinds of live-data input; the values are stored in workspaces through the menu's mode names.
enum HandlerType : int { USB = 0, SOCKET = 1, DUMMY = 2 };
