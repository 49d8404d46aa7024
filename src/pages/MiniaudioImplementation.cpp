// The one translation unit that holds miniaudio's implementation (the header alone only declares it).
// Encoding and the generators are not used.
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
