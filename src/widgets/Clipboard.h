#pragma once
// The signal clipboard: one set of signal names shared by every graph (Ctrl+C puts a graph's signals in,
// Ctrl+V adds them to another). Apart from the system's text clipboard, never saved, GUI thread only.
#include <set>
#include <string>

class Clipboard {
public:
    Clipboard() = delete;

    static void setSignals(std::set<std::string> names) { signals = std::move(names); }
    static std::set<std::string> getSignals() { return signals; }
    static void clearSignals() { signals.clear(); }

private:
    static inline std::set<std::string> signals;
};
