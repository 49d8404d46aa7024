#pragma once
// The video panels' shared timeline, for the shell and the graphs, which know no video panel class. Defined
// beside the panel factory, the one shell source that sees the video panels.
class KelmGUI;

bool isVideoPlaying();
// Follows the timeline with the shell's global time while a video plays or was sought.
void updateVideoTime(KelmGUI* gui);
// Moves every video panel to `seconds` of the timeline and pauses it, leaving the global time alone.
void seekVideosWithoutUpdatingGlobalTime(double seconds);
