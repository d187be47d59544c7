/*
 * Encodes small synthetic images to JPEG and checks the result byte by byte, segment by segment
 * and pixel by pixel. The first group of tests drives WriteJPegStream into memory through encode;
 * the second drives TImgIO::SaveToFileJpeg, which adds metadata and has to replace files cleanly.
 * Output is read back along independent paths: segmentsOf walks the headers, decode runs libjpeg
 * in the process, and the djpeg and exiftool programs read files in a TempDir. Each test builds
 * its own image, parameter record and abort flag, so the tests can run in any order.
 */
#include <gtest/gtest.h>

// clang-format off
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "tests/support/test_util.h"
#include "writers/jpeg_writer.h"

namespace {

using kelvara::test::ReadBytes;
using kelvara::test::RunCommand;
using kelvara::test::TempDir;
using kelvara::test::WriteBytes;

using Bytes = std::vector<uint8_t>;

// Takes a std::string and not a char pointer so that zero bytes survive: callers with a NUL in the
// text pass its length too, as in std::string("Exif\0\0II*\0", 10).
Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Smooth gradients with a little texture, like a photograph rather than a test card.
TIEBitmap photoLike(int w, int h) {
    // Scanline rows hold three bytes per pixel in the order B, G, R. At x = 0, y = 0 the texture
    // is 0, so the pixel is B 60, G 40, R 200. The formulas stay between 32 and 238, so the
    // texture is never cut off at either end of the byte range.
    TIEBitmap bmp(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bmp.Scanline(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const double fx = double(x) / w, fy = double(y) / h;
            const int tex = int(8 * std::sin(x * 0.37) * std::cos(y * 0.29));
            p[0] = uint8_t(std::clamp(int(60 + 120 * fy) + tex, 0, 255));             // B
            p[1] = uint8_t(std::clamp(int(40 + 160 * fx * fy) + tex, 0, 255));        // G
            p[2] = uint8_t(std::clamp(int(200 - 150 * fx + 30 * fy) - tex, 0, 255));  // R
        }
    }
    return bmp;
}

// TRGB is listed blue first: solid(w, h, TRGB{50, 100, 200}) gives an image of R 200, G 100, B 50.
TIEBitmap solid(int w, int h, TRGB c) {
    TIEBitmap bmp(w, h, ie24RGB);
    bmp.Fill(c);
    return bmp;
}

// Encodes through WriteJPegStream into memory.
Bytes encode(TIEBitmap& image, TIOParamsVals& params, bool* aborting = nullptr,
             TIEJpegInks inks = TIEJpegInks::Adobe) {
    // The progress record holds a pointer to the flag. A caller that doesn't care about aborting
    // gets this local one, which outlives the call below.
    bool localAbort = false;
    TIEProgressRec progress;
    progress.Aborting = aborting ? aborting : &localAbort;
    TIEMemoryStream out;
    // Errors pass straight through to the test. An aborted run raises nothing here: whatever had
    // been written by then is returned, so a test that cares has to pass its own flag.
    WriteJPegStream(out, image, params, progress, inks);
    return out.Data();
}

TIOParamsVals& rgbSettings(TIOParamsVals& p) {
    p.JPEG_ColorSpace = ioJPEG_RGB;
    p.JPEG_Progressive = true;
    return p;
}

// One header segment: marker is the byte after 0xFF, for example 0xE1 for APP1.
struct Segment {
    uint8_t marker;
    Bytes data;  // without the length field
};

// The segments from SOI up to and including the first SOS (whose data is its header).
std::vector<Segment> segmentsOf(const Bytes& f) {
    // On malformed input the walk stops and returns what it has so far, and an input without SOI
    // gives an empty list. Callers therefore notice damage as missing segments, not as an error.
    std::vector<Segment> out;
    if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return out;
    // SOI carries no length field, so it is entered by hand and the loop starts behind it.
    out.push_back({0xD8, {}});
    size_t pos = 2;
    while (pos + 4 <= f.size() && f[pos] == 0xFF) {
        const uint8_t marker = f[pos + 1];
        // The length is big-endian and counts its own two bytes. For FF FE 00 05 'a' 'b' 'c' it is
        // 5: the data are the 3 bytes from pos + 4, and the next segment starts at pos + 7. A
        // length below 2 can't be valid and would make the data range run backwards.
        const size_t len = size_t(f[pos + 2]) << 8 | f[pos + 3];
        if (len < 2 || pos + 2 + len > f.size()) break;
        out.push_back({marker, Bytes(f.begin() + long(pos) + 4, f.begin() + long(pos + 2 + len))});
        // Entropy-coded data without a length field follow the SOS header, so the walk can't go on
        // past it.
        if (marker == 0xDA) break;
        pos += 2 + len;
    }
    return out;
}

// The length is given apart from the text because the identifiers end in a NUL that has to match
// as well, and strlen would leave it out.
bool startsWith(const Bytes& d, const char* text, size_t n) {
    return d.size() >= n && std::memcmp(d.data(), text, n) == 0;
}

std::string describe(const Segment& s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", s.marker);
    std::string name = buf;
    if (s.marker == 0xE1 && startsWith(s.data, "Exif\0", 5)) name += " Exif";
    // The identifier has 28 characters; 29 takes in its closing NUL.
    if (s.marker == 0xE1 && startsWith(s.data, "http://ns.adobe.com/xap/1.0/", 29)) name += " XMP";
    // Byte 11 of an Adobe APP14 segment is the colour transform: 0 for none, 2 for YCCK. A segment
    // shorter than 12 bytes shows as Adobe/-1. The text "Adobe stored" used by the tests would
    // show as Adobe/100, the code of its twelfth character 'd', and so can't pass for the codec's
    // own segment.
    if (s.marker == 0xEE && startsWith(s.data, "Adobe", 5))
        name += " Adobe/" + std::to_string(s.data.size() >= 12 ? s.data[11] : -1);
    if (s.marker == 0xE0 && startsWith(s.data, "JFIF\0", 5)) name += " JFIF";
    return name;
}

// The segment names before the first frame header.
std::vector<std::string> headerLayout(const Bytes& f) {
    // The first entry is "D8" for SOI, so index 1 is the first real segment.
    std::vector<std::string> out;
    for (const Segment& s : segmentsOf(f)) {
        // A quantisation table ends the list too, as the codec writes those ahead of the frame
        // header. C4, C8 and CC lie in the range of the frame markers but are not frame headers.
        if (s.marker == 0xDB || (s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 &&
                                 s.marker != 0xC8 && s.marker != 0xCC))
            break;
        out.push_back(describe(s));
    }
    return out;
}

// Sees the header up to the first SOS and nothing later, so it can't be used to look for EOI or
// for the tables of later scans.
bool hasMarker(const Bytes& f, uint8_t marker) {
    for (const Segment& s : segmentsOf(f))
        if (s.marker == marker) return true;
    return false;
}

// ---- libjpeg in the test process, as an independent reader ----

struct Decoded {
    // Stays false unless the file decoded to the end without a single warning; error then tells
    // why.
    bool ok = false;
    std::string error;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    std::vector<int> ids, h, v;
    bool jfif = false, adobe = false;
    // -1 means there was no APP14 segment, which keeps that case apart from a stored transform of
    // 0.
    int adobeTransform = -1;
    int densityUnit = -1, xDensity = -1, yDensity = -1;
    bool progressive = false;
    int width = 0, height = 0, outComponents = 0;
    Bytes pixels;  // RGB, gray or CMYK as stored
};

struct DecodeJob {
    // Has to stay the first member: libjpeg hands the error handler a pointer to cinfo, and
    // decodeErrorExit casts it back to the whole job.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's own error_exit ends the process, and a replacement must not return to the codec. This
// one saves the text while the error state is still valid, then jumps back into runDecode.
void decodeErrorExit(j_common_ptr c) {
    DecodeJob* job = reinterpret_cast<DecodeJob*>(c);
    (*c->err->format_message)(c, job->message);
    std::longjmp(job->jump, 1);
}

// Only trivially destructible locals: errors come back through longjmp.
bool runDecode(DecodeJob& job, const Bytes& file, Decoded& d) {
    // setjmp gives 0 on the first pass and 1 when decodeErrorExit jumps back. It has to come
    // before the first libjpeg call, since any of them can fail. The job and the result belong to
    // the caller, so the vectors in d stay valid after a jump.
    if (setjmp(job.jump)) return false;
    jpeg_create_decompress(&job.cinfo);
    jpeg_mem_src(&job.cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&job.cinfo, TRUE);
    jpeg_decompress_struct& c = job.cinfo;
    d.colorSpace = c.jpeg_color_space;
    // These come from the file's frame header, before any conversion, so they show the component
    // ids and sampling factors as the writer stored them.
    for (int i = 0; i < c.num_components; ++i) {
        d.ids.push_back(c.comp_info[i].component_id);
        d.h.push_back(c.comp_info[i].h_samp_factor);
        d.v.push_back(c.comp_info[i].v_samp_factor);
    }
    d.jfif = c.saw_JFIF_marker;
    d.adobe = c.saw_Adobe_marker;
    d.adobeTransform = c.saw_Adobe_marker ? c.Adobe_transform : -1;
    d.densityUnit = c.density_unit;
    d.xDensity = c.X_density;
    d.yDensity = c.Y_density;
    d.progressive = c.progressive_mode;
    // libjpeg turns YCCK into CMYK but not into RGB, so four-component files are read as CMYK,
    // with the values as stored and no inversion. Gray keeps its default of one component;
    // everything else comes out as RGB.
    if (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK)
        c.out_color_space = JCS_CMYK;
    else if (c.jpeg_color_space != JCS_GRAYSCALE)
        c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    d.width = int(c.output_width);
    d.height = int(c.output_height);
    d.outComponents = c.output_components;
    // The output size is final once jpeg_start_decompress has run, so the buffer can be sized here
    // and not earlier.
    d.pixels.resize(size_t(d.width) * size_t(d.height) * size_t(d.outComponents));
    // jpeg_read_scanlines advances output_scanline itself. The row address is worked out anew on
    // each pass, and no counter is needed.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row =
            d.pixels.data() + size_t(c.output_scanline) * size_t(d.width) * size_t(d.outComponents);
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    return true;
}

Decoded decode(const Bytes& file) {
    Decoded d;
    // make_unique zeroes the job, so message is an empty string until an error fills it.
    auto job = std::make_unique<DecodeJob>();
    // The error table must be in place before jpeg_create_decompress, which can already report an
    // error. jpeg_std_error fills in the whole table, so the own handler has to be set after it.
    job->cinfo.err = jpeg_std_error(&job->err);
    job->err.error_exit = decodeErrorExit;
    d.ok = runDecode(*job, file, d);
    if (!d.ok) d.error = job->message;
    // libjpeg only counts damage it can patch over, such as data that end too early, and carries
    // on. Treating a warning as a failure keeps such a file from passing as good.
    if (job->err.num_warnings && d.ok) {
        d.ok = false;
        d.error = "decoder warnings";
    }
    // Reached on both ways out of runDecode, so a failed decode releases the codec's memory too.
    jpeg_destroy_decompress(&job->cinfo);
    return d;
}

// The reference: libjpeg fed R, G, B rows with the same settings.
Bytes encodeReference(const TIEBitmap& bmp, J_COLOR_SPACE stored, int quality, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&c, &mem, &memSize);
    c.image_width = JDIMENSION(bmp.Width());
    c.image_height = JDIMENSION(bmp.Height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The order of the calls matters. jpeg_set_defaults looks at in_color_space and picks YCbCr
    // for RGB input, so the stored colour space is set after it; it also resets the density.
    // jpeg_simple_progression builds its scans from the components and therefore comes after the
    // colour space.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    c.density_unit = 1;
    // 300 is what the writer puts down when the record gives no resolution; the byte comparison
    // needs the same value here.
    c.X_density = c.Y_density = 300;
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    Bytes row(size_t(bmp.Width()) * 3);
    for (int y = 0; y < bmp.Height(); ++y) {
        const uint8_t* s = bmp.Scanline(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            // Turns the bitmap's B, G, R into the R, G, B the codec expects: bytes 50, 100, 200
            // become 200, 100, 50.
            row[size_t(x) * 3] = s[x * 3 + 2];
            row[size_t(x) * 3 + 1] = s[x * 3 + 1];
            row[size_t(x) * 3 + 2] = s[x * 3];
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // jpeg_mem_dest moves to a larger buffer as the output grows, and mem and memSize are right
    // only after jpeg_finish_compress. The buffer comes from malloc and belongs to the caller, so
    // it is copied here and freed below.
    Bytes out(mem, mem + memSize);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// Peak signal-to-noise ratio in dB over all three channels; higher is closer. The decoded image
// must be RGB and at least as large as the source, since its pixels are indexed without a check.
double psnrRgb(const TIEBitmap& src, const Decoded& d) {
    double sum = 0;
    for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < src.Width(); ++x) {
            const TRGB c = src.GetPixelRGB(x, y);
            const uint8_t* p = &d.pixels[(size_t(y) * size_t(d.width) + size_t(x)) * 3];
            const double dr = p[0] - c.r, dg = p[1] - c.g, db = p[2] - c.b;
            sum += dr * dr + dg * dg + db * db;
        }
    const double mse = sum / (3.0 * src.Width() * src.Height());
    // Identical images would divide by zero, so they count as 99 dB. A mean squared error of 1
    // gives about 48.1 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Tries each directory of PATH in turn and returns the first executable match. A missing tool
// fails the test but doesn't end it: the bare name is returned and the caller goes on with it.
std::string requireTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        // After the last entry this passes dirs.size(), which ends the loop.
        start = end + 1;
    }
    ADD_FAILURE() << name << " is not installed (scripts/setup installs it)";
    return name;
}

// djpeg decodes the file without a word on stderr.
void expectDjpegReads(const TempDir& dir, const Bytes& file, const std::string& what) {
    // The names are fixed, so repeated calls in one folder overwrite these two files, and they
    // stay behind for any test that lists the folder afterwards.
    const std::string in = dir.File("djpeg-in.jpg"), out = dir.File("djpeg-out.pnm");
    WriteBytes(in, file);
    const auto r = RunCommand({requireTool("djpeg"), "-outfile", out, in});
    EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
    // djpeg reports damage it could work around on stderr, so an empty stderr is checked as well
    // as the exit code.
    EXPECT_EQ(r.err, "") << what;
}

// ---- the encoder ----

TEST(AJpegStream, StoresEachColourSpaceOfTheTableAsReadersSeeIt) {
    // R 200, G 100, B 50: every layout must keep the channels apart.
    TIEBitmap image = solid(40, 24, TRGB{50, 100, 200});
    // One row of the table: the colour space asked for, then what a reader must find in the file.
    // transform is -1 where no APP14 segment is expected.
    struct Case {
        int colorSpace;
        J_COLOR_SPACE stored;
        std::vector<int> ids, h, v;
        bool jfif, adobe;
        int transform;
        std::vector<int> pixel;  // first decoded pixel, as stored
        TIEJpegInks inks = TIEJpegInks::Adobe;
    };
    // The gray value is the luma of the colour: 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 124.2,
    // stored as 124. For CMYK the largest channel is 200, so G gives 100 * 255 / 200 = 127 and B
    // gives 50 * 255 / 200 = 63, both cut to whole numbers.
    const std::vector<Case> cases = {
        {ioJPEG_RGB,
         JCS_RGB,
         {'R', 'G', 'B'},
         {1, 1, 1},
         {1, 1, 1},
         false,
         true,
         0,
         {200, 100, 50}},
        {ioJPEG_GRAYLEV, JCS_GRAYSCALE, {1}, {1}, {1}, true, false, -1, {124}},
        {ioJPEG_YCbCr, JCS_YCbCr, {1, 2, 3}, {2, 1, 1}, {2, 1, 1}, true, false, -1, {200, 100, 50}},
        // R, G, B scaled by 255 / max, then the max: 255, 127, 63, 200.
        {ioJPEG_CMYK,
         JCS_CMYK,
         {'C', 'M', 'Y', 'K'},
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         true,
         true,
         0,
         {255, 127, 63, 200}},
        {ioJPEG_YCbCrK,
         JCS_YCCK,
         {1, 2, 3, 4},
         {2, 1, 1, 2},
         {2, 1, 1, 2},
         false,
         true,
         2,
         {255, 127, 63, 200}},
        // Values above 4 write RGB.
        {9, JCS_RGB, {'R', 'G', 'B'}, {1, 1, 1}, {1, 1, 1}, false, true, 0, {200, 100, 50}},
        // A TIFF strip's CMYK: the ink amounts, 255 minus the values above, and
        // neither JFIF nor APP14. Every other colour space is written as for a file.
        {ioJPEG_CMYK,
         JCS_CMYK,
         {'C', 'M', 'Y', 'K'},
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         false,
         false,
         -1,
         {0, 128, 192, 55},
         TIEJpegInks::Tiff},
        {ioJPEG_YCbCrK,
         JCS_YCCK,
         {1, 2, 3, 4},
         {2, 1, 1, 2},
         {2, 1, 1, 2},
         false,
         true,
         2,
         {255, 127, 63, 200},
         TIEJpegInks::Tiff},
        {ioJPEG_RGB,
         JCS_RGB,
         {'R', 'G', 'B'},
         {1, 1, 1},
         {1, 1, 1},
         false,
         true,
         0,
         {200, 100, 50},
         TIEJpegInks::Tiff},
        {ioJPEG_YCbCr,
         JCS_YCbCr,
         {1, 2, 3},
         {2, 1, 1},
         {2, 1, 1},
         true,
         false,
         -1,
         {200, 100, 50},
         TIEJpegInks::Tiff},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const bool tiff = c.inks == TIEJpegInks::Tiff;
        SCOPED_TRACE("JPEG_ColorSpace " + std::to_string(c.colorSpace) + (tiff ? ", TIFF" : ""));
        TIOParamsVals p;
        p.JPEG_ColorSpace = TIOJPEGColorspace(c.colorSpace);
        // At quality 100 the quantisation steps are all 1, so little but rounding separates the
        // decoded values from the table; the tolerance of 2 below covers that.
        p.JPEG_Quality = 100;
        const Bytes file = encode(image, p, nullptr, c.inks);
        // Only CMYK differs between a file and a TIFF strip.
        if (tiff && c.colorSpace != ioJPEG_CMYK) {
            // encode uses the Adobe inks by default, so the right-hand side is the file form of
            // the same settings.
            EXPECT_EQ(file, encode(image, p));
        }
        expectDjpegReads(dir, file, "colour space " + std::to_string(c.colorSpace));
        const Decoded d = decode(file);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.colorSpace, c.stored);
        EXPECT_EQ(d.ids, c.ids);
        EXPECT_EQ(d.h, c.h);
        EXPECT_EQ(d.v, c.v);
        EXPECT_EQ(d.jfif, c.jfif);
        EXPECT_EQ(d.adobe, c.adobe);
        EXPECT_EQ(d.adobeTransform, c.transform);
        // Guards the loop below, which indexes the decoded pixels by the table's component count.
        ASSERT_EQ(d.outComponents, int(c.pixel.size()));
        for (size_t i = 0; i < c.pixel.size(); ++i)
            EXPECT_NEAR(d.pixels[i], c.pixel[i], 2) << "component " << i;
    }
}

// The comparison is byte for byte, so any difference in settings, channel order or density shows
// up. 61 x 37 is a multiple of 8 in neither direction, so the padding of incomplete blocks at the
// right and bottom edges is compared too.
TEST(AJpegStream, ReadsBgrRowsExactlyAsTheCodecReadsRgbRows) {
    TIEBitmap image = photoLike(61, 37);
    const std::vector<std::pair<TIOJPEGColorspace, J_COLOR_SPACE>> spaces = {
        {ioJPEG_RGB, JCS_RGB}, {ioJPEG_GRAYLEV, JCS_GRAYSCALE}, {ioJPEG_YCbCr, JCS_YCbCr}};
    for (const auto& [cs, stored] : spaces) {
        SCOPED_TRACE(int(cs));
        TIOParamsVals p;
        p.JPEG_ColorSpace = cs;
        p.JPEG_Quality = 90;
        p.JPEG_Progressive = true;
        // Quality 90 and progressive have to repeat what p was given above.
        EXPECT_EQ(encode(image, p), encodeReference(image, stored, 90, true));
    }
}

TEST(AJpegStream, KeepsPhotographicDetailAtQuality100InRgb) {
    TIEBitmap image = photoLike(300, 200);
    TIOParamsVals p;
    // RGB is stored without colour conversion or subsampling, so the loss left at this quality is
    // mostly rounding. The 45 dB asked for below allow a mean squared error of about 2.
    rgbSettings(p).JPEG_Quality = 100;
    p.JPEG_OptimalHuffman = true;
    const Decoded d = decode(encode(image, p));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, 300);
    ASSERT_EQ(d.height, 200);
    EXPECT_GT(psnrRgb(image, d), 45.0);
}

TEST(AJpegStream, ClampsTheQualityToOneThroughHundred) {
    TIEBitmap image = photoLike(64, 48);
    // Nothing but the quality differs between the files, so equal bytes mean the same quality was
    // used.
    const auto at = [&](int q) {
        TIOParamsVals p;
        p.JPEG_Quality = q;
        return encode(image, p);
    };
    EXPECT_EQ(at(0), at(1));
    EXPECT_EQ(at(-7), at(1));
    EXPECT_EQ(at(150), at(100));
    // Without this check, a writer that ignored the quality altogether would pass the three
    // comparisons above.
    EXPECT_NE(at(99), at(100));
}

TEST(AJpegStream, WritesProgressiveOrBaselineFramesAsAsked) {
    TIEBitmap image = photoLike(32, 32);
    for (const bool progressive : {false, true}) {
        TIOParamsVals p;
        p.JPEG_Progressive = progressive;
        const Bytes f = encode(image, p);
        // C2 is the progressive frame header and C0 the baseline one. Checking both makes sure
        // that exactly one of them is there.
        EXPECT_EQ(hasMarker(f, 0xC2), progressive);
        EXPECT_EQ(hasMarker(f, 0xC0), !progressive);
        EXPECT_EQ(decode(f).progressive, progressive);
    }
}

TEST(AJpegStream, PutsTheRecordsResolutionIntoTheJfifSegment) {
    TIEBitmap image = solid(8, 8, TRGB{1, 2, 3});
    struct Case {
        int dpiX, dpiY, expectX, expectY;
    };
    // Each axis falls back to 300 by itself: a record of 600 x 0 is written as 600 x 300.
    for (const Case& c : {Case{72, 96, 72, 96}, Case{0, 0, 300, 300}, Case{600, 0, 600, 300}}) {
        TIOParamsVals p;  // YCbCr: with a JFIF segment
        p.DpiX = c.dpiX;
        p.DpiY = c.dpiY;
        const Decoded d = decode(encode(image, p));
        ASSERT_TRUE(d.ok) << d.error;
        // Unit 1 stands for dots per inch.
        EXPECT_EQ(d.densityUnit, 1);
        EXPECT_EQ(d.xDensity, c.expectX);
        EXPECT_EQ(d.yDensity, c.expectY);
    }
    // RGB has no JFIF segment at all.
    TIOParamsVals p;
    p.JPEG_ColorSpace = ioJPEG_RGB;
    p.DpiX = p.DpiY = 72;
    EXPECT_FALSE(hasMarker(encode(image, p), 0xE0));
}

// The segments go in out of order, with XMP ahead of Exif, and must come out by rising marker with
// Exif moved to the front of the APP1 group. The stored APP14 is not written: the one in the file
// is the codec's own, directly after SOI.
TEST(AJpegStream, WritesStoredSegmentsInTypeOrderWithTheExifApp1First) {
    TIEBitmap image = solid(16, 16, TRGB{10, 20, 30});
    TIOParamsVals p;
    rgbSettings(p);
    TIEMarkerList& m = p.JPEG_Markers;
    m.AddMarker(0xFE, bytesOf("a comment"));
    m.AddMarker(0xED, bytesOf("Photoshop 3.0"));
    m.AddMarker(0xE1, bytesOf(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33)));
    m.AddMarker(0xEE, bytesOf("Adobe stored"));
    m.AddMarker(0xE2, bytesOf("ICC_PROFILE"));
    m.AddMarker(0xE1, bytesOf(std::string("Exif\0\0II*\0", 10)));
    const Bytes f = encode(image, p);
    const std::vector<std::string> expected = {"D8", "EE Adobe/0", "E1 Exif", "E1 XMP",
                                               "E2", "ED",         "FE"};
    EXPECT_EQ(headerLayout(f), expected);
    // The list itself is left sorted.
    ASSERT_EQ(m.Count(), 6);
    EXPECT_EQ(m.MarkerType(0), 0xE1);
    EXPECT_TRUE(startsWith(m.MarkerData(0), "Exif\0", 5));
    EXPECT_EQ(m.MarkerType(5), 0xFE);
    // The temporary folder lives until the end of this statement, which is long enough for djpeg
    // to read the file.
    expectDjpegReads(TempDir(), f, "stored segments");
}

// An ICC profile of the data colour space, padded with a pattern to `size`
// bytes: enough of a header for readers to take it for one.
Bytes iccProfile(const char* space, size_t size) {
    // The size must be at least 40, since the signature is written to bytes 36 to 39. The colour
    // space is a four-character code, hence "RGB " with a trailing blank.
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7);
    std::memcpy(b.data() + 16, space, 4);
    std::memcpy(b.data() + 36, "acsp", 4);
    return b;
}

Bytes iccChunk(int seq, int count, const Bytes& part) {
    // 12 bytes of identifier including its NUL, then the chunk's number counted from 1 and the
    // number of chunks. The profile's own bytes start at offset 14.
    Bytes b = bytesOf(std::string("ICC_PROFILE\0", 12));
    b.push_back(uint8_t(seq));
    b.push_back(uint8_t(count));
    b.insert(b.end(), part.begin(), part.end());
    return b;
}

// A Photoshop image resource: "8BIM", its number, an empty name and the data,
// padded to an even size.
Bytes photoshopResource(uint16_t id, const Bytes& data) {
    // The header takes 12 bytes: signature 4, number 2, empty name 2, big-endian size 4. The size
    // leaves out the padding: 99 bytes of data are announced as 00 00 00 63 and followed by one
    // zero, 112 bytes in all.
    Bytes b = bytesOf("8BIM");
    b.insert(b.end(), {uint8_t(id >> 8), uint8_t(id), 0, 0});
    const uint32_t n = uint32_t(data.size());
    b.insert(b.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    b.insert(b.end(), data.begin(), data.end());
    if (n % 2) b.push_back(0);
    return b;
}

std::vector<Segment> storedSegments(const Bytes& f) {
    std::vector<Segment> out;
    // Keeps APP segments and comments and drops the codec's tables, frame and scan headers, along
    // with its APP14. A JFIF segment written by the codec would still come through, so comparing
    // the whole list works for RGB output, which has none.
    for (Segment& s : segmentsOf(f))
        if (s.marker >= 0xE0 && s.marker != 0xEE) out.push_back(std::move(s));
    return out;
}

// JFIF, JFXX and MPF segments must go, and so must resource 0x040C inside the Photoshop segment.
// An APP0 with other content, the XMP, the profile, the remaining Photoshop resources and the
// comment must arrive unchanged.
TEST(AJpegStream, LeavesBehindTheSegmentsThatDescribeTheOldPixelsAndKeepsTheRest) {
    TIEBitmap image = solid(16, 16, TRGB{10, 20, 30});
    TIOParamsVals p;
    rgbSettings(p);
    const Bytes profile = iccProfile("RGB ", 300);
    // A complete IPTC dataset: the tag 0x1C, record 2, dataset 5, a length of 5 in two bytes, then
    // "Title".
    const Bytes iptc = {0x1C, 2, 5, 0, 5, 'T', 'i', 't', 'l', 'e'};
    const Bytes resolution(16, 1);
    Bytes photoshop = bytesOf(std::string("Photoshop 3.0\0", 14));
    for (const Bytes& r : {photoshopResource(0x0404, iptc), photoshopResource(0x040C, Bytes(99, 7)),
                           photoshopResource(0x03ED, resolution)})
        photoshop.insert(photoshop.end(), r.begin(), r.end());
    // The expected segment has the same resources in the same order without 0x040C. That one has
    // an odd size and is followed by another, so the pad byte has to be skipped with it or the
    // next resource would be lost.
    Bytes photoshopKept = bytesOf(std::string("Photoshop 3.0\0", 14));
    for (const Bytes& r : {photoshopResource(0x0404, iptc), photoshopResource(0x03ED, resolution)})
        photoshopKept.insert(photoshopKept.end(), r.begin(), r.end());
    const Bytes xmp = bytesOf(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33));
    const Bytes otherApp0 = bytesOf(std::string("II*\0camera", 10));

    TIEMarkerList& m = p.JPEG_Markers;
    m.AddMarker(0xE0, bytesOf(std::string("JFIF\0\1\2\1\0H\0H\0\0", 14)));
    m.AddMarker(0xE0, bytesOf(std::string("JFXX\0\x10thumbnail", 15)));
    m.AddMarker(0xE0, otherApp0);
    m.AddMarker(0xE2, bytesOf(std::string("MPF\0II*\0", 8)));
    m.AddMarker(0xE2, iccChunk(2, 2, Bytes(profile.begin() + 200, profile.end())));
    m.AddMarker(0xE1, xmp);
    m.AddMarker(0xE2, iccChunk(1, 2, Bytes(profile.begin(), profile.begin() + 200)));
    m.AddMarker(0xED, photoshop);
    m.AddMarker(0xFE, bytesOf("a comment"));
    const Bytes f = encode(image, p);

    const std::vector<Segment> got = storedSegments(f);
    const std::vector<Segment> want = {
        {0xE0, otherApp0},
        {0xE1, xmp},
        // The profile's chunks stay in the order they came in.
        {0xE2, iccChunk(2, 2, Bytes(profile.begin() + 200, profile.end()))},
        {0xE2, iccChunk(1, 2, Bytes(profile.begin(), profile.begin() + 200))},
        {0xED, photoshopKept},
        {0xFE, bytesOf("a comment")},
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].marker, want[i].marker) << i;
        EXPECT_EQ(got[i].data, want[i].data) << describe(want[i]);
    }
    EXPECT_EQ(headerLayout(f)[1], "EE Adobe/0") << "the codec's own APP14 says R, G, B";
    expectDjpegReads(TempDir(), f, "stored segments of a camera file");
}

// The colour space named at byte 16 of the profile decides. An "RGB " profile goes with RGB and
// with YCbCr data but not with gray, and a profile in the marker list takes the place of the
// record's InputICC.
TEST(AJpegStream, WritesAnIccProfileOnlyWhereItDescribesTheStoredColourSpace) {
    struct Case {
        const char* name;
        TIOJPEGColorspace colorSpace;
        const char* listProfile;    // in the marker list; null: none
        const char* recordProfile;  // InputICC; null: none
        const char* want;           // the profile written; null: none
    };
    const Case cases[] = {
        {"matching profile of the file", ioJPEG_RGB, "RGB ", nullptr, "RGB "},
        {"CMYK profile beside RGB data", ioJPEG_RGB, "CMYK", nullptr, nullptr},
        {"record's profile when the file had none", ioJPEG_RGB, nullptr, "RGB ", "RGB "},
        {"record's profile of another colour space", ioJPEG_GRAYLEV, nullptr, "RGB ", nullptr},
        {"the file's profile wins over the record's", ioJPEG_YCbCr, "RGB ", "GRAY", "RGB "},
        {"CMYK profile beside CMYK data", ioJPEG_CMYK, "CMYK", nullptr, "CMYK"},
    };
    for (const Case& c : cases) {
        TIEBitmap image = solid(16, 16, TRGB{10, 20, 30});
        TIOParamsVals p;
        p.JPEG_ColorSpace = c.colorSpace;
        if (c.listProfile)
            p.JPEG_Markers.AddMarker(0xE2, iccChunk(1, 1, iccProfile(c.listProfile, 200)));
        // A profile larger than one segment goes out in chunks.
        if (c.recordProfile) p.InputICC = iccProfile(c.recordProfile, 100000);
        const Bytes f = encode(image, p);
        Bytes written;
        int chunks = 0;
        for (const Segment& s : storedSegments(f))
            if (s.marker == 0xE2 && startsWith(s.data, "ICC_PROFILE\0", 12)) {
                // Chunk numbers must start at 1 and rise by one in file order. That is also what
                // allows the parts to be simply joined here.
                EXPECT_EQ(s.data[12], ++chunks) << c.name;
                written.insert(written.end(), s.data.begin() + 14, s.data.end());
            }
        if (!c.want) {
            EXPECT_EQ(chunks, 0) << c.name;
            continue;
        }
        // A profile header is 128 bytes long; this also makes sure that bytes 16 to 19, read next,
        // exist.
        ASSERT_GE(written.size(), 128u) << c.name;
        EXPECT_EQ(std::string(written.begin() + 16, written.begin() + 20), c.want) << c.name;
        EXPECT_EQ(written, c.listProfile ? iccProfile(c.listProfile, 200)
                                         : iccProfile(c.recordProfile, 100000))
            << c.name;
    }
}

// Both cases lie one step past a limit: 65501 pixels where 65500 fit, and 65534 bytes where 65533
// fit. The segment's length field ends at 65535 and counts its own two bytes, which leaves 65533
// for data.
TEST(AJpegStream, RaisesItsLimitsInTheProgramsOwnWords) {
    struct Case {
        int width;
        size_t markerSize;
        std::string message;
    };
    for (const Case& c :
         {Case{65501, 0,
               IETrF("%1 x %2 이미지는 JPEG 파일에 담기에 너무 큽니다 (한 변이 많아야 %3픽셀)",
                     65501, 1, 65500)},
          Case{16, 65534,
               IETr("메타데이터 세그먼트가 JPEG 세그먼트의 최대 길이(65533바이트)보다 깁니다")}}) {
        TIEBitmap image(c.width, 1, ie24RGB);
        TIOParamsVals p;
        // A marker size of 0 stands for no segment at all, so the first case fails on the width
        // alone.
        if (c.markerSize) p.JPEG_Markers.AddMarker(0xE2, Bytes(c.markerSize, 'x'));
        bool aborting = false;
        try {
            encode(image, p, &aborting);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const EIEException& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // The flag is set on an error as well as on an abort, so a caller can rely on it in both
        // cases.
        EXPECT_TRUE(aborting);
    }
}

TEST(AJpegStream, AcceptsTheLargestSegment) {
    TIEBitmap image = solid(8, 8, TRGB{});
    TIOParamsVals p;
    p.JPEG_Markers.AddMarker(0xE2, Bytes(65533, 'x'));
    EXPECT_TRUE(decode(encode(image, p)).ok);
}

TEST(AJpegStream, WritesNothingForAnImageWithoutPixels) {
    TIEBitmap empty;
    TIOParamsVals p;
    bool aborting = false;
    // A missing image is not an exception at this level: the output stays empty and the flag is
    // the only sign. SaveToFileJpeg turns the same situation into an error.
    EXPECT_TRUE(encode(empty, p, &aborting).empty());
    EXPECT_TRUE(aborting);
}

TEST(AJpegStream, EncodesOtherPixelFormatsFromACopy) {
    // The edge between black and white lies at column 8, on the border of two 8 x 8 blocks. Each
    // brightness block is flat, so no ringing disturbs the pixels checked below.
    TIEBitmap bits(16, 8, ie1g);
    for (int x = 8; x < 16; ++x)
        for (int y = 0; y < 8; ++y) bits.SetPixelBit(x, y, true);
    TIOParamsVals p;
    p.JPEG_Quality = 100;
    const Decoded d = decode(encode(bits, p));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(bits.PixelFormat(), ie1g);
    EXPECT_LT(d.pixels[0], 8);                    // left half black
    // Row 4, last column: pixel 16 * 4 + 15 = 79, so byte 237. The margin of 8 grey levels at both
    // ends allows for coding loss.
    EXPECT_GT(d.pixels[(16 * 4 + 15) * 3], 247);  // right half white
}

// A stream that takes only so many bytes, like a full disk.
class ShortStream final : public TIEStream {
public:
    // With raise set, a write that doesn't fit throws; without it, the write takes what still fits
    // and returns the smaller count.
    explicit ShortStream(size_t room, bool raise = false) : m_room(room), m_raise(raise) {}
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void*, size_t count) override {
        const size_t n = std::min(count, m_room);
        // Thrown before the counters change, so a write that raises takes none of its bytes.
        if (n < count && m_raise) throw std::runtime_error("stream failed");
        m_room -= n;
        m_written += n;
        ++m_calls;
        return n;
    }
    // Seeking fails and reading gives nothing, so the writer has to get by with appending.
    bool Seek(int64_t) override { return false; }
    int64_t Position() const override { return int64_t(m_written); }
    int64_t Size() const override { return int64_t(m_written); }
    size_t m_room, m_written = 0;
    int m_calls = 0;
    bool m_raise;
};

TEST(AJpegStream, SetsTheAbortFlagOnAShortWriteAndStopsWithoutRaising) {
    // Noise compresses badly, so the output passes the 64 KiB buffer many times.
    TIEBitmap image(512, 512, ie24RGB);
    // A fixed seed gives the same noise on every run. The multiplication wraps at 32 bits, which
    // is well defined for unsigned values, and the top byte is used because the low bits of such a
    // generator repeat after a few steps.
    uint32_t seed = 1;
    for (size_t i = 0; i < image.ByteSize(); ++i) {
        seed = seed * 1664525 + 1013904223;
        image.Bits()[i] = uint8_t(seed >> 24);
    }
    TIOParamsVals p;
    p.JPEG_Quality = 100;
    bool aborting = false;
    TIEProgressRec progress;
    progress.Aborting = &aborting;
    int lastPercent = -1;
    progress.OnProgress = [&](int percent) { lastPercent = percent; };
    // Far less than one buffer of output, so the very first flush comes up short: 1000 bytes are
    // taken and the rest refused.
    ShortStream stream(1000);
    EXPECT_NO_THROW(WriteJPegStream(stream, image, p, progress));
    EXPECT_TRUE(aborting);
    EXPECT_EQ(stream.m_written, 1000u);
    // This relies on a sequential file. With JPEG_Progressive set, the codec would hold back its
    // output until the last row was in, and progress would reach 100 before the first write.
    EXPECT_LT(lastPercent, 100);  // the rows stopped early

    // A stream that raises: the error comes out through the codec unharmed.
    ShortStream raising(1000, true);
    // A flag still set from the run above would make the writer return before it wrote anything,
    // and nothing would be raised.
    aborting = false;
    EXPECT_THROW(WriteJPegStream(raising, image, p, progress), std::runtime_error);
}

TEST(AJpegStream, ReportsProgressPerRowAndStopsWhenTheHandlerAborts) {
    TIEBitmap image = photoLike(64, 200);
    TIOParamsVals p;
    bool aborting = false;
    std::vector<int> reports;
    TIEProgressRec progress;
    progress.Aborting = &aborting;
    // With 200 rows, row n reports n * 100 / 200 cut to a whole number: 0, 1, 1, 2 and so on. Row
    // 100 is the first to report 50; the flag set there must stop the writer before another row is
    // reported.
    progress.OnProgress = [&](int percent) {
        reports.push_back(percent);
        if (percent >= 50) aborting = true;
    };
    TIEMemoryStream out;
    WriteJPegStream(out, image, p, progress);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0);  // trunc(1 * 100 / 200)
    EXPECT_EQ(reports.back(), 50);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // The stream ends without EOI: the codec never finished.
    const Bytes& f = out.Data();
    EXPECT_FALSE(f.size() >= 2 && f[f.size() - 2] == 0xFF && f.back() == 0xD9);

    // Already aborted: nothing at all.
    TIEMemoryStream none;
    // aborting is still true from the first run.
    WriteJPegStream(none, image, p, progress);
    EXPECT_EQ(none.Size(), 0);
}

// ---- the file operation ----

void setCameraExif(TIOParamsVals& p) {
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Kelvara Test";
    p.EXIF_Model = "Model 7";
    p.EXIF_ExposureTime = 0.004;
    IEExifMarkPresent(p, &TIOParamsVals::EXIF_ExposureTime);  // as a reader marks what it finds
}

std::vector<std::string> folderListing(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(e.path().filename().string());
    // The directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveToFileJpeg, WritesTheProgramsLayoutWithOneExifSegmentPerSave) {
    TempDir dir;
    TImgIO io;
    io.Bitmap() = photoLike(80, 60);
    rgbSettings(io.Params);
    setCameraExif(io.Params);
    io.Params.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    io.Params.IPTC_Info.Items.push_back({2, 25, "keyword"});
    // Marks the IPTC records as edited, as a program does after changing them; the save then
    // builds the ED segment from them.
    io.Params.IPTC_Info.UserChanged = true;
    io.Params.JPEG_Markers.AddMarker(0xFE, bytesOf("kept comment"));
    io.Params.JPEG_Markers.AddMarker(0xEE, bytesOf("Adobe stored"));
    const std::string path = dir.File("out.jpg");
    const std::vector<std::string> expected = {"D8", "EE Adobe/0", "E1 Exif", "E1 XMP", "ED", "FE"};
    // The second save starts from the marker list the first one left behind. An Exif, XMP or IPTC
    // segment added again instead of replaced would show up as an extra entry in the layout.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        io.SaveToFileJpeg(path);
        const Bytes f = ReadBytes(path);
        EXPECT_EQ(headerLayout(f), expected);
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.Params.FileName, path);
        EXPECT_EQ(io.Params.FileType, ioJPEG);
        expectDjpegReads(dir, f, "saved file");
    }
    // The two djpeg files come from expectDjpegReads. Beyond them only the saved file may be
    // there, so no temporary file was left behind.
    EXPECT_EQ(folderListing(dir),
              (std::vector<std::string>{"djpeg-in.jpg", "djpeg-out.pnm", "out.jpg"}));

    // -s3 prints bare values, one per line in the order asked for, and -n keeps them numeric: the
    // exposure time reads 0.004 and not 1/250.
    const auto r = RunCommand({requireTool("exiftool"), "-n", "-s3", "-Make", "-Model",
                               "-ExposureTime", "-IPTC:Keywords", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Kelvara Test\nModel 7\n0.004\nkeyword\n");
}

TEST(SaveToFileJpeg, WritesAGrayImageFromA24BitCopyAndLeavesEveryImageAsItIs) {
    TempDir dir;
    TImgIO io;
    io.Bitmap().Allocate(8, 8, ie8g);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) io.Bitmap().Scanline(y)[x] = uint8_t(x * 30 + y);
    // A copy taken before the save, to show afterwards that neither the format nor a single byte
    // of the image has changed.
    const TIEBitmap gray = io.Bitmap();
    io.SaveToFileJpeg(dir.File("gray.jpg"));
    EXPECT_EQ(io.Bitmap().PixelFormat(), ie8g);
    EXPECT_EQ(std::memcmp(io.Bitmap().Bits(), gray.Bits(), gray.ByteSize()), 0);
    // The bytes a 24-bit image of the same grays gives.
    TImgIO wide;
    wide.Bitmap() = gray;
    wide.Bitmap().ConvertTo(ie24RGB);
    wide.SaveToFileJpeg(dir.File("wide.jpg"));
    // Equal files show that the gray image was widened the same way as ConvertTo does it.
    EXPECT_EQ(ReadBytes(dir.File("gray.jpg")), ReadBytes(dir.File("wide.jpg")));

    io.Bitmap().Allocate(8, 8, ie1g);
    io.SaveToFileJpeg(dir.File("bits.jpg"));
    EXPECT_EQ(io.Bitmap().PixelFormat(), ie1g);
    EXPECT_TRUE(decode(ReadBytes(dir.File("bits.jpg"))).ok);
}

TEST(SaveToFileJpeg, ReportsTheEndOfWorkAlsoAfterAnError) {
    TempDir dir;
    TImgIO io;
    std::vector<int> reports;
    io.OnProgress = [&](int percent) { reports.push_back(percent); };
    io.Bitmap() = photoLike(8, 4);
    io.SaveToFileJpeg(dir.File("a.jpg"));
    // Four rows give 25, 50, 75 and 100; the second 100 is the report at the end of the work.
    EXPECT_EQ(reports, (std::vector<int>{25, 50, 75, 100, 100}));
    reports.clear();
    EXPECT_THROW(io.SaveToFileJpeg(dir.File("missing/a.jpg")), EIEException);
    // A missing folder stops the save before the first row, so the closing 100 is the only report.
    EXPECT_EQ(reports, std::vector<int>{100});
}

// Each case starts with an older file under the same name and fails at a different point: before,
// during or through the codec. Afterwards the old file must be unchanged, the folder must hold
// nothing else and the record must not have taken over the name.
TEST(SaveToFileJpeg, NeverLeavesAHalfWrittenFile) {
    struct Case {
        const char* name;
        std::function<void(TImgIO&)> setUp;
        std::string why;  // after the file's name
    };
    const std::vector<Case> cases = {
        {"empty image", [](TImgIO& io) { io.Bitmap().Free(); }, ""},
        {"abort while writing",
         [](TImgIO& io) {
             io.OnProgress = [&io](int percent) {
                 // With 64 rows, row 20 is the first to report 30 or more (20 * 100 / 64 = 31).
                 // The upper bound leaves out the closing report of 100, so the handler doesn't
                 // set the flag after the work is over.
                 if (percent >= 30 && percent < 100) io.Aborting = true;
             };
         },
         ""},
        {"codec error",
         [](TImgIO& io) { io.Params.JPEG_Markers.AddMarker(0xE2, Bytes(70000, 'x')); },
         IETr("메타데이터 세그먼트가 JPEG 세그먼트의 최대 길이(65533바이트)보다 깁니다")},
    };
    const Bytes old = bytesOf("the old file, byte for byte");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("photo.jpg");
        WriteBytes(path, old);
        TImgIO io;
        io.Bitmap() = photoLike(64, 64);
        c.setUp(io);
        try {
            io.SaveToFileJpeg(path);
            ADD_FAILURE() << "no error";
        } catch (const EIEException& e) {
            // The error names the target path the caller gave. A reason follows only where there
            // is one: the codec's message is passed on, while an empty image and an abort have
            // none.
            EXPECT_STREQ(e.what(), IECannotCreate(path, c.why).what());
        }
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(ReadBytes(path), old);
        EXPECT_EQ(folderListing(dir), std::vector<std::string>{"photo.jpg"});
        EXPECT_EQ(io.Params.FileName, "");
    }

    TempDir dir;
    TImgIO io;
    io.Bitmap() = photoLike(8, 8);
    const std::string path = dir.File("no/such/folder/photo.jpg");
    try {
        io.SaveToFileJpeg(path);
        ADD_FAILURE() << "no error";
    } catch (const EIEException& e) {
        EXPECT_STREQ(e.what(), IECannotCreate(path, IETr("폴더가 없습니다")).what());
    }
    // The save must not create the folders missing on the way to the path.
    EXPECT_TRUE(folderListing(dir).empty());
}

TEST(SaveToFileJpeg, ReplacesTheStoredMetadataSegmentsInsteadOfAddingToThem) {
    TempDir dir;
    TImgIO io;
    io.Bitmap() = photoLike(16, 16);
    TIOParamsVals& p = io.Params;
    p.JPEG_ColorSpace = ioJPEG_RGB;
    p.JPEG_Markers.AddMarker(0xED, bytesOf("old IPTC"));
    p.JPEG_Markers.AddMarker(0xE1, bytesOf(std::string("http://ns.adobe.com/xap/1.0/\0old", 32)));
    p.XMP_Info = "<new/>";
    p.IPTC_Info.Items.push_back({2, 5, "Title"});
    p.IPTC_Info.UserChanged = true;
    const std::string path = dir.File("m.jpg");
    io.SaveToFileJpeg(path);
    // The save changes the record's own list: one new segment each has taken the place of the old
    // IPTC and the old XMP, so the count stays at 2.
    ASSERT_EQ(p.JPEG_Markers.Count(), 2);
    EXPECT_EQ(p.JPEG_Markers.MarkerType(0), 0xE1);
    EXPECT_EQ(p.JPEG_Markers.MarkerData(0),
              bytesOf(std::string("http://ns.adobe.com/xap/1.0/\0<new/>", 35)));
    EXPECT_EQ(p.JPEG_Markers.MarkerType(1), 0xED);
    const auto r = RunCommand({requireTool("exiftool"), "-s3", "-IPTC:ObjectName", path});
    EXPECT_EQ(r.out, "Title\n");

    // Records emptied by the user remove the IPTC segment.
    p.IPTC_Info.Items.clear();
    io.SaveToFileJpeg(path);
    // The XMP text is still in the record, so its segment stays while the IPTC one goes.
    EXPECT_EQ(p.JPEG_Markers.IndexOf(0xED), -1);
    EXPECT_EQ(headerLayout(ReadBytes(path)),
              (std::vector<std::string>{"D8", "EE Adobe/0", "E1 XMP"}));
}

// The usual length field of a dataset has 15 usable bits and ends at 32767. Longer data set its
// top bit and give the number of length bytes that follow: 0x80 0x04, then 40000 as 00 00 9C 40.
TEST(SaveToFileJpeg, WritesARecordOfMoreThan32767BytesAsAnExtendedDataset) {
    TempDir dir;
    TImgIO io;
    io.Bitmap() = photoLike(8, 8);
    const std::string caption(40000, 'c');
    io.Params.IPTC_Info.Items.push_back({2, 120, caption});
    io.Params.IPTC_Info.Items.push_back({2, 25, "k"});
    io.Params.IPTC_Info.UserChanged = true;
    const std::string path = dir.File("long.jpg");
    io.SaveToFileJpeg(path);
    // After the 26 bytes of the Photoshop resource header: 0x1C, record 2,
    // dataset 120, then 0x80 0x04 and the length in four bytes.
    const int at = io.Params.JPEG_Markers.IndexOf(0xED);
    // IndexOf gives -1 when there is no such segment, which must not be used as an index.
    ASSERT_GE(at, 0);
    const Bytes& segment = io.Params.JPEG_Markers.MarkerData(at);
    ASSERT_GT(segment.size(), 35u);
    EXPECT_EQ(Bytes(segment.begin() + 26, segment.begin() + 35),
              (Bytes{0x1C, 2, 120, 0x80, 0x04, 0x00, 0x00, 0x9C, 0x40}));
    TImgIO back;
    back.LoadFromFile(path);
    // Finding the short record behind the long one shows that the reader took the four-byte length
    // and stepped over all 40000 bytes.
    ASSERT_EQ(back.Params.IPTC_Info.Items.size(), 2u);
    EXPECT_EQ(back.Params.IPTC_Info.Items[0].data, caption);
    EXPECT_EQ(back.Params.IPTC_Info.Items[1].data, "k");
}

}  // namespace
