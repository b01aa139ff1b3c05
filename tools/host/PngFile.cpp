/*
 * Encodes an RgbImage as a minimal PNG file. Each row gets a leading filter byte of 0, and all
 * rows are compressed with zlib in one piece. The file is the PNG signature followed by an IHDR, a
 * single IDAT and an IEND chunk, each framed by appendChunk with its length and CRC. The bytes are
 * written to a temporary file beside the target, which is then renamed onto it.
 */
#include "PngFile.h"

#include <cstdio>
#include <fstream>
#include <zlib.h>

namespace velmarin::host
{

namespace
{
// Writes the most significant byte first, as PNG requires: 640 becomes 00 00 02 80.
void appendBigEndian (std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back (static_cast<uint8_t> (value >> shift));
}

// A chunk: length, type, data, then the CRC of type and data.
void appendChunk (std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data)
{
    appendBigEndian (out, static_cast<uint32_t> (data.size()));
    // The CRC covers the type and data but not the length field, so its range starts here.
    const auto typeStart = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), data.begin(), data.end());
    const auto crc = ::crc32 (0L, out.data() + typeStart, static_cast<uInt> (out.size() - typeStart));
    appendBigEndian (out, static_cast<uint32_t> (crc));
}
} // namespace

bool writePng (const std::string& path, const RgbImage& image, std::string& error)
{
    // Rejects a size that disagrees with the pixel buffer, because the row copy below reads width
    // x height x 3 bytes.
    if (image.width <= 0 || image.height <= 0 || image.rgb.size() != static_cast<size_t> (image.width) * static_cast<size_t> (image.height) * 3)
    {
        error = "the image is empty or malformed";
        return false;
    }

    // Each row starts with its filter type; 0 leaves the bytes as they are.
    const auto rowBytes = static_cast<size_t> (image.width) * 3;
    std::vector<uint8_t> raw;
    // Each row is its pixel bytes plus one filter byte.
    raw.reserve ((rowBytes + 1) * static_cast<size_t> (image.height));

    for (int y = 0; y < image.height; ++y)
    {
        raw.push_back (0);
        const auto* row = image.rgb.data() + static_cast<size_t> (y) * rowBytes;
        raw.insert (raw.end(), row, row + rowBytes);
    }

    // This is zlib's worst case for the input size; compress2 then overwrites compressedSize with
    // the real length, which the resize below keeps.
    auto compressedSize = ::compressBound (static_cast<uLong> (raw.size()));
    std::vector<uint8_t> compressed (compressedSize);

    if (::compress2 (compressed.data(), &compressedSize, raw.data(), static_cast<uLong> (raw.size()), 6) != Z_OK)
    {
        error = "cannot compress the image";
        return false;
    }

    compressed.resize (compressedSize);

    std::vector<uint8_t> header;
    appendBigEndian (header, static_cast<uint32_t> (image.width));
    appendBigEndian (header, static_cast<uint32_t> (image.height));
    header.insert (header.end(), { 8, 2, 0, 0, 0 });   // 8 bits, RGB, deflate, adaptive filters, no interlace

    std::vector<uint8_t> file { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    appendChunk (file, "IHDR", header);
    appendChunk (file, "IDAT", compressed);
    appendChunk (file, "IEND", {});

    // Written beside the target and renamed, so a failed write leaves no broken image.
    const auto temporary = path + ".part";

    {
        // The inner scope closes the stream, flushing it, before the rename.
        std::ofstream stream (temporary, std::ios::binary | std::ios::trunc);
        stream.write (reinterpret_cast<const char*> (file.data()), static_cast<std::streamsize> (file.size()));

        if (! stream)
        {
            std::remove (temporary.c_str());
            error = "cannot write " + path;
            return false;
        }
    }

    // On failure the temporary file is removed, so nothing is left beside the target.
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        error = "cannot write " + path;
        return false;
    }

    return true;
}

} // namespace velmarin::host
