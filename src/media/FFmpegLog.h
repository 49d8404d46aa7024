#pragma once
// The decoding library reports what it meets by printing to the terminal: damaged frames and timestamp notes
// by the hundred, and now and then the one line that says why a file cannot be read ("moov atom not found" for
// a file cut short). Its log is routed here: errors go to the program's error log (stderr, "Error: video
// library: [demuxer or decoder] message"), each once however often it recurs (a broken packet repeats the same
// complaint for every frame), and everything below an error is dropped. Every complaint not met before is
// printed, whatever number came before it. Installed once per process by the first reader that is made.
//
// A file cut inside a group of pictures (a camera's MPEG-TS split anywhere) starts with pictures that refer to
// parameter sets or pictures it does not hold: the decoder skips them up to the first key picture and says so
// ("non-existing PPS 0 referenced"), though the file plays right. Such complaints from a decoder that has shown
// no picture yet, or from the demuxer's parser (which shows none), are dropped with everything below an error;
// from a decoder that has shown pictures they tell of damage and are errors like any other. An MPEG-2 stream
// without a sequence header says so of every picture, and the open that probes it is refused with its own reason.
//
// A seek into H.264 refreshed a column at a time starts at the key picture where a refresh begins, whose pictures
// refer to pictures before it that the decoder never had: it says so ("mmco: unref short failure", "number of
// reference frames (0+4) exceeds max") for each seek there with B-pictures, though every picture it shows is whole.
// The decoder is told so for each such seek, and what it says up to its first picture from there is taken as from a
// decoder that has shown none; a seek to a whole key picture ends that, so that damage met after it is an error.
//
// A seek given up for a newer one cuts the demuxer's reads short, and the demuxer complains of the read it could not
// finish. What a demuxer says while its owner's interrupt asks it to stop is dropped; the same words from a demuxer
// not asked to stop are a read that failed, and errors.
namespace FFmpegLog {

void install();

// Whether the seek `decoder` (a coding context) was just given decodes from where a refresh begins, which it does
// until the next seek; false too when the decoder is freed (a new one may come at its address).
void decodesFromARefresh(const void* decoder, bool fromARefresh);

// Forgets the complaints printed: the next of each is printed again (for a test that looks for one).
void forgetPrinted();

// Whether the library's message at `level` with `format` (as the library writes it) goes to the error log:
// `pictureShown` is false for a decoder that has shown no picture yet and for the parser, true for the rest;
// `abandoned` is true for a demuxer whose reads are given up.
bool isError(int level, const char* format, bool pictureShown, bool abandoned);

} // namespace FFmpegLog
