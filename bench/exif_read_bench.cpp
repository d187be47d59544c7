// Reads the metadata and the preview of RAW files with Kelvara's EXIF reader and
// the metadata of the same files with exiv2, both as a library call in this
// process, taking turns so that both see the same machine state; then, process
// against process, Kelvara's reader (exif_read_once: this source built without
// exiv2, beside this program), the exiv2 command and exiftool. Prints the
// medians and ratios as a markdown table per file.
//
//   exif_read_bench FILE... [--rounds N]
//   exif_read_bench --make-camera-like OUT   writes a CR2-like test file
//   exif_read_once FILE                      one read, for the process comparison
//
// Both library sides open the file by path and read what they read on a real
// load: Kelvara the TIFF structure, the EXIF and GPS directories, the maker note
// and the decoded preview; exiv2 its whole metadata (readMetadata), which
// includes decoding the maker note of known makers. A further row gives
// Kelvara's reading without the preview, the part that matches exiv2's work.

#ifndef KELVARA_EXIF_READ_ONCE
#include <exiv2/exiv2.hpp>
#endif
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imaging/exif_parser.h"
#include "imaging/ie_stream.h"
#include "imaging/tiff_structure.h"
#include "rawinput/exif_reader.h"
#ifndef KELVARA_EXIF_READ_ONCE
#include "tests/support/tiff_builder.h"
#endif
#include "imaging/io_params.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// What a load does with the file's metadata; returns what it found, so that
// nothing is optimised away.
size_t readWithKelvara(const std::string& path) {
    TIEFileStream stream(path, TIEFileStream::Mode::Read);
    if (!stream.IsOpen()) return 0;
    TIOParamsVals params;
    IEReadRawMetadata(stream, params);
    return params.EXIF_Make.size() + (params.EXIF_Bitmap ? params.EXIF_Bitmap->ByteSize() : 0);
}

#ifndef KELVARA_EXIF_READ_ONCE
// The directories and the maker note, without the preview.
size_t readKelvaraMetadataOnly(const std::string& path) {
    TIEFileStream stream(path, TIEFileStream::Mode::Read);
    const int64_t offset = IEFindTiffStructure(stream);
    if (offset < 0) return 0;
    TIEByteSource source(stream);
    const TIETiffStructure tiff(source, uint64_t(offset));
    TIOParamsVals params;
    IEReadExifStructure(tiff, params, TIEExifAbsent::CameraDefaults);
    return params.EXIF_Make.size() + params.EXIF_MakerNote.Size();
}

size_t readWithExiv2(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    return image->exifData().count();
}

template <typename F>
double secondsOf(F&& fn, size_t& sink) {
    const auto t0 = Clock::now();
    sink += fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of one run of a program with its output thrown away.
double secondsOfProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// A file laid out as Canon's CR2: IFD0 with the camera tags and a 1620 x 1080
// JPEG preview as its strip (old-style JPEG), the EXIF directory with the usual
// tags and a maker note of 40 entries, a GPS directory, IFD1 with a 160 x 120
// JPEG thumbnail, and 20 MB standing for the raw data.
void makeCameraLike(const std::string& out) {
    kelvara::test::TiffBuilder b;
    const int ifd0 = b.AddDirectory(), exif = b.AddDirectory(), gps = b.AddDirectory(),
              ifd1 = b.AddDirectory();
    b.Dir(ifd0).next = ifd1;
    const std::vector<uint8_t> preview = kelvara::test::EncodeJpeg(1620, 1080, 120, 110, 90, 8);
    const std::vector<uint8_t> thumb = kelvara::test::EncodeJpeg(160, 120, 120, 110, 90, 8);
    std::vector<uint8_t> note = b.U16s({40});
    std::vector<std::vector<uint8_t>> noteValues;
    const int previewBlob = b.AddBlob(preview);
    const int thumbBlob = b.AddBlob(thumb);
    // Maker-note values at offsets from the TIFF header: laid out after a
    // placeholder blob whose offset is known once the others are placed.
    b.Add(ifd0, b.Ascii(271, "Canon"));
    b.Add(ifd0, b.Ascii(272, "Canon EOS 5D Mark II"));
    b.Add(ifd0, b.Short(274, {1}));
    b.Add(ifd0, b.Rational(282, {{72, 1}}));
    b.Add(ifd0, b.Rational(283, {{72, 1}}));
    b.Add(ifd0, b.Short(296, {2}));
    b.Add(ifd0, b.Ascii(306, "2026:12:14 10:00:00"));
    b.Add(ifd0, b.Ascii(315, "Photographer"));
    b.Add(ifd0, b.Ascii(33432, "Copyright holder"));
    b.Add(ifd0, b.Short(259, {6}));
    b.Add(ifd0, b.BlobOffset(273, previewBlob));
    b.Add(ifd0, b.Long(279, {uint32_t(preview.size())}));
    b.Add(ifd0, b.Pointer(34665, exif));
    b.Add(ifd0, b.Pointer(34853, gps));
    b.Add(exif, b.Rational(33434, {{1, 125}}));
    b.Add(exif, b.Rational(33437, {{56, 10}}));
    b.Add(exif, b.Short(34850, {3}));
    b.Add(exif, b.Short(34855, {400}));
    b.Add(exif, b.Byte(36864, {'0', '2', '2', '1'}, 7));
    b.Add(exif, b.Ascii(36867, "2026:12:14 09:59:58"));
    b.Add(exif, b.Ascii(36868, "2026:12:14 09:59:58"));
    b.Add(exif, b.Rational(37377, {{7, 1}}, 10));
    b.Add(exif, b.Rational(37378, {{5, 1}}));
    b.Add(exif, b.Rational(37380, {{0, 1}}, 10));
    b.Add(exif, b.Short(37383, {5}));
    b.Add(exif, b.Short(37385, {16}));
    b.Add(exif, b.Rational(37386, {{50, 1}}));
    b.Add(exif, b.Byte(40960, {'0', '1', '0', '0'}, 7));
    b.Add(exif, b.Short(40961, {1}));
    b.Add(exif, b.Long(40962, {5616}));
    b.Add(exif, b.Long(40963, {3744}));
    b.Add(exif, b.Short(41986, {1}));
    b.Add(exif, b.Short(41987, {0}));
    b.Add(exif, b.Short(41990, {0}));
    b.Add(gps, b.Byte(0, {2, 2, 0, 0}));
    b.Add(gps, b.Ascii(1, "N"));
    b.Add(gps, b.Rational(2, {{51, 1}, {30, 1}, {0, 1}}));
    b.Add(ifd1, b.Short(259, {6}));
    b.Add(ifd1, b.BlobOffset(513, thumbBlob));
    b.Add(ifd1, b.Long(514, {uint32_t(thumb.size())}));
    // Blobs sit from offset 8 on, each at an even offset: the maker note's
    // values follow the two JPEGs.
    uint32_t at = 8 + uint32_t(preview.size());
    at += at % 2;
    at += uint32_t(thumb.size());
    at += at % 2;
    std::vector<uint8_t> values;
    for (uint32_t i = 0; i < 40; ++i) {
        const bool inEntry = i % 2 == 0;
        const std::vector<uint8_t> head = b.U16s({i + 1, 3});
        note.insert(note.end(), head.begin(), head.end());
        const uint32_t count = inEntry ? 2 : 24;
        const std::vector<uint8_t> c = b.U32s({count});
        note.insert(note.end(), c.begin(), c.end());
        std::vector<uint8_t> field =
            inEntry ? b.U16s({i, i}) : b.U32s({at + uint32_t(values.size())});
        note.insert(note.end(), field.begin(), field.end());
        if (!inEntry)
            for (uint32_t k = 0; k < count; ++k) {
                const std::vector<uint8_t> v = b.U16s({i * 100 + k});
                values.insert(values.end(), v.begin(), v.end());
            }
    }
    note.insert(note.end(), 4, 0);  // Canon's notes end with a zero link
    b.AddBlob(values);
    kelvara::test::TiffEntry makerNote{37500, 7, uint32_t(note.size()), note};
    b.Add(exif, makerNote);
    std::vector<uint8_t> raw(20 << 20);
    std::mt19937 rng(1);
    for (auto& byte : raw) byte = uint8_t(rng());
    b.AddBlob(raw);
    b.SortEntries();
    std::vector<uint8_t> file = b.Build();
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

void benchFile(const std::string& path, int rounds, const std::string& once) {
    size_t sink = 0;
    if (readWithKelvara(path) == 0) {
        std::fprintf(stderr, "Kelvara found no metadata in %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<double> ours, oursMeta, theirs;
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(secondsOf([&] { return readWithKelvara(path); }, sink));
        theirs.push_back(secondsOf([&] { return readWithExiv2(path); }, sink));
        oursMeta.push_back(secondsOf([&] { return readKelvaraMetadataOnly(path); }, sink));
    }
    const double k = median(ours), km = median(oursMeta), e = median(theirs);

    // Process against process: fewer rounds, alternating.
    const int processRounds = std::max(5, rounds / 10);
    std::vector<double> pOurs, pExiv2, pExiftool;
    for (int i = 0; i < processRounds; ++i) {
        pOurs.push_back(secondsOfProcess({once, path}));
        pExiv2.push_back(secondsOfProcess({"exiv2", "-pa", path}));
        pExiftool.push_back(secondsOfProcess({"exiftool", path}));
    }
    const double po = median(pOurs), pv = median(pExiv2), pt = median(pExiftool);

    std::printf("\n%s\n\n| reader | median | time / Kelvara's |\n|---|---|---|\n", path.c_str());
    std::printf("| Kelvara, metadata and preview (library call) | %.3f ms | 1.00 |\n", k * 1e3);
    std::printf("| Kelvara, metadata only (library call) | %.3f ms | %.2f |\n", km * 1e3, km / k);
    std::printf("| exiv2 readMetadata (library call) | %.3f ms | %.2f |\n", e * 1e3, e / k);
    std::printf("| Kelvara, metadata and preview (process) | %.1f ms | 1.00 |\n", po * 1e3);
    if (pv > 0) std::printf("| `exiv2 -pa` (process) | %.1f ms | %.2f |\n", pv * 1e3, pv / po);
    if (pt > 0) std::printf("| `exiftool` (process) | %.1f ms | %.1f |\n", pt * 1e3, pt / po);
    std::printf(
        "\nKelvara / exiv2, library: %.2f with the preview, %.2f without; "
        "exiftool / Kelvara, process: %.1f  (%zu)\n",
        k / e, km / e, pt / po, sink % 10);
}
#endif

}  // namespace

#ifdef KELVARA_EXIF_READ_ONCE
int main(int argc, char** argv) {
    return argc == 2 && readWithKelvara(argv[1]) > 0 ? 0 : 1;
}
#else
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make-camera-like") == 0) {
        makeCameraLike(argv[2]);
        return 0;
    }
    std::vector<std::string> files;
    int rounds = 101;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s FILE... [--rounds N] | --make-camera-like OUT\n", argv[0]);
        return 2;
    }
    Exiv2::XmpParser::initialize();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    std::string once = argv[0];
    once = once.substr(0, once.find_last_of('/') + 1) + "exif_read_once";
    for (const std::string& f : files) benchFile(f, rounds, once);
    return 0;
}
#endif
