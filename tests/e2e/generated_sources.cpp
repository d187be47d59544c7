/*
 * Builds test images and JPEG metadata segments in memory, so that tests know each value they
 * contain. One part paints a picture whose orientation can be recognised; the others return
 * segments, each a marker byte with its payload, to be placed in a JPEG. TIFF-based payloads go
 * through TiffBuilder, which handles the directories, while the ICC, XMP and Photoshop payloads
 * are put together byte by byte. Signatures and multi-byte lengths are written by the small
 * helpers at the top.
 */
#include "tests/e2e/generated_sources.h"

#include <algorithm>
#include <cstring>

#include "tests/support/jpeg_builder.h"
#include "tests/support/tiff_builder.h"

namespace kelvara::test {

namespace {

// The length is passed because the signatures contain zero bytes, at which a plain C string would
// end.
std::vector<uint8_t> Bytes(const char* text, size_t length) {
    return std::vector<uint8_t>(text, text + length);
}
// Most significant byte first, as ICC profiles and Photoshop resources require on any machine.
void PutBe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutBe16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void Append(std::vector<uint8_t>& b, const char* text, size_t length) {
    b.insert(b.end(), text, text + length);
}

}  // namespace

// Four different colours and a light square in the top left corner make every rotation or
// mirroring visible. The gradient adds from -12 at the left edge up to at most 11 at the right.
RgbPicture QuadrantPicture(int width, int height) {
    RgbPicture p(width, height);
    const uint8_t quadrant[4][3] = {
        {200, 60, 50},   // top left: red
        {60, 170, 70},   // top right: green
        {50, 70, 190},   // bottom left: blue
        {220, 200, 60},  // bottom right: yellow
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The lower half adds 2 and the right half adds 1, so the bottom right pixel takes
            // entry 3. With an odd size the middle row or column belongs to the lower or right
            // half.
            const int q = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
            // A gentle gradient, so that neighbouring blocks differ a little too.
            const int shade = (x * 24) / width - 12;
            uint8_t* out = p.At(x, y);
            for (int c = 0; c < 3; ++c)
                out[c] = uint8_t(std::clamp(quadrant[q][c] + shade, 0, 255));
            // The square's side is a sixth of the shorter edge but at least 2, and it starts half
            // a side in. For 96 x 64 the side is 10, covering pixels 5 to 14 both ways.
            const int s = std::max(2, std::min(width, height) / 6);
            if (x >= s / 2 && x < s / 2 + s && y >= s / 2 && y < s / 2 + s)
                out[0] = out[1] = out[2] = 250;
        }
    return p;
}

JpegSegment ExifSegment(const ExifBlockOptions& o) {
    TiffBuilder t;
    // Directories are created before the entries, because a pointer entry names its target by this
    // index.
    const int ifd0 = t.AddDirectory(), exif = t.AddDirectory();
    t.Add(ifd0, t.Ascii(0x010F, "Kelvara Optics"));
    t.Add(ifd0, t.Ascii(0x0110, "KO-1 Test Camera"));
    t.Add(ifd0, t.Short(0x0112, {uint32_t(o.orientation)}));
    t.Add(ifd0, t.Rational(0x011A, {{o.xResolution, 1}}));
    t.Add(ifd0, t.Rational(0x011B, {{o.xResolution, 1}}));
    t.Add(ifd0, t.Short(0x0128, {2}));
    t.Add(ifd0, t.Ascii(0x0132, "2024:05:17 18:30:00"));
    t.Add(ifd0, t.Short(0x0213, {1}));
    t.Add(ifd0, t.Pointer(0x8769, exif));

    t.Add(exif, t.Rational(0x829A, {{1, 250}}));
    // Rationals are pairs of numerator and denominator, so {28, 10} stands for 2.8.
    t.Add(exif, t.Rational(0x829D, {{28, 10}}));
    t.Add(exif, t.Short(0x8827, {400}));
    t.Add(exif, t.Byte(0x9000, {'0', '2', '3', '0'}, 7));
    t.Add(exif, t.Ascii(0x9003, "2024:05:17 18:29:41"));
    t.Add(exif, t.Byte(0x9101, {1, 2, 3, 0}, 7));
    // The caller's pair is written as it is, without reducing or checking it, so tests can choose
    // unusual fractions.
    t.Add(exif, t.Rational(0x9206, {{o.subjectDistanceNumerator, o.subjectDistanceDenominator}}));
    t.Add(exif, t.Rational(0x920A, {{85, 1}}));
    t.Add(exif, t.Byte(0xA000, {'0', '1', '0', '0'}, 7));
    t.Add(exif, t.Short(0xA001, {1}));
    t.Add(exif, t.Long(0xA002, {uint32_t(o.pixelWidth)}));
    t.Add(exif, t.Long(0xA003, {uint32_t(o.pixelHeight)}));

    if (o.gps) {
        const int gps = t.AddDirectory();
        t.Add(ifd0, t.Pointer(0x8825, gps));
        // The version entry has its own switch, so a GPS directory without it can be made as well.
        if (o.gpsVersion) t.Add(gps, t.Byte(0x0000, {2, 2, 0, 0}));
        t.Add(gps, t.Ascii(0x0001, "S"));
        t.Add(gps, t.Rational(0x0002, {{33, 1}, {52, 1}, {1234, 100}}));
        t.Add(gps, t.Ascii(0x0003, "W"));
        t.Add(gps, t.Rational(0x0004, {{70, 1}, {38, 1}, {4567, 100}}));
    }
    // TIFF wants the entries of a directory in ascending tag order. The GPS pointer 0x8825 was
    // added after 0x8769, so this must run before the build.
    t.SortEntries();
    return {0xE1, t.Build(Bytes("Exif\0\0", 6))};
}

JpegSegment JfxxThumbnailSegment() {
    JpegBuildOptions thumbOptions;
    thumbOptions.quality = 75;
    // The thumbnail is a complete JPEG stream of its own, placed inside the segment behind the
    // signature and the format byte.
    const std::vector<uint8_t> thumb = EncodeJpegPicture(QuadrantPicture(16, 12), thumbOptions);
    std::vector<uint8_t> p = Bytes("JFXX\0", 5);
    p.push_back(0x10);  // thumbnail coded with JPEG
    p.insert(p.end(), thumb.begin(), thumb.end());
    return {0xE0, p};
}

// The parts are built from the inside out: tag data first, then the table that needs their offsets
// and sizes, and the header last, because it begins with the size of the whole profile.
std::vector<uint8_t> SmallIccProfile() {
    auto pad = [](std::vector<uint8_t>& b) {
        while (b.size() % 4) b.push_back(0);
    };
    std::vector<uint8_t> desc;
    Append(desc, "desc\0\0\0\0", 8);
    const std::string name = "Kelvara test RGB";
    // The stored length counts the closing zero, so the 16 characters give 17.
    PutBe32(desc, uint32_t(name.size() + 1));
    desc.insert(desc.end(), name.begin(), name.end());
    desc.push_back(0);
    PutBe32(desc, 0);   // Unicode language code
    PutBe32(desc, 0);   // Unicode count
    PutBe16(desc, 0);   // ScriptCode code
    desc.push_back(0);  // ScriptCode count
    desc.resize(desc.size() + 67, 0);
    std::vector<uint8_t> wtpt;
    Append(wtpt, "XYZ \0\0\0\0", 8);
    for (uint32_t v : {0x0000F6D6u, 0x00010000u, 0x0000D32Du}) PutBe32(wtpt, v);
    std::vector<uint8_t> cprt;
    Append(cprt, "text\0\0\0\0", 8);
    Append(cprt, "No copyright, test data\0", 24);

    const std::vector<std::pair<const char*, std::vector<uint8_t>*>> tags = {
        {"desc", &desc}, {"wtpt", &wtpt}, {"cprt", &cprt}};
    // These 128 zero bytes hold the header's place, so that offsets counted from the start of the
    // profile are right from the outset.
    std::vector<uint8_t> profile(128, 0);
    PutBe32(profile, uint32_t(tags.size()));
    // With three tags this is 132 + 36 = 168, the offset of the first tag's data.
    const size_t tableEnd = profile.size() + 12 * tags.size();
    std::vector<uint8_t> data;
    std::vector<uint8_t> table;
    for (const auto& [sig, bytes] : tags) {
        Append(table, sig, 4);
        PutBe32(table, uint32_t(tableEnd + data.size()));
        // The size leaves out the padding, while the next offset includes it. The description has
        // 107 bytes, so the second tag starts at 168 + 108 = 276.
        PutBe32(table, uint32_t(bytes->size()));
        data.insert(data.end(), bytes->begin(), bytes->end());
        pad(data);
    }
    profile.insert(profile.end(), table.begin(), table.end());
    profile.insert(profile.end(), data.begin(), data.end());

    std::vector<uint8_t> header;
    PutBe32(header, uint32_t(profile.size()));
    PutBe32(header, 0);           // preferred CMM
    PutBe32(header, 0x02100000);  // version 2.1
    Append(header, "mntrRGB XYZ ", 12);
    for (uint32_t v : {2024u, 1u, 1u, 0u, 0u, 0u}) PutBe16(header, v);
    Append(header, "acsp", 4);
    header.resize(68, 0);  // platform, flags, device, attributes, intent
    for (uint32_t v : {0x0000F6D6u, 0x00010000u, 0x0000D32Du}) PutBe32(header, v);  // D50
    header.resize(128, 0);
    std::copy(header.begin(), header.end(), profile.begin());
    return profile;
}

std::vector<JpegSegment> IccProfileSegments(const std::vector<uint8_t>& profile, int chunks) {
    std::vector<JpegSegment> out;
    size_t at = 0;
    for (int i = 0; i < chunks; ++i) {
        // Computing each end from the full size spreads the remainder and makes the last chunk
        // stop exactly at the end: 10 bytes in 3 chunks end at 3, 6 and 10.
        const size_t end = profile.size() * size_t(i + 1) / size_t(chunks);
        std::vector<uint8_t> p = Bytes("ICC_PROFILE\0", 12);
        // Chunks are numbered from 1. Number and count take one byte each, so more than 255 chunks
        // can't be expressed.
        p.push_back(uint8_t(i + 1));
        p.push_back(uint8_t(chunks));
        p.insert(p.end(), profile.begin() + long(at), profile.begin() + long(end));
        out.push_back({0xE2, p});
        at = end;
    }
    return out;
}

JpegSegment XmpSegment() {
    const std::string packet =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:creator><rdf:Seq><rdf:li>Kelvara Tester</rdf:li></rdf:Seq></dc:creator>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    // The 29 bytes are the 28 characters of the signature and its closing zero, which separates it
    // from the packet.
    std::vector<uint8_t> p = Bytes("http://ns.adobe.com/xap/1.0/\0", 29);
    p.insert(p.end(), packet.begin(), packet.end());
    return {0xE1, p};
}

JpegSegment IptcSegment() {
    std::vector<uint8_t> iptc = {0x1C, 0x01, 0x5A, 0x00, 0x03, 0x1B, 0x25, 0x47,  // UTF-8
                                 0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04};       // version 4
    const std::string caption = "A caption kept through conversion";
    Append(iptc, "\x1C\x02\x78", 3);  // 2:120 Caption-Abstract
    PutBe16(iptc, uint32_t(caption.size()));
    iptc.insert(iptc.end(), caption.begin(), caption.end());

    auto resource = [](std::vector<uint8_t>& p, uint16_t id, const std::vector<uint8_t>& data) {
        Append(p, "8BIM", 4);
        PutBe16(p, id);
        PutBe16(p, 0);  // empty name, padded to even
        PutBe32(p, uint32_t(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        // Resource data is padded to an even length, but the size field keeps the true one. The
        // IPTC block has 53 bytes and so gets one extra zero, as does the one-byte flag.
        if (data.size() % 2) p.push_back(0);
    };
    std::vector<uint8_t> p = Bytes("Photoshop 3.0\0", 14);
    resource(p, 0x0404, iptc);
    // Copyright flag: not set.
    resource(p, 0x040A, {0});
    return {0xED, p};
}

JpegSegment CommentSegment(const std::string& text) {
    // The text is the whole payload, with no closing zero; an empty string gives an empty segment.
    return {0xFE, std::vector<uint8_t>(text.begin(), text.end())};
}

JpegSegment MpfSegment(uint32_t fileSize) {
    TiffBuilder t(/*bigEndian=*/true);
    const int index = t.AddDirectory();
    t.Add(index, t.Byte(0xB000, {'0', '1', '0', '0'}, 7));
    t.Add(index, t.Long(0xB001, {1}));
    // One MP entry: baseline primary image, its size, offset 0, no dependents.
    std::vector<uint8_t> entry = t.U32s({0x20030000u, fileSize, 0});
    const std::vector<uint8_t> dependents = t.U16s({0, 0});
    entry.insert(entry.end(), dependents.begin(), dependents.end());
    t.Add(index, t.Byte(0xB002, entry, 7));
    return {0xE2, t.Build(Bytes("MPF\0", 4))};
}

}  // namespace kelvara::test
