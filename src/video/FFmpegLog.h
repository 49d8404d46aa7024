#pragma once
// The decoding library reports damaged input ("Packet corrupt", timestamp notes) by printing to the terminal.
// The video classes promise that a file can only make them return false, so the library's log is routed
// here: what comes before an abort goes to the program's error log (stderr, marked as the library's), the
// rest is dropped. Installed once per process by the first reader that is made.
namespace FFmpegLog {

void install();

} // namespace FFmpegLog
