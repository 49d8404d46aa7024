#pragma once
// miniaudio's back ends are system libraries that print their own failures on the terminal: ALSA alone gives
// some thirty lines when the computer has no sound card, the JACK client five more when no JACK server runs.
// Their error handlers are told to keep quiet before miniaudio first loads them; the program says in one line
// of its own what it could not do. Installed once per process, before the first sound device is looked for.
namespace MiniaudioLog {

void install();

} // namespace MiniaudioLog
