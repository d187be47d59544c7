#include "writers/jpeg_file.h"

#include <cstring>
#include <string>
#include <vector>

#include "imaging/io_metadata.h"
#include "imaging/io_params.h"
#include "imaging/jpeg_segments.h"
#include "writers/exif_writer.h"
#include "writers/jpeg_writer.h"

namespace {

// The XMP packet's APP1 identifier: the namespace text and a zero byte.
constexpr char kXmpIdent[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpIdentSize = sizeof kXmpIdent;  // 29, with the zero byte
// An APP1 holds a packet when it is longer than the identifier and begins with
// the identifier's first 24 bytes ("http://ns.adobe.com/xap/").
constexpr size_t kXmpMatchSize = 24;

bool isXmpApp1(const TIEMarkerList::Marker& m) {
    return m.type == kJpegApp1 && m.data.size() > kXmpIdentSize &&
           std::memcmp(m.data.data(), kXmpIdent, kXmpMatchSize) == 0;
}

// A Photoshop image-resource block holding the IPTC records: "Photoshop 3.0",
// a zero byte, "8BIM", resource 0x0404, an empty name padded to two bytes and
// the 32-bit data size, 26 bytes in all. Empty when there are no records.
std::vector<uint8_t> buildIptcPayload(const TIEIPTCInfoList& iptc) {
    const std::vector<uint8_t> records = IEEncodeIPTC(iptc);
    if (records.empty()) return {};
    static const char head[] = "Photoshop 3.0\0008BIM\004\004\0\0";
    std::vector<uint8_t> out(head, head + 22);
    const size_t n = records.size();
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));
    out.insert(out.end(), records.begin(), records.end());
    // Resource data is padded to an even length.
    if (n % 2) out.push_back(0);
    return out;
}

std::vector<uint8_t> buildXmpPayload(const std::string& xmp) {
    std::vector<uint8_t> out(kXmpIdent, kXmpIdent + kXmpIdentSize);
    out.insert(out.end(), xmp.begin(), xmp.end());
    return out;
}

int indexOfXmp(const TIEMarkerList& list) {
    for (int i = 0; i < list.Count(); ++i)
        if (isXmpApp1(list.Item(i))) return i;
    return -1;
}

// Replaces or adds the EXIF, XMP and IPTC segments of the record's marker list.
void updateMetadataMarkers(TIOParamsVals& p) {
    TIEMarkerList& markers = p.JPEG_Markers;
    if (p.IPTC_Info.UserChanged || (!p.IPTC_Info.Empty() && markers.Count() == 0)) {
        std::vector<uint8_t> iptc = buildIptcPayload(p.IPTC_Info);
        const int at = markers.IndexOf(kJpegApp13);
        if (!iptc.empty()) {
            if (at >= 0)
                markers.SetMarker(at, kJpegApp13, std::move(iptc));
            else
                markers.AddMarker(kJpegApp13, std::move(iptc));
        } else {
            markers.DeleteMarker(at);
        }
    }
    if (p.EXIF_HasEXIFData) {
        std::vector<uint8_t> exif = SaveEXIFToStandardBuffer(p);
        markers.DeleteMarker(markers.IndexOfExif());
        markers.AddMarker(kJpegApp1, std::move(exif));
    }
    if (!p.XMP_Info.empty()) {
        std::vector<uint8_t> xmp = buildXmpPayload(p.XMP_Info);
        markers.DeleteMarker(indexOfXmp(markers));
        markers.AddMarker(kJpegApp1, std::move(xmp));
    }
}

}  // namespace

void IEWriteJpegFile(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                     TIEProgressRec& progress) {
    updateMetadataMarkers(params);
    WriteJPegStream(stream, image, params, progress);
}
