#include "gpu/ImageFiles.h"

#include "gpu/Texture.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <QImage>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>

namespace Kavren {

namespace {

std::string extension(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    std::string e = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool writePng(const std::string& path, const FloatImage& image)
{
    QImage out(image.width, image.height, QImage::Format_RGBA8888);
    auto byte = [](float v) {
        const float c = std::isfinite(v) ? std::min(1.0f, std::max(0.0f, v)) : 0.0f;
        return static_cast<uchar>(std::lround(c * 255.0f));
    };
    for (int y = 0; y < image.height; ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < image.width; ++x) {
            const Vec4f& t = image.texels[static_cast<std::size_t>(y) * image.width + x];
            row[4 * x] = byte(t.x);
            row[4 * x + 1] = byte(t.y);
            row[4 * x + 2] = byte(t.z);
            row[4 * x + 3] = byte(t.w);
        }
    }
    return out.save(QString::fromStdString(path), "PNG");
}

// Little-endian (negative scale), rows bottom to top, as the format has it.
bool writePfm(const std::string& path, const FloatImage& image)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "PF\n%d %d\n-1.0\n", image.width, image.height);
    std::vector<float> row(static_cast<std::size_t>(image.width) * 3);
    bool written = true;
    for (int y = image.height - 1; y >= 0 && written; --y) {
        for (int x = 0; x < image.width; ++x) {
            const Vec4f& t = image.texels[static_cast<std::size_t>(y) * image.width + x];
            row[3 * x] = t.x;
            row[3 * x + 1] = t.y;
            row[3 * x + 2] = t.z;
        }
        written = std::fwrite(row.data(), sizeof(float), row.size(), file) == row.size();
    }
    return std::fclose(file) == 0 && written;
}

bool writeExr(const std::string& path, const FloatImage& image)
{
    // OpenEXR reports failures by exceptions; they end here.
    try {
        Imf::Header header(image.width, image.height);
        const char* const names[4] = {"R", "G", "B", "A"};
        for (const char* name : names)
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(path.c_str(), header);
        Imf::FrameBuffer buffer;
        char* base = const_cast<char*>(reinterpret_cast<const char*>(image.texels.data()));
        for (int c = 0; c < 4; ++c)
            buffer.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), sizeof(Vec4f),
                                               sizeof(Vec4f) * static_cast<std::size_t>(image.width)));
        file.setFrameBuffer(buffer);
        file.writePixels(image.height);
        return true;
    } catch (const std::exception& exception) {
        std::cerr << path << ": " << exception.what() << std::endl;
        return false;
    }
}

} // namespace

bool writeImageFile(const std::string& path, const FloatImage& image)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.texels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        std::cerr << path << ": no image to write" << std::endl;
        return false;
    }
    const std::string kind = extension(path);
    bool written = false;
    if (kind == "png")
        written = writePng(path, image);
    else if (kind == "pfm")
        written = writePfm(path, image);
    else if (kind == "exr")
        written = writeExr(path, image);
    else {
        std::cerr << path << ": unknown image kind (png, pfm or exr)" << std::endl;
        return false;
    }
    if (!written)
        std::cerr << path << ": cannot write the image" << std::endl;
    return written;
}

} // namespace Kavren
