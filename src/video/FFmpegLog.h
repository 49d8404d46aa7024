#pragma once
// The decoding library reports what it meets by printing to the terminal: damaged frames and timestamp notes
// by the hundred, and now and then the one line that says why a file cannot be read ("moov atom not found" for
// a file cut short). Its log is routed here: errors go to the program's error log (stderr, "Error: video
// library: [demuxer or decoder] message"), each once however often it recurs (a broken packet repeats the same
// complaint for every frame), and everything below an error is dropped. Every complaint not met before is
// printed, whatever number came before it. Installed once per process by the first reader that is made.
namespace FFmpegLog {

void install();

} // namespace FFmpegLog
