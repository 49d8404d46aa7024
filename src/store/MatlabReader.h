#pragma once
// Reads the fields of a MATLAB recording (structures of N-by-2 single-precision matrices: a time
// column, then a value column) in a helper process of its own.
//
// The MATLAB and HDF5 libraries trust the sizes a file declares: small damaged files have been seen
// to allocate gigabytes, to spin for minutes and to overflow buffers inside the libraries. So the
// file is read in a child process with its memory and time bounded, and only the numbers it hands
// back (checked again here) reach the store. Whatever the file holds, the program goes on.
#include <cstdint>
#include <string>
#include <vector>

struct MatlabField {
    std::string name; // the field name; the structure's own name plays no part
    uint64_t rows = 0;
    std::vector<float> data; // rows times, then rows values (column order)
};

enum class MatlabOutcome {
    Read,        // `fields` holds every accepted field, in file order
    NotReadable, // the file does not open as a MATLAB file, or has no variable list: nothing loaded
    Refused,     // a field the format does not allow (not single precision, not two-dimensional,
                 // unreadable): the whole load is undone
    Failed,      // the reader crashed, ran out of its memory or time: nothing loaded
};

// Reads `path`; messages about skipped fields and failures go to standard error, with `path`.
MatlabOutcome readMatlabRecording(const std::string& path, std::vector<MatlabField>* fields);
