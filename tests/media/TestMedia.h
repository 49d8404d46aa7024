#pragma once
// Video and sound files made with the ffmpeg command on first use, in one temporary folder per test program
// that is removed when the program ends. Small pictures, so making them takes well under a second each.
//
// Frame-coded videos carry their frame index in their grey levels: the left half of each picture shows the
// index's low hexadecimal digit d as the grey 16 + 14 d (of 255), the right half the next digit; frameIndexOf
// reads it back from a decoded BGR frame (the codec's rounding moves a level by far less than half a step).
#include <opencv2/core.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class TestMedia {
public:
    // 4 s, 30 fps, 64x32, H.264 with B-frames and a key frame every 30 frames; a 2 s sound track whose left
    // channel is a 440 Hz tone and whose right channel is silent.
    static std::string frameCoded()
    {
        return make("coded.mp4",
                    codedVideo(30, 4) + " " + leftToneAudio(2.0) + " -map 0:v -map 1:a " + kH264 + " -c:a aac");
    }
    // The same in Matroska, whose stamps are kept to the millisecond (frame 74 ends at 2.5003 s).
    static std::string frameCodedMkv()
    {
        return make("coded.mkv",
                    codedVideo(30, 4) + " " + leftToneAudio(2.0) + " -map 0:v -map 1:a " + kH264 + " -c:a aac");
    }
    // The same coding at 25 fps for 2 s, without a sound track.
    static std::string silent25() { return make("silent25.mp4", codedVideo(25, 2) + " " + kH264); }
    // 12.5 s at 30 fps in Matroska, which states no frame count.
    static std::string mkv()
    {
        return make(
            "clip.mkv",
            "-f lavfi -i testsrc=size=32x32:rate=30:duration=12.5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    }
    // Sound only: 1 s of a 1000 Hz tone at 44100 Hz stereo, amplitude 0.5.
    static std::string toneOnly()
    {
        return make("tone.m4a",
                    "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=44100:d=1' -c:a aac -b:a 192k");
    }
    // An MPEG-TS stream whose picture size changes: 1 s of 64x32 at luma 60, then 1 s of 128x64 at luma 200.
    static std::string sizeChange()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            const std::string a =
                make("part_a.ts",
                     "-f lavfi -i color=c=0x3c3c3c:s=64x32:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
            const std::string b = make("part_b.ts", "-f lavfi -i color=c=0xc8c8c8:s=128x64:r=30:d=1 -c:v libx264 "
                                                    "-preset ultrafast -pix_fmt yuv420p -output_ts_offset 1");
            run("cat '" + a + "' '" + b + "' > '" + path("sized.ts") + "'");
        });
        return path("sized.ts");
    }
    // 10 s at 25 fps whose 48000 Hz sound track is silent except for the given sound starting at 3 s and 8 s.
    static std::string soundAt3And8(const std::string& sound)
    {
        return make("sound_3_8.mp4",
                    "-f lavfi -i color=c=black:s=64x32:r=25:d=10 -f lavfi -i anullsrc=r=48000:cl=mono:d=10 -i '" +
                        sound +
                        "' -filter_complex \"[2:a]asplit=2[a][b];[a]adelay=3000[x];[b]adelay=8000[y];"
                        "[1:a][x][y]amix=inputs=3:duration=first:normalize=0[s]\" -map 0:v -map '[s]' "
                        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ar 48000");
    }
    // 10 s at 25 fps whose 48000 Hz sound track is white noise (no RTD sound in it).
    static std::string noise()
    {
        return make("noise.mp4", "-f lavfi -i color=c=black:s=64x32:r=25:d=10 -f lavfi -i "
                                 "anoisesrc=r=48000:a=0.5:d=10:seed=5 -map 0:v -map 1:a -c:v libx264 -preset ultrafast "
                                 "-pix_fmt yuv420p -c:a aac");
    }
    // A few kilobytes that declare three hours of sound: 1 s of picture and 10800 one-byte samples at 1 Hz,
    // which resampled to 48 kHz stereo would take 4 GB.
    static std::string longDeclaredTrack()
    {
        return make("long_track.mkv",
                    "-f lavfi -i color=c=black:s=16x16:r=5:d=1 -f lavfi -i anullsrc=r=1:cl=mono -t 10800 -map 0:v "
                    "-map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_u8");
    }
    // The same three hours at 8 Hz (90 KB) in a container whose header says the file lasts 1 s.
    static std::string lyingTrack()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            const std::string file = make("lying_track.mkv",
                                          "-f lavfi -i color=c=black:s=16x16:r=5:d=1 -f lavfi -i anullsrc=r=8:cl=mono "
                                          "-t 10800 -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                                          "-c:a pcm_u8");
            setMatroskaDuration(file, 1000.0);
        });
        return path("lying_track.mkv");
    }
    // The frame-coded MP4 cut after its first 20000 bytes: its index, written at the end, is missing.
    static std::string cutShort()
    {
        static std::once_flag once;
        std::call_once(once, [] { run("head -c 20000 '" + frameCoded() + "' > '" + path("cut_short.mp4") + "'"); });
        return path("cut_short.mp4");
    }
    // A 16x16 video whose sound track is pieces of 0.5 s joined as they are coded, so the track's channels, rate
    // or sample format change where a piece ends. Each piece is a 440 Hz tone at 0.5 in every channel, coded
    // with `codec` and the piece's own options ("-sample_fmt s16p").
    struct TrackPiece {
        int channels, rate;
        std::string options;
    };
    static std::string changingTrack(const std::string& name, const std::string& codec,
                                     const std::vector<TrackPiece>& pieces)
    {
        TestMedia& media = instance();
        {
            std::lock_guard<std::mutex> lock(media.mutex);
            if (media.made[name + ".mkv"])
                return path(name + ".mkv");
        }
        std::string list;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const TrackPiece& p = pieces[i];
            std::string tone = "0.5*sin(2*PI*440*t)";
            for (int c = 1; c < p.channels; ++c)
                tone += "|0.5*sin(2*PI*440*t)";
            list += "file '" +
                    make(name + "_" + std::to_string(i) + ".mka", "-f lavfi -i 'aevalsrc=" + tone +
                                                                      ":s=" + std::to_string(p.rate) + ":d=0.5' -c:a " +
                                                                      codec + " " + p.options) +
                    "'\n";
        }
        run("printf \"" + list + "\" > '" + path(name + ".txt") + "'");
        const std::string joined =
            make(name + "_joined.mka", "-f concat -safe 0 -i '" + path(name + ".txt") + "' -c copy");
        return make(name + ".mkv", "-f lavfi -i color=c=black:s=16x16:r=5:d=" + std::to_string(pieces.size() * 0.5) +
                                       " -i '" + joined +
                                       "' -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a copy");
    }
    // 1 s of 16x16 picture with 0.2 s of a 440 Hz tone in 48 kHz 16-bit stereo PCM (40 KB), whose header
    // declares the sound at `rate` Hz: the samples are read as they are, at whatever rate the header says.
    static std::string declaredRate(int rate)
    {
        const std::string name = "rate_" + std::to_string(rate) + ".mkv";
        TestMedia& media = instance();
        {
            std::lock_guard<std::mutex> lock(media.mutex);
            if (media.made[name])
                return path(name);
        }
        const std::string file = make("rate_source.mkv",
                                      "-f lavfi -i color=c=black:s=16x16:r=5:d=1 -f lavfi -i "
                                      "'aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=0.2' -map 0:v "
                                      "-map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le");
        std::lock_guard<std::mutex> lock(media.mutex);
        std::filesystem::copy_file(file, path(name), std::filesystem::copy_options::overwrite_existing);
        // The sampling frequency, 0xB5 with an 8-byte float.
        setMatroskaFloat(path(name), std::string("\xB5\x88", 2), rate, "sampling frequency");
        media.made[name] = true;
        return path(name);
    }
    // A FLAC sound track of `count` pieces of 0.05 s of a 440 Hz tone, stereo at 44.1 kHz and mono at 32 kHz in
    // turn, so the format changes at every piece; the container stamps each piece `stampSeconds` after the one
    // before, whatever it holds (ffmpeg's concat demuxer told each piece's duration).
    static std::string alternatingTrack(int count, double stampSeconds)
    {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.4f", stampSeconds);
        const std::string name = "alternating_" + std::to_string(count) + "_" + stamp;
        TestMedia& media = instance();
        {
            std::lock_guard<std::mutex> lock(media.mutex);
            if (media.made[name + ".mka"])
                return path(name + ".mka");
        }
        const std::string tone = "0.5*sin(2*PI*440*t)";
        const std::string pieces[] = {
            make("piece_stereo.mka", "-f lavfi -i 'aevalsrc=" + tone + "|" + tone + ":s=44100:d=0.05' -c:a flac"),
            make("piece_mono.mka", "-f lavfi -i 'aevalsrc=" + tone + ":s=32000:d=0.05' -c:a flac"),
        };
        {
            std::ofstream list(path(name + ".txt"));
            for (int i = 0; i < count; ++i)
                list << "file '" << pieces[i % 2] << "'\nduration " << stamp << "\n";
        }
        return make(name + ".mka", "-f concat -safe 0 -i '" + path(name + ".txt") + "' -c copy");
    }
    // 35 s of 16x16 pictures with a FLAC sound track that holds `sound` 30 s in, over silence, and nothing stamped
    // from 10 s to 10 s + `gapSeconds`: the frames of that time are left out, the later ones keep their stamps.
    static std::string gappedSound(const std::string& sound, int gapSeconds)
    {
        const std::string gap = std::to_string(gapSeconds);
        return make("gap_" + gap + ".mkv",
                    "-f lavfi -i color=c=black:s=16x16:r=5:d=35 -f lavfi -i anullsrc=r=48000:cl=mono:d=35 -i '" +
                        sound +
                        "' -filter_complex \"[2:a]aresample=48000,adelay=30000[x];[1:a][x]amix=inputs=2:duration=first:"
                        "normalize=0,aselect='lt(t,10)+gte(t,10+" +
                        gap + ")'[s]\" -map 0:v -map '[s]' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a flac");
    }
    // 35 s of 16x16 pictures stamped from `pictureStart` and a sound track stamped from `soundStart` that holds
    // `sound` 30 s after the first picture, over silence: FLAC in Matroska, or MP2 in MPEG-TS (whose muxer moves
    // both streams 1.4 s on).
    static std::string shiftedSound(const std::string& sound, double pictureStart, double soundStart, bool ts = false)
    {
        char name[64];
        std::snprintf(name, sizeof name, "shifted_%.1f_%.1f.%s", pictureStart, soundStart, ts ? "ts" : "mkv");
        const auto at = static_cast<long>(std::lround((30.0 + pictureStart - soundStart) * 1000.0));
        const std::string track = make(std::string(name) + ".mka",
                                       "-f lavfi -i anullsrc=r=48000:cl=mono:d=40 -i '" + sound +
                                           "' -filter_complex \"[1:a]aresample=48000,adelay=" + std::to_string(at) +
                                           "[x];[0:a][x]amix=inputs=2:duration=first:normalize=0\" -c:a flac");
        return make(name, "-itsoffset " + std::to_string(pictureStart) +
                              " -f lavfi -i color=c=black:s=16x16:r=5:d=35 -itsoffset " + std::to_string(soundStart) +
                              " -i '" + track + "' -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                              (ts ? "-c:a mp2 -b:a 192k" : "-c:a copy"));
    }
    // 90 s of 16x16 pictures whose sound track is pieces coded apart with `codec` ("flac", "libmp3lame") at the
    // nine MP3 sample rates, joined as they are and stamped ten seconds apart; `sound` lies 85 s in, over silence.
    // An MP3 piece holds 9.7 s, so that its coder's priming and padding (up to 0.21 s at 8 kHz) end before the
    // next one's stamp; FLAC frames are of one size (the decoder refuses frames larger than the first piece's
    // header allows).
    static std::string nineRates(const std::string& sound, const std::string& codec)
    {
        const std::string whole =
            make("nine_rates_whole.wav", "-f lavfi -i anullsrc=r=48000:cl=mono:d=90 -i '" + sound +
                                             "' -filter_complex \"[1:a]aresample=48000,adelay=85000[x];[0:a][x]amix="
                                             "inputs=2:duration=first:normalize=0\"");
        const bool mp3 = codec == "libmp3lame";
        std::string list;
        const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        for (int i = 0; i < 9; ++i)
            list += "file '" +
                    make("nine_rates_" + codec + std::to_string(i) + ".mka",
                         "-ss " + std::to_string(10 * i) + " -t " + (mp3 ? "9.7" : "10") + " -i '" + whole + "' -ar " +
                             std::to_string(rates[i]) + " -c:a " + codec + (mp3 ? " -b:a 64k" : " -frame_size 4096")) +
                    "'\nduration 10\n";
        run("printf \"" + list + "\" > '" + path("nine_rates_" + codec + ".txt") + "'");
        const std::string joined = make("nine_rates_" + codec + "_joined.mka",
                                        "-f concat -safe 0 -i '" + path("nine_rates_" + codec + ".txt") + "' -c copy");
        return make("nine_rates_" + codec + ".mkv",
                    "-f lavfi -i color=c=black:s=16x16:r=5:d=90 -i '" + joined +
                        "' -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a copy");
    }
    // A camera-like video cut by stream copy, as `ffmpeg -i source -ss 0.3 -c copy cut` makes it: its sound starts
    // at 0.3 s, its pictures at the next key picture. The source has 24 pictures a second, 64x32, frame-coded
    // (picture n shows n modulo 256), a key picture every `keySpacing` pictures and B-pictures, and AAC sound at
    // 48 kHz holding `sound` 20 s after its second key picture over silence, 30 s of it after that key picture.
    // `container` is the cut's: "mp4", "mov", "mkv" or "ts".
    static std::string streamCopyCut(const std::string& sound, int keySpacing, const std::string& container)
    {
        const std::string spacing = std::to_string(keySpacing);
        const double key = keySpacing / 24.0;
        const std::string seconds = std::to_string(key + 30.0);
        const std::string source = make(
            "camera_" + spacing + ".mp4",
            "-f lavfi -i color=c=black:s=64x32:r=24:d=" + seconds +
                ",format=gray,geq=lum='if(lt(X\\,W/2)\\,16+14*mod(N\\,16)\\,16+14*mod(floor(N/16)\\,16))' "
                "-f lavfi -i anullsrc=r=48000:cl=mono:d=" +
                seconds + " -i '" + sound + "' -filter_complex \"[2:a]aresample=48000,adelay=" +
                std::to_string(std::lround((key + 20.0) * 1000.0)) +
                "[x];[1:a][x]amix=inputs=2:duration=first:normalize=0[s]\" -map 0:v -map '[s]' -c:v libx264 -preset "
                "ultrafast -bf 2 -g " +
                spacing + " -keyint_min " + spacing + " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 128k");
        return make("cut_" + spacing + "." + container,
                    "-i '" + source + "' -ss 0.3 -c copy" + (container == "ts" ? " -f mpegts" : ""));
    }
    // The frame-coded video for 11 s at 24 fps (a key picture every 30), cut by stream copy from 3.3 s as
    // `ffmpeg -ss 3.3 -i source -c copy` makes it: the pictures from the key picture at 2.5 s are kept, those
    // before 3.3 s marked to be passed over, so the file counts 204 pictures (8.5 s) and shows 184 (7.67 s).
    static std::string keptBeforeTheCut()
    {
        const std::string source = make("coded24.mp4", codedVideo(24, 11) + " " + kH264);
        return make("cut_kept.mp4", "-ss 3.3 -i '" + source + "' -c copy");
    }
    // Pictures at a varying rate, as a phone films: 20 s of 30 a second with every seventh left out ("drop7"), or
    // pictures 1/30 s and 1/10 s apart in turn ("30/10"). 32x16, frame-coded by the number of the 30-a-second picture
    // each one was (modulo 256: picture n is stamped n / 30 s), B-pictures, a key picture every 30 pictures; in
    // `container` ("mp4", "mkv" or "ts"), all three from one coding.
    static std::string variableRate(const std::string& kind, const std::string& container)
    {
        const std::string name = kind == "drop7" ? "drop7" : "alternate";
        const std::string retimed = kind == "drop7" ? ",select='not(eq(mod(n\\,7)\\,6))'"
                                                    : ",select='eq(mod(n\\,4)\\,0)+eq(mod(n\\,4)\\,1)'";
        const std::string source =
            make("vfr_" + name + ".mp4", "-f lavfi -i color=c=black:s=32x16:r=30:d=20," + wrappedCode() + retimed +
                                             " -fps_mode passthrough " + kH264);
        return container == "mp4" ? source : remuxed(source, "vfr_" + name + "." + container);
    }
    // 20 s of 32x16 frame-coded pictures (modulo 256) at 25 a second with 8 B-pictures between reference pictures in
    // a pyramid (the middle one a reference), as a slow preset writes them, and 20 s of AAC sound; in `container`
    // ("mp4", "mkv" or "ts"), all three from one coding. The stream's header says 2 pictures are reordered; each
    // reference picture is decoded before the 8 shown before it.
    static std::string pyramid(const std::string& container)
    {
        const std::string source =
            make("pyramid.mp4", "-f lavfi -i color=c=black:s=32x16:r=25:d=20," + wrappedCode() +
                                    " -f lavfi -i sine=f=440:r=48000:d=20 -c:v libx264 -preset medium -bf 8 "
                                    "-x264-params b-pyramid=normal:b-adapt=0 -pix_fmt yuv420p -c:a aac");
        return container == "mp4" ? source : remuxed(source, "pyramid." + container);
    }
    // 60.4 s of 24 pictures a second (x264's own key spacing: 250 pictures) and AAC sound, cut by stream copy at 0.3 s
    // into `container` ("mp4" or "ts"), `ffmpeg -i source -ss 0.3 -c copy`: the sound starts at the cut, the
    // pictures at the next key picture, 10.1 s later, and last 50 s.
    static std::string cutByCopy(const std::string& container)
    {
        const std::string source = make("copied24.mp4", "-f lavfi -i testsrc=size=32x16:rate=24:duration=60.4 -f lavfi "
                                                        "-i sine=f=440:r=48000:d=60.4 -c:v libx264 -pix_fmt yuv420p "
                                                        "-c:a aac");
        return make("copied24_cut." + container, "-i '" + source + "' -ss 0.3 -c copy");
    }
    // 16x16 frame-coded pictures (modulo 256), `fps` a second for `seconds`, B-pictures and a key picture every
    // `keySpacing` pictures (none after the first when it is longer than the video), at a low bitrate, in
    // `container` ("mp4", "mkv" or "ts"), all three from one coding.
    // (`bPictures` false: none, each picture decoded as it is shown).
    static std::string keyGroups(int fps, int seconds, int keySpacing, const std::string& container,
                                 bool bPictures = true)
    {
        const std::string name = "groups_" + std::to_string(fps) + "_" + std::to_string(seconds) + "_" +
                                 std::to_string(keySpacing) + (bPictures ? "" : "_no_b");
        const std::string spacing = std::to_string(keySpacing);
        const std::string source =
            make(name + ".mp4", "-f lavfi -i color=c=black:s=16x16:r=" + std::to_string(fps) +
                                    ":d=" + std::to_string(seconds) + "," + wrappedCode() +
                                    " -threads 1 -c:v libx264 -preset ultrafast -bf " + (bPictures ? "2" : "0") +
                                    " -g " + spacing + " -keyint_min " + spacing +
                                    " -sc_threshold 0 -qp 20 -pix_fmt "
                                    "yuv420p");
        return container == "mp4" ? source : remuxed(source, name + "." + container);
    }
    // keyGroups(1, 20, 10) in an MPEG-TS whose sound starts 130 s before the pictures (a cut by stream copy), so
    // that the probe reaches none of them; the B-pictures put the first decoding stamp 2 s before the first picture.
    static std::string slowPicturesAfterLongSound()
    {
        return make("slow_after_sound.ts",
                    "-itsoffset 130 -i '" + keyGroups(1, 20, 10, "mp4") +
                        "' -f lavfi -i anullsrc=r=8000:cl=mono:d=150 -map 0:v -map 1:a -c:v copy "
                        "-c:a mp2 -b:a 32k");
    }
    // `pictures` frame-coded 16x16 pictures (picture n shows n modulo 256) stamped by `ticks`, an expression of the
    // picture number N in 30ths of a second (commas escaped: "if(lt(N\\,4)\\,75*N\\,296+N)"), B-pictures, with a
    // 440 Hz tone from 0 to `soundSeconds`, in `container` ("mp4", "mkv" or "ts"), written as the stamps say; a key
    // picture every `keySpacing` pictures.
    static std::string retimed(const std::string& name, int pictures, const std::string& ticks, double soundSeconds,
                               const std::string& container, int keySpacing = 30)
    {
        const std::string sound = container == "ts" ? "mp2 -b:a 64k" : container == "mp4" ? "aac" : "flac";
        return make(name + "." + container,
                    "-f lavfi -i color=c=black:s=16x16:r=30,trim=end_frame=" + std::to_string(pictures) + "," +
                        wrappedCode() + ",setpts='" + ticks +
                        "' -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=" + std::to_string(soundSeconds) +
                        "' -map 0:v -map 1:a -fps_mode passthrough -c:v libx264 -preset ultrafast -bf 2 -g " +
                        std::to_string(keySpacing) +
                        " "
                        "-pix_fmt yuv420p -c:a " +
                        sound);
    }
    // An H.264 MPEG-TS of 6 s at 25 a second with a sound track, a key picture every 2 s, cut by stream copy 1.3 s
    // in, as a camera's recording is split: its first pictures refer to parameter sets and a key picture it does not
    // hold; 4 s of pictures follow from its first key picture on.
    static std::string cutInsideAGroup()
    {
        const std::string whole = make(
            "groups_2s.ts", "-f lavfi -i testsrc=s=32x16:r=25:d=6 -f lavfi -i sine=f=440:r=48000:d=6 -c:v libx264 "
                            "-preset ultrafast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -c:a aac");
        return make("cut_inside_a_group.ts", "-ss 1.3 -i '" + whole + "' -c copy -copyinkf");
    }
    // An MPEG-TS video with sound whose middle 4000 bytes are overwritten: the decoders meet broken packets.
    static std::string damaged()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            const std::string whole = make("whole.ts", codedVideo(30, 2) + " " + leftToneAudio(2.0) +
                                                           " -map 0:v -map 1:a " + kH264 + " -c:a aac");
            run("cp '" + whole + "' '" + path("damaged.ts") + "' && yes | head -c 4000 | dd of='" + path("damaged.ts") +
                "' bs=1 seek=30000 conv=notrunc status=none");
        });
        return path("damaged.ts");
    }
    static std::string missing() { return path("no-such-file.mp4"); }
    // 4 s at 30 fps in Matroska, whose header says the file lasts 55 hours.
    static std::string longDeclaredContainer()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            const std::string file = make("declares_55h.mkv",
                                          "-f lavfi -i testsrc=size=32x32:rate=30:duration=4 -c:v libx264 -preset "
                                          "ultrafast -pix_fmt yuv420p");
            setMatroskaDuration(file, 55 * 3600 * 1000.0);
        });
        return path("declares_55h.mkv");
    }
    // 3 s at 10 fps in Matroska whose last picture is stamped 10^12 s: written as a live stream, which declares
    // no length, or as a file, which declares 10^12 s.
    static std::string farLastPicture(bool live)
    {
        return make(live ? "far_live.mkv" : "far.mkv",
                    std::string("-f lavfi -i color=c=gray:s=16x16:r=10:d=3 -vf \"setpts='if(eq(N,29),1e12/TB,PTS)'\" "
                                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p") +
                        (live ? " -live 1" : ""));
    }
    // A PNG picture and an animated GIF, named like videos.
    static std::string photo()
    {
        return make("photo.mp4", "-f lavfi -i color=c=gray:s=16x16 -frames:v 1 -c:v png -f image2");
    }
    static std::string animation() { return make("animation.mp4", "-f lavfi -i testsrc=s=16x16:r=10:d=0.3 -f gif"); }
    // The bulky frame-coded video as a camera that lost power leaves it: Matroska written as a stream (no length,
    // no index), cut at 70 % of its bytes in the middle of a picture.
    static std::string cutMatroska()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            const std::string whole = path("streamed.mkv");
            run("ffmpeg -nostdin -v error " + bulkyCodedVideo() + " " + kH264 + " -f matroska - < /dev/null > '" +
                whole + "'");
            run("head -c $(( $(stat -c %s '" + whole + "') * 7 / 10 )) '" + whole + "' > '" + path("cut.mkv") + "'");
        });
        return path("cut.mkv");
    }
    // The frame-coded video written as a live stream: Matroska without a length or an index.
    static std::string liveMatroska() { return make("live.mkv", bulkyCodedVideo() + " " + kH264 + " -live 1"); }
    // The bulky frame-coded video for 8 s (7 MB, more than finding the streams reads of a raw stream) as a raw
    // H.264 stream, whose pictures carry no times at all.
    static std::string rawH264() { return make("raw.h264", bulkyCodedVideo(8) + " " + kH264); }
    // The frame-coded video for 8 s at 32x16 as a raw H.264 stream: 240 tiny pictures without times.
    static std::string rawTinyH264() { return make("raw_tiny.h264", codedVideo(30, 8, "32x16") + " " + kH264); }
    // The frame-coded video for 8 s at 64x32 as a raw H.264 stream whose first 150 pictures are dull (about a
    // hundred bytes each) and whose last 90 carry noise (kilobytes each): the bytes of its start tell nothing
    // of its length.
    static std::string rawDullThenBusy()
    {
        return make("raw_dull_busy.h264",
                    codedVideo(30, 8, "64x32", ",noise=alls=20:allf=t:enable='gte(n\\,150)'") + " " + kH264);
    }
    // `pieces` times the same 10,000 black 16x16 pictures at 30 fps, key frames every 250, as one raw H.264
    // stream (a few bytes a picture): counting all its pictures takes seconds.
    static std::string manyTinyPictures(int pieces)
    {
        const std::string name = "many_tiny_" + std::to_string(pieces) + ".h264";
        const std::string piece = make("tiny_piece.h264", "-f lavfi -i color=c=black:s=16x16:r=30 -frames:v 10000 "
                                                          "-c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p "
                                                          "-f h264");
        TestMedia& media = instance();
        std::lock_guard<std::mutex> lock(media.mutex);
        if (!media.made[name]) {
            run("for i in $(seq " + std::to_string(pieces) + "); do cat '" + piece + "'; done > '" + path(name) + "'");
            media.made[name] = true;
        }
        return path(name);
    }
    // 30 s of 64x64 pictures at 30 a second, frame-coded (modulo 256), with one key picture, the first, in MPEG-TS
    // padded to 30 Mbit/s by null packets (112 MB, made in about a second): a search for the key picture of a late
    // time reads much for few pictures.
    static std::string oneKeyPadded()
    {
        return make("one_key_padded.ts", "-f lavfi -i color=c=black:s=64x64:r=30:d=30," + wrappedCode() +
                                             " -c:v libx264 -preset ultrafast -x264-params keyint=100000:scenecut=0 "
                                             "-pix_fmt yuv420p -muxrate 30M -f mpegts");
    }
    // 24 s of 64x32 pictures at 25 a second, frame-coded (modulo 256), as a raw H.265 stream from x265 with its
    // open groups: key pictures at 0, 10 s and 20 s, the last two each led by pictures that refer to the group
    // before them.
    static std::string rawOpenGroupsHevc()
    {
        return make("open_groups.hevc", "-f lavfi -i color=c=black:s=64x32:r=25:d=24," + wrappedCode() +
                                            " -c:v libx265 -preset ultrafast -x265-params log-level=error "
                                            "-pix_fmt yuv420p -f hevc");
    }
    // 10 s of 128x32 frame-coded pictures at 30 a second as low-latency cameras write them: one key picture, the
    // first, then a refresh a column at a time that begins every second, each beginning marked as a key picture and
    // whole 6 pictures later (8 frame numbers with `bPictures`); in `container` ("mp4", "mkv", "ts" or "h264").
    static std::string intraRefresh(bool bPictures, const std::string& container)
    {
        const std::string name = bPictures ? "refresh_b" : "refresh";
        const std::string source =
            make(name + ".mp4", "-f lavfi -i color=c=black:s=128x32:r=30:d=10," + wrappedCode() +
                                    " -c:v libx264 -preset ultrafast -bf " + (bPictures ? "2" : "0") +
                                    " -qp 2 -x264-params intra-refresh=1:keyint=30 -pix_fmt "
                                    "yuv420p");
        return container == "mp4" ? source : remuxed(source, name + "." + container);
    }
    // intraRefresh(false) at 320x180 with film grain, in an MPEG-TS: 1.5 MB a second, for a search whose bytes are
    // few beside a refresh's, as 4K pictures make them.
    static std::string intraRefreshGrained()
    {
        return make("refresh_grained.ts", "-f lavfi -i color=c=black:s=320x180:r=30:d=10," + wrappedCode() +
                                              ",noise=alls=8:allf=t -c:v libx264 -preset ultrafast -bf 0 -qp 2 "
                                              "-x264-params intra-refresh=1:keyint=30 -pix_fmt yuv420p -f mpegts");
    }
    // intraRefresh(true) as a raw stream without its 152nd picture in decoding order (at 5 s, one other pictures
    // refer to): the pictures after it are damaged.
    static std::string intraRefreshWithoutAReference()
    {
        // Each picture led by a delimiter unit (0 0 0 1 9).
        const std::string whole =
            make("refresh_b_delimited.h264", "-f lavfi -i color=c=black:s=128x32:r=30:d=10," + wrappedCode() +
                                                 " -c:v libx264 -preset ultrafast -bf 2 -qp 2 -x264-params "
                                                 "intra-refresh=1:keyint=30:aud=1 -pix_fmt yuv420p");
        return madeOnce("refresh_b_damaged.h264", [&](const std::string& file) {
            std::ifstream in(whole, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string delimiter("\0\0\0\1\x09", 5);
            std::vector<size_t> pictures;
            for (size_t at = bytes.find(delimiter); at != std::string::npos; at = bytes.find(delimiter, at + 1))
                pictures.push_back(at);
            if (pictures.size() < 153)
                throw std::runtime_error("the delimited stream holds " + std::to_string(pictures.size()) + " pictures");
            std::ofstream(file, std::ios::binary) << bytes.substr(0, pictures[151]) << bytes.substr(pictures[152]);
        });
    }
    // `count` pictures of 64x32 test pattern at 25 a second, B-pictures, in `container` ("mp4", "mkv" or "ts").
    static std::string fewPictures(int count, const std::string& container)
    {
        return make("few_" + std::to_string(count) + "." + container,
                    "-f lavfi -i testsrc=s=64x32:r=25 -frames:v " + std::to_string(count) +
                        " -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p");
    }
    // 4 s of 32x16 pictures as a phone films them, 30 a second and 10 a second by turns of a second, frame-coded by
    // the number of the 30-a-second picture each one was (picture n is stamped n / 30 s); the last, picture 117, at
    // 3.9 s. In `container` ("mp4", "mkv" or "ts"), all three from one coding.
    static std::string turnsOf30And10(const std::string& container)
    {
        const std::string source =
            make("turns_30_10.mp4", "-f lavfi -i color=c=black:s=32x16:r=30:d=4," + wrappedCode() +
                                        ",select='lt(mod(t\\,2)\\,1)+not(mod(n\\,3))' -fps_mode passthrough " + kH264);
        return container == "mp4" ? source : remuxed(source, "turns_30_10." + container);
    }
    // AVI whose header says 16 x 16 (its first 60 pictures) over one PNG picture of `width` x `height`.
    static std::string understatedSize(int width, int height)
    {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string small = make("png16.avi", "-f lavfi -i color=c=gray:s=16x16:r=30:d=2,format=gray -c:v png");
        const std::string big = make("png" + size + ".avi", "-f lavfi -i color=c=gray:s=" + size +
                                                                ":r=30:d=1,format=gray -frames:v 1 -c:v png");
        run("printf \"file '%s'\\nfile '%s'\\n\" '" + small + "' '" + big + "' > '" + path("list" + size + ".txt") +
            "'");
        return make("under" + size + ".avi", "-f concat -safe 0 -i '" + path("list" + size + ".txt") + "' -c copy");
    }
    // A few bytes of raw video whose header declares pictures of 16,000 x 16,000 (coding such a picture takes
    // the ffmpeg command minutes on a busy machine; the header is what the reader judges).
    static std::string hugePictures()
    {
        TestMedia& media = instance();
        std::lock_guard<std::mutex> lock(media.mutex);
        const std::string file = path("huge.y4m");
        if (!media.made["huge.y4m"]) {
            std::ofstream(file, std::ios::binary) << "YUV4MPEG2 W16000 H16000 F30:1 Ip A1:1 C420jpeg\nFRAME\n"
                                                  << std::string(4096, '\0');
            media.made["huge.y4m"] = true;
        }
        return file;
    }

    // Makes the file once per program with `ffmpeg <arguments> <file>`.
    static std::string make(const std::string& name, const std::string& arguments)
    {
        return madeOnce(name, [&](const std::string& file) {
            run("ffmpeg -nostdin -y -v error " + arguments + " '" + file + "' < /dev/null");
        });
    }
    // Makes the file `name` once per program: `write` writes it at the path it is given.
    static std::string madeOnce(const std::string& name, const std::function<void(const std::string&)>& write)
    {
        TestMedia& media = instance();
        std::lock_guard<std::mutex> lock(media.mutex);
        const std::string file = path(name);
        if (!media.made[name]) {
            write(file);
            media.made[name] = true;
        }
        return file;
    }
    // A copy of `file` named `name`, for damage of its own.
    static std::string copy(const std::string& file, const std::string& name)
    {
        std::filesystem::copy_file(file, path(name), std::filesystem::copy_options::overwrite_existing);
        return path(name);
    }

    // The frame index a frame-coded picture shows; -1 when the picture is empty.
    static int frameIndexOf(const cv::Mat& bgr)
    {
        if (bgr.empty())
            return -1;
        const auto digit = [&](int x0, int x1) {
            const cv::Scalar mean = cv::mean(bgr(cv::Range(bgr.rows / 4, bgr.rows * 3 / 4), cv::Range(x0, x1)));
            return static_cast<int>(std::lround((mean[1] - 16.0) / 14.0));
        };
        const int w = bgr.cols;
        return digit(w / 8, w * 3 / 8) + 16 * digit(w * 5 / 8, w * 7 / 8);
    }
    static double meanGrey(const cv::Mat& bgr) { return bgr.empty() ? -1.0 : cv::mean(bgr)[1]; }

private:
    static constexpr const char* kH264 =
        "-c:v libx264 -preset ultrafast -bf 2 -g 30 -keyint_min 30 -sc_threshold 0 -qp 2 -pix_fmt yuv420p";
    // `after` is added to the filters ("noise=..." makes the pictures a few kilobytes each).
    static std::string codedVideo(int fps, int seconds, const std::string& size = "64x32",
                                  const std::string& after = "")
    {
        return "-f lavfi -i color=c=black:s=" + size + ":r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) +
               ",format=gray,geq=lum='if(lt(X\\,W/2)\\,16+14*mod(N\\,16)\\,16+14*floor(N/16))'" + after;
    }
    // The frame code of codedVideo modulo 256, for videos of more pictures.
    static std::string wrappedCode()
    {
        return "format=gray,geq=lum='if(lt(X\\,W/2)\\,16+14*mod(N\\,16)\\,16+14*mod(floor(N/16)\\,16))'";
    }
    // `source`'s streams copied into the container `name` ends with.
    static std::string remuxed(const std::string& source, const std::string& name)
    {
        return make(name, "-i '" + source + "' -c copy");
    }
    // The frame-coded video at 256x128 with noise over it, about 0.9 MB a second: a measure bounded to part of
    // the file has more to walk than what finding the streams read.
    static std::string bulkyCodedVideo(int seconds = 4)
    {
        return codedVideo(30, seconds, "256x128", ",noise=alls=10:allf=t");
    }
    static std::string leftToneAudio(double seconds)
    {
        return "-f lavfi -i aevalsrc='0.5*sin(2*PI*440*t)|0':s=44100:d=" + std::to_string(seconds);
    }

    // Overwrites a Matroska segment's duration (the 8-byte float after the element 0x4489, in milliseconds).
    static void setMatroskaDuration(const std::string& file, double ms)
    {
        setMatroskaFloat(file, std::string("\x44\x89\x88", 3), ms, "duration");
    }
    // Overwrites the first 8-byte float element `id` (with its size byte) of a Matroska file.
    static void setMatroskaFloat(const std::string& file, const std::string& id, double value, const char* what)
    {
        std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
        const size_t at = bytes.find(id);
        if (at == std::string::npos)
            throw std::runtime_error(std::string("test media: no ") + what + " in " + file);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        char big[8];
        for (int i = 0; i < 8; ++i)
            big[i] = static_cast<char>(bits >> (56 - 8 * i));
        io.clear();
        io.seekp(static_cast<std::streamoff>(at + id.size()));
        io.write(big, sizeof big);
    }

    static TestMedia& instance()
    {
        static TestMedia media;
        return media;
    }
    TestMedia()
    {
        dir = std::filesystem::temp_directory_path() / ("kelm_media_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~TestMedia()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    static std::string path(const std::string& name) { return (instance().dir / name).string(); }
    static void run(const std::string& command)
    {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("test media: failed: " + command);
    }

    std::filesystem::path dir;
    std::mutex mutex;
    std::map<std::string, bool> made;
};
