#pragma once
// Where a decode that starts at a key picture shows whole pictures. Most key pictures are whole themselves. An
// H.264 stream refreshed a column at a time (as low-latency cameras write it: one key picture at the start, then
// none) marks the picture where each refresh begins as a key picture, with a recovery point message: the pictures
// are whole from a later reference picture on, and the decoder shows none before it. A seek that starts there for a
// time before that picture would show a later picture, where the decode from the start shows the picture of that
// time.
//
// Follows the packets of one stream in decoding order from a key picture on: whether a decode from it passes a
// picture over, and which is the first whole one. The other codecs are whole at every key picture.
#include <cstdint>

struct AVCodecParameters;
struct AVPacket;

class RecoveryPoint {
public:
    // What a decode that starts at a key picture does with it.
    enum class Start {
        Whole, // shows it
        Later, // passes it over, and the pictures after it up to the first whole one
        Never, // cannot make it whole: no seek is to start there
    };
    // What a decode from the key picture does with a picture after it.
    enum class Next {
        PassedOver, // not whole yet, or shown before the first whole one: not shown
        FirstWhole, // the first picture shown
        Shown,
    };

    // For the stream of `codec`: how its packets are framed (units led by start codes in MPEG-TS and raw streams,
    // by their length in MP4 and Matroska, as the stream's header says) and its sequence's header.
    explicit RecoveryPoint(const AVCodecParameters* codec);
    Start start(const AVPacket* key);
    // The packet after the one given last, in decoding order.
    Next next(const AVPacket* packet);
    // The first whole picture was given.
    bool whole() const { return referencesLeft == 0; }

private:
    // What a picture's packet says of the pictures from it on.
    struct Picture {
        bool refreshed = false; // it refers to no picture before it and resets the stream (IDR)
        bool reference = false; // later pictures may refer to it
        bool bidirectional = false;
        int64_t frameNumber = -1;
        int recoveryFrames = -1; // a recovery point message's count of frame numbers, -1 without one
    };
    Picture read(const AVPacket* packet);
    // Takes the frame numbers' size from a sequence header unit (without its header byte).
    void readSequence(const uint8_t* data, int size);
    // The reference pictures from `picture` on (itself included) up to the first whole one, by its recovery count.
    static int64_t referencesToWhole(const Picture& picture);
    void follow(const Picture& picture);

    bool h264 = false;
    // The bytes of the length before each unit; 0 where units are led by start codes.
    int lengthSize = 0;
    // From the sequence header: the bits of a frame number (0 when not known yet), and whether the colour planes
    // are coded apart.
    int frameNumberBits = 0;
    bool planesApart = false;
    // Reference pictures still to come before the pictures are whole (the last of them the first whole one).
    int64_t referencesLeft = 0;
    // The pictures right after the first whole one that are shown before it.
    bool afterTheFirstWhole = false;
};
