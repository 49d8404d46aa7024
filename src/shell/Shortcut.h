#pragma once
// The shell's key chords, stored as Dear ImGui key chords: a key code (A is 546 ... Z is 571) with the
// modifier bits Ctrl 0x1000, Shift 0x2000 and Alt 0x4000.
enum Shortcut : int {
    CTRL_SHIFT_ALT_A = 0x7222, // advanced mode on/off
    SHIFT_B = 0x2223,          // critical limits on/off
    CTRL_X = 0x1239,           // line graph
    CTRL_B = 0x1223,           // bar graph
    CTRL_W = 0x1238,           // text view
    CTRL_D = 0x1225,           // data source list
    CTRL_T = 0x1235,           // tabbed page, drawn first
    CTRL_F = 0x1227,           // focus view
    ALT_S = 0x4234,            // shutdown circuit
    ALT_F = 0x4227,            // fault page
    ALT_B = 0x4223,            // bitmap page
    CTRL_S = 0x1234,           // save the workspace
    CTRL_SHIFT_P = 0x3231,     // alarm popups on/off
    CTRL_SHIFT_ALT_P = 0x7231, // the mini-game
};
