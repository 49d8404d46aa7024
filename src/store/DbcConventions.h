#pragma once
// The conventions that the car's DBC files write into message comments, signal comments and names, found
// by hand-written scans. Comments are untrusted text of any length, and std::regex recurses once per
// character it steps over: a comment of a few tens of kilobytes overflowed the stack at start-up. Each scan
// finds exactly what an ECMAScript search ignoring case with the pattern beside it finds (the first match,
// greedy groups; "." stops at a line end), in time linear in the text.
//
// The store's DBC loading applies them; the simulated car reads its DBC files by the same rules.
#include <optional>
#include <string_view>

class DbcConventions {
public:
    // Sizes of a multi-frame message whose comment gives none.
    static constexpr int DEFAULT_POINT_SIZE = 512;
    static constexpr int DEFAULT_COMPLEX_POINTS = 1700;

    // Digits found by a scan as a non-negative int; nothing when they exceed the int range.
    static std::optional<int> toInt(std::string_view digits);

    // (\d+)\D*hz : the digits of a rate "<N> Hz".
    static std::optional<std::string_view> rateDigits(std::string_view comment);
    // event
    static bool mentionsEvent(std::string_view comment);
    // \bcomplex\b : a multi-frame message.
    static bool isComplex(std::string_view comment);

    struct Match {
        std::string_view whole, first, second;
    };
    // complex\D*(\d+)\D*:\D*(\d+) : the point size and the point count of a multi-frame message.
    static std::optional<Match> complexSizes(std::string_view comment);
    // \{(.+):(.+)\} : the lower and upper alarm ranges of a signal.
    static std::optional<Match> alarmRanges(std::string_view comment);
    // (.+),(.+) : a range "warn,crit" split at its last comma (whole is the matched text).
    static std::optional<Match> pair(std::string_view text);
    // CAN(\d+) : the bus number in a file name.
    static std::optional<std::string_view> busDigits(std::string_view fileName);
    // (.*)_GIT_COMMIT_ID : the board whose firmware version a message carries.
    static std::optional<std::string_view> gitBoard(std::string_view messageName);
    // (Reason|Bitmap|Word) : a signal whose bits are shown one by one.
    static bool isBitmapName(std::string_view signalName);
};
