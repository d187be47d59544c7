#include "rawinput/cr3_reader.h"

#include <cstring>
#include <optional>
#include <utility>

#include "imaging/exif_parser.h"
#include "imaging/ie_bitmap.h"
#include "imaging/ie_stream.h"
#include "imaging/io_params.h"
#include "imaging/tiff_structure.h"
#include "imaging/tiff_vocabulary.h"
#include "rawinput/bmff_box.h"
#include "rawinput/exif_reader.h"

namespace {

constexpr uint32_t kBoxMovie = IEBoxType("moov");
constexpr uint32_t kBoxUuid = IEBoxType("uuid");
constexpr uint32_t kBoxThumbnail = IEBoxType("THMB");
constexpr uint32_t kBoxPreview = IEBoxType("PRVW");
constexpr uint32_t kBoxBlocks[4] = {IEBoxType("CMT1"), IEBoxType("CMT2"), IEBoxType("CMT3"),
                                    IEBoxType("CMT4")};
enum Block { kIfd0, kExif, kMakerNote, kGps };

constexpr TIEBoxUuid kCanonUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                   0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr TIEBoxUuid kPreviewUuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                     0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
// The preview's 'uuid' box holds 8 bytes of its own before the PRVW box.
constexpr uint64_t kPreviewBoxAt = 8;

// THMB and PRVW both have 16 bytes of fields before their JPEG data; the JPEG's
// length is a 32-bit field among them, at a different place in each.
constexpr uint64_t kImageFieldsSize = 16;
constexpr uint64_t kThumbnailLengthAt = 8;
constexpr uint64_t kPreviewLengthAt = 12;

constexpr uint64_t kTiffHeaderSize = 8;

struct Cr3Boxes {
    std::optional<TIEBox> blocks[4];
    std::optional<TIEBox> thumbnail;
    std::optional<TIEBox> preview;
};

// The first box of each kind where the format puts it; the rest of the file is
// not searched.
Cr3Boxes findBoxes(TIEByteSource& source) {
    Cr3Boxes found;
    bool movieSeen = false;
    TIEBoxList top(source);
    while (!(movieSeen && found.preview)) {
        const std::optional<TIEBox> box = top.Next();
        if (!box) break;
        if (box->type == kBoxMovie && !movieSeen) {
            movieSeen = true;
            TIEBoxList movie(source, *box);
            const std::optional<TIEBox> canon = movie.Find(kBoxUuid, &kCanonUuid);
            if (!canon) continue;
            TIEBoxList inside(source, *canon);
            while (const std::optional<TIEBox> b = inside.Next()) {
                for (int i = 0; i < 4; ++i)
                    if (b->type == kBoxBlocks[i] && !found.blocks[i]) found.blocks[i] = b;
                if (b->type == kBoxThumbnail && !found.thumbnail) found.thumbnail = b;
            }
        } else if (box->type == kBoxUuid && box->uuid == kPreviewUuid && !found.preview) {
            found.preview = TIEBoxList(source, *box, kPreviewBoxAt).Find(kBoxPreview);
        }
    }
    return found;
}

// The TIFF structure of a CMT box and its first directory, which must start
// after the header and inside the box (its values may lie anywhere in the file,
// as in every other camera TIFF structure).
struct TiffBlock {
    std::optional<TIETiffStructure> tiff;
    uint64_t firstRoom = 0;  // bytes of the box from the first directory on
    TIETiffDirectory first;
    bool hasFirst = false;

    TiffBlock(TIEByteSource& source, const std::optional<TIEBox>& box) {
        if (!box || box->DataSize() < kTiffHeaderSize) return;
        tiff.emplace(source, box->data);
        const uint64_t at = tiff->FirstDirectory();
        if (!tiff->IsValid() || at < kTiffHeaderSize || at + 2 > box->DataSize()) return;
        firstRoom = box->DataSize() - at;
    }
    bool HasFirstDirectory() const { return firstRoom > 0; }
    TIEExifSource ReadFirst() {
        if (HasFirstDirectory()) hasFirst = tiff->ReadDirectory(tiff->FirstDirectory(), first);
        return hasFirst ? TIEExifSource{&*tiff, &first} : TIEExifSource{};
    }
};

// The JPEG after a THMB's or PRVW's fields: it starts with SOI and its length,
// as the fields give it, lies inside the box.
std::optional<std::pair<uint64_t, uint64_t>> jpegIn(TIEByteSource& source, const TIEBox& box,
                                                    uint64_t lengthAt) {
    if (box.DataSize() < kImageFieldsSize) return std::nullopt;
    uint8_t fields[kImageFieldsSize];
    uint8_t soi[2];
    const uint64_t pos = box.data + kImageFieldsSize;
    if (!source.Read(box.data, fields, sizeof fields) || !source.Read(pos, soi, 2) ||
        soi[0] != 0xFF || soi[1] != 0xD8)
        return std::nullopt;
    const uint64_t length = ietiff::LoadBE32(fields + lengthAt);
    if (length < 4 || length > box.end - pos) return std::nullopt;
    return std::make_pair(pos, length);
}

void readPreview(TIEByteSource& source, const Cr3Boxes& boxes, TIOParamsVals& params) {
    TIEBitmap& preview = params.EXIF_Bitmap.Create();
    preview.Free();
    const std::pair<const std::optional<TIEBox>*, uint64_t> candidates[] = {
        {&boxes.preview, kPreviewLengthAt}, {&boxes.thumbnail, kThumbnailLengthAt}};
    for (const auto& [box, lengthAt] : candidates) {
        if (!*box) continue;
        const auto jpeg = jpegIn(source, **box, lengthAt);
        TIEBitmap image;
        if (jpeg && IEDecodeRawJpegPreview(source, jpeg->first, jpeg->second, params, image) &&
            !image.IsEmpty()) {
            preview.SwapWith(image);
            return;
        }
    }
}

struct PositionRestorer {
    TIEStream& stream;
    int64_t saved = stream.Position();
    ~PositionRestorer() { stream.Seek(saved); }
};

}  // namespace

bool IEIsCr3(TIEStream& stream) {
    PositionRestorer keep{stream};
    uint8_t head[12];
    return stream.Seek(0) && stream.ReadExact(head, sizeof head) &&
           std::memcmp(head + 4, "ftyp", 4) == 0 && std::memcmp(head + 8, "crx ", 4) == 0;
}

bool IEReadCr3Metadata(TIEStream& stream, TIOParamsVals& params, TIERawPreview preview) {
    if (!IEIsCr3(stream)) return false;
    PositionRestorer keep{stream};
    TIEByteSource source(stream);
    const Cr3Boxes boxes = findBoxes(source);

    TiffBlock blocks[4] = {{source, boxes.blocks[kIfd0]},
                           {source, boxes.blocks[kExif]},
                           {source, boxes.blocks[kMakerNote]},
                           {source, boxes.blocks[kGps]}};
    TIEExifParts parts;
    parts.ifd0 = blocks[kIfd0].ReadFirst();
    parts.exif = blocks[kExif].ReadFirst();
    parts.gps = blocks[kGps].ReadFirst();
    const TiffBlock& note = blocks[kMakerNote];
    if (note.HasFirstDirectory())
        parts.makerNote = {&*note.tiff, note.tiff->FirstDirectory(), note.firstRoom};
    IEReadExifParts(parts, params, TIEExifAbsent::CameraDefaults);
    if (params.EXIF_ExifImageWidth > 0 && params.EXIF_ExifImageHeight > 0) {
        params.Width = params.EXIF_ExifImageWidth;
        params.Height = params.EXIF_ExifImageHeight;
    }
    if (preview == TIERawPreview::Decode) readPreview(source, boxes, params);
    return true;
}

std::optional<std::pair<uint64_t, uint64_t>> IECr3PreviewJpeg(TIEByteSource& source) {
    const Cr3Boxes boxes = findBoxes(source);
    if (!boxes.preview) return std::nullopt;
    return jpegIn(source, *boxes.preview, kPreviewLengthAt);
}
