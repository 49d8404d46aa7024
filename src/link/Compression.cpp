/*
 * Wraps zlib's one-shot compress2 and uncompress, turning every result other than Z_OK into -1 and
 * writing the caller's length only on success.
 */
#include "Compression.h"

#include <zlib.h>

int Compression::compressArray(const uint8_t* source, size_t sourceLength, uint8_t* destination,
                               uint32_t* destinationLength)
{
    if (destination == nullptr || destinationLength == nullptr)
        return -1;
    // compress2 reads size as the room in destination and replaces it with the compressed length.
    uLongf size = compressBound(static_cast<uLong>(sourceLength));
    if (compress2(destination, &size, source, static_cast<uLong>(sourceLength), kLevel) != Z_OK)
        return -1;
    *destinationLength = static_cast<uint32_t>(size);
    return 0;
}

int Compression::decompressArray(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                                 size_t* destinationLength)
{
    if (destination == nullptr || destinationLength == nullptr)
        return -1;
    // uncompress likewise takes the capacity here and stores the inflated length.
    uLongf size = static_cast<uLongf>(*destinationLength);
    if (uncompress(destination, &size, source, sourceLength) != Z_OK)
        return -1;
    *destinationLength = size;
    return 0;
}
