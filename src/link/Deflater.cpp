/*
 * Compresses each batch in a single deflate call, resetting one zlib state between batches.
 */
#include "Deflater.h"

#include <zlib.h>

#include "Compression.h"

Deflater::Deflater()
{
    auto* z = new z_stream{};
    stream = z;
    ready = deflateInit(z, Compression::kLevel) == Z_OK;
}

Deflater::~Deflater()
{
    auto* z = static_cast<z_stream*>(stream);
    if (ready)
        deflateEnd(z);
    delete z;
}

bool Deflater::compress(const uint8_t* source, size_t size, std::vector<uint8_t>& out)
{
    out.clear();
    auto* z = static_cast<z_stream*>(stream);
    if (!ready || deflateReset(z) != Z_OK)
        return false;
    out.resize(deflateBound(z, static_cast<uLong>(size)));
    z->next_in = const_cast<Bytef*>(source);
    z->avail_in = static_cast<uInt>(size);
    z->next_out = out.data();
    z->avail_out = static_cast<uInt>(out.size());
    // The buffer holds deflateBound bytes, so one Z_FINISH call has room for the whole stream; a
    // result other than Z_STREAM_END means the stream is not complete.
    if (deflate(z, Z_FINISH) != Z_STREAM_END) {
        out.clear();
        return false;
    }
    out.resize(out.size() - z->avail_out);
    return true;
}
