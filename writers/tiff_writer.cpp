/*
 * Writes one directory of a classic TIFF: its metadata, its pixel data and the tags that describe
 * them. Write settles the layout, opens or creates the directory chain, and lets writeImage send
 * strips to the stream while it collects entries; the directory follows the data, since it needs
 * the strip offsets, and is linked in last. Failures travel through one shared abort flag, which
 * is tested after the steps that can set it, so a write that stops early returns 0 without linking
 * the new directory.
 */
#include "writers/tiff_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_progress.h"
#include "imaging/ie_stream.h"
#include "imaging/io_metadata.h"
#include "imaging/io_params.h"
#include "imaging/tiff_vocabulary.h"
#include "writers/exif_writer.h"
#include "writers/tiff_buffered_writer.h"
#include "writers/tiff_container.h"
#include "writers/tiff_encoders.h"
#include "writers/tiff_jpeg.h"
#include "writers/tiff_layout.h"
#include "writers/tiff_rows.h"

namespace {

namespace tag = ietiff::tag;
namespace compression = ietiff::compression;

// Serves a single write: m_base is taken from the stream position at construction, so the object
// must be made before anything is written to the stream.
class TiffWriter {
public:
    TiffWriter(TIEBufferedWriter& stream, TIEProgressRec& progress, TIOParamsVals& params,
               bool* aborting)
        : m_stream(stream),
          m_progress(progress),
          m_p(params),
          m_abort(aborting),
          m_base(stream.Position()) {}

    int Write(bool append, TIEBitmap* image) {
        // An empty image counts as none, which leaves a directory holding metadata alone.
        if (image && image->IsEmpty()) image = nullptr;
        // Handed to the layout step as storage for a converted image; it is declared at this level
        // so that it lives as long as work is in use.
        TIEBitmap copy;
        TIEBitmap* work = image;
        TIETIFFLayout s;
        if (work) s = IETIFFSettleLayout(work, copy, m_p);

        TIETIFFChain chain(m_stream, m_abort);
        int count = 1;
        if (append) {
            // A negative index is treated as 0. A result of 0 means the existing chain could not
            // be opened, and nothing has been added at that point.
            count = chain.Open(size_t(std::max(m_p.TIFF_ImageIndex, 0)));
            if (count == 0) {
                *m_abort = true;
                return 0;
            }
        } else {
            chain.Create();
        }

        // Offsets, and the even alignment of values, count from the header.
        TIETIFFEntryList ifd(m_stream, chain.Base(), m_abort);
        WriteMetadataTags(ifd, m_p, TIEExifContainer::Tiff);
        // The strips go to the stream during this call, while ifd gathers the entries that point
        // at them. It may also change s, so s describes what was really stored only afterwards.
        if (work) writeImage(ifd, *work, s);
        if (*m_abort) return 0;

        chain.WriteDirectory(ifd);
        // Everything but the link to the new directory must be out before the
        // link makes it part of the file.
        m_stream.Flush();
        if (*m_abort) return 0;
        chain.Link();
        // The flag is tested once more because Link can fail too.
        return *m_abort ? 0 : count;
    }

private:
    // The order matters: the encoder is chosen first, since that can change the compression, the
    // predictor and the sample count, and the tags and the row builder read those values from s
    // afterwards.
    void writeImage(TIETIFFEntryList& ifd, TIEBitmap& img, TIETIFFLayout& s) {
        const int w = img.Width(), h = img.Height();

        std::unique_ptr<TIEStripEncoder> encoder;
        if (s.kind != TIETIFFRowKind::Jpeg) {
            TIEStripEncoderSettings es;
            es.compression = s.compression;
            es.twoDimensional = s.twoDimensional;
            es.fillOrder = s.fillOrder;
            es.width = w;
            // Levels outside 0 to 2 fall back to 1.
            es.zipLevel = m_p.TIFF_ZIPCompression >= 0 && m_p.TIFF_ZIPCompression <= 2
                              ? m_p.TIFF_ZIPCompression
                              : 1;
            es.params = &m_p;
            es.stripBytes =
                size_t(IETIFFStripPlan(w, h, img.BitCount(), s.compression).rowsPerStrip) *
                TIETIFFRowBuilder::BytesFor(w, s);
            encoder = IECreateStripEncoder(es, m_stream, m_abort);
            // A null encoder is normal for uncompressed output, where writeStrips sends the rows
            // as they are; it calls for the fallback only when a compression was asked for.
            if (!encoder && s.compression != compression::kNone) {
                // No encoder for this compression: an uncompressed file rather
                // than a broken one.
                s.compression = compression::kNone;
                // This flag drives both the differencing in Build and the Predictor tag, so
                // clearing it keeps the data and the tags in step.
                s.predictor = false;
                s.twoDimensional = false;
                es.compression = compression::kNone;
                encoder = IECreateStripEncoder(es, m_stream, m_abort);
            }
            // Alpha is stored only when some pixel is not opaque and the final compression is one
            // of these three. The test comes after the fallback, so a file that ended up
            // uncompressed can carry it too.
            if (s.kind == TIETIFFRowKind::RGB8 && img.HasAlphaChannel() && !img.IsAlphaOpaque() &&
                (s.compression == compression::kNone || s.compression == compression::kLzw ||
                 s.compression == compression::kPackBits)) {
                s.alpha = true;
                s.samples = 4;
            }
        }

        ifd.AddLong(tag::kImageWidth, uint32_t(w));
        ifd.AddLong(tag::kImageLength, uint32_t(h));
        // One entry per sample: RGB8 with alpha gives 8, 8, 8, 8.
        const std::vector<uint16_t> bps(size_t(s.samples), uint16_t(s.bits));
        ifd.AddShorts(tag::kBitsPerSample, bps.data(), bps.size());
        ifd.AddShort(tag::kCompression, uint16_t(s.compression));
        ifd.AddShort(tag::kPhotometric, IETIFFPhotometricValue(s.photo));
        ifd.AddAscii(tag::kDocumentName, m_p.TIFF_DocumentName);
        const bool fax = IETIFFIsFax(s.compression);
        if (fax) {
            ifd.AddShort(tag::kFillOrder, uint16_t(s.fillOrder));
            ifd.AddShort(tag::kPlanarConfig, 1);
            ifd.AddShort(tag::kCleanFaxData, 0);
        }

        // This form adds its own data and entries through ifd, so the strip tags below are left to
        // the other compressions.
        if (s.compression == compression::kOldJpeg) {
            IEWriteOldJpegData(ifd, img, jpegSettings(s), m_progress.OnProgress);
        } else {
            // Planned from the compression that is final now, as the fallback above may have
            // changed it; writeStrips and RowsPerStrip must use the same plan for readers to find
            // the rows.
            const TIETIFFStripPlan plan = IETIFFStripPlan(w, h, img.BitCount(), s.compression);
            std::vector<uint32_t> offsets, counts;
            if (s.compression == compression::kJpeg)
                writeJpegStrip(img, s, offsets, counts);
            else
                writeStrips(img, s, encoder.get(), plan, offsets, counts);
            // Stops before the tags that would describe incomplete strips; Write sees the same
            // flag and skips the directory.
            if (*m_abort) return;
            ifd.AddLong(tag::kRowsPerStrip, uint32_t(plan.rowsPerStrip));
            ifd.AddLongs(tag::kStripOffsets, offsets.data(), offsets.size());
            ifd.AddLongs(tag::kStripByteCounts, counts.data(), counts.size());
        }
        if (*m_abort) return;

        ifd.AddShort(tag::kSamplesPerPixel, uint16_t(s.samples));
        if (s.alpha) ifd.AddShort(tag::kExtraSamples, 1);
        if (s.predictor) ifd.AddShort(tag::kPredictor, 2);
        ifd.AddAscii(tag::kPageName, m_p.TIFF_PageName);
        // Positions are unsigned rationals in resolution units.
        const auto position = [&](uint16_t tag, int32_t v) {
            if (v == 0) return;
            // The upper limit keeps the product within 32 bits: 429496 * 10000 is 4294960000,
            // while 429497 would overflow. A negative position is written as 0, but an exact 0 has
            // already been left out.
            ifd.AddRational(tag, uint32_t(std::clamp(v, 0, 429496)) * 10000u, 10000);
        };
        position(tag::kXPosition, m_p.TIFF_XPos);
        position(tag::kYPosition, m_p.TIFF_YPos);
        // Each fax kind gets its own options tag: readers reject T6Options in a
        // Group 3 file and T4Options in a Group 4 one as unknown fields.
        if (s.compression == compression::kCcittT4)
            ifd.AddLong(tag::kT4Options, s.twoDimensional ? 1 : 0);
        if (s.compression == compression::kCcittT6) ifd.AddLong(tag::kT6Options, 0);
        ifd.AddLong(tag::kNewSubfileType, 0);
        // One value of the pair is enough for the tag to be written; it is left out when both are
        // negative.
        if (m_p.TIFF_PageNumber >= 0 || m_p.TIFF_PageCount >= 0) {
            const uint16_t page[2] = {uint16_t(uint32_t(m_p.TIFF_PageNumber)),
                                      uint16_t(uint32_t(m_p.TIFF_PageCount))};
            ifd.AddShorts(tag::kPageNumber, page, 2);
        }
        if (!m_p.IPTC_Info.Empty()) {
            std::vector<uint8_t> iptc = IEEncodeIPTC(m_p.IPTC_Info);
            if (!iptc.empty()) {
                // Stored as LONGs: padded to whole 32-bit words.
                iptc.resize((iptc.size() + 3) / 4 * 4, 0);
                // The count is in LONGs, not bytes: 10 bytes of IPTC are padded to 12 and counted
                // as 3.
                ifd.Add(tag::kIptc, ietiff::kLong, uint32_t(iptc.size() / 4), iptc.data(),
                        iptc.size());
            }
        }
        if (!m_p.XMP_Info.empty())
            ifd.Add(tag::kXmp, ietiff::kByte, uint32_t(m_p.XMP_Info.size()), m_p.XMP_Info.data(),
                    m_p.XMP_Info.size());
        if (!m_p.ImagingAnnot.empty())
            ifd.Add(tag::kImagingAnnotations, ietiff::kByte, uint32_t(m_p.ImagingAnnot.size()),
                    m_p.ImagingAnnot.data(), m_p.ImagingAnnot.size());
        // The profile is embedded only if it suits the color model being stored, which may differ
        // from that of the source image.
        if (IETIFFProfileFits(m_p.InputICC, s.photo))
            ifd.Add(tag::kIccProfile, ietiff::kUndefined, uint32_t(m_p.InputICC.size()),
                    m_p.InputICC.data(), m_p.InputICC.size());
        if (s.photo == TIETIFFPhoto::Palette) {
            // TIFF wants 2^bits entries: reds, then greens, then blues, 16 bits each.
            const size_t n = size_t(1) << std::min(s.bits, 8);
            // The conditional yields a temporary vector, which the const reference keeps alive to
            // the end of the block. Without a quantizer the palette is empty and the map stays all
            // zero.
            const std::vector<TRGB>& pal =
                s.quantizer ? s.quantizer->Palette() : std::vector<TRGB>{};
            std::vector<uint16_t> map(3 * n, 0);
            // At 4 bits n is 16, so greens start at 16 and blues at 32 in a map of 48. A shorter
            // palette leaves its remaining entries black, and a longer one is cut at n.
            for (size_t i = 0; i < n && i < pal.size(); ++i) {
                map[i] = uint16_t(pal[i].r * 257);
                map[n + i] = uint16_t(pal[i].g * 257);
                map[2 * n + i] = uint16_t(pal[i].b * 257);
            }
            ifd.AddShorts(tag::kColorMap, map.data(), map.size());
        }
    }

    // encoder may be null, which means the rows are stored uncompressed. offsets and counts grow
    // by one entry each per finished strip, in row order.
    void writeStrips(const TIEBitmap& img, const TIETIFFLayout& s, TIEStripEncoder* encoder,
                     const TIETIFFStripPlan& plan, std::vector<uint32_t>& offsets,
                     std::vector<uint32_t>& counts) {
        const int h = img.Height();
        TIETIFFRowBuilder rows(img, s);
        int64_t stripStart = 0;
        bool open = false;
        for (int y = 0; y < h; ++y) {
            m_progress.Rows(0, 100, y, h);
            if (!open) {
                // Read before BeginStrip, so that anything the encoder writes on starting belongs
                // to the strip.
                stripStart = m_stream.Position();
                if (encoder) encoder->BeginStrip();
                open = true;
            }
            // Uncompressed rows are built straight into the output buffer, which
            // then takes them without a copy.
            uint8_t* slot =
                s.compression == compression::kNone ? m_stream.Reserve(rows.Bytes()) : nullptr;
            const uint8_t* row = rows.Build(y, slot);
            if (encoder)
                encoder->EncodeRow(row, rows.Bytes());
            else
                IESafeStreamWrite(m_stream, row, rows.Bytes(), m_abort);
            if (*m_abort) return;
            // The last strip may be short: 10 rows at 4 per strip close after rows 3, 7 and 9.
            if ((y + 1) % plan.rowsPerStrip == 0 || y == h - 1) {
                // The encoder finishes before the end position is read; otherwise the bytes it
                // writes on finishing would be missing from the strip's count.
                if (encoder) encoder->FinishStrip();
                if (*m_abort) return;
                const int64_t end = m_stream.Position();
                if (!pushStrip(stripStart, end, offsets, counts)) return;
                open = false;
            }
        }
    }

    bool pushStrip(int64_t from, int64_t to, std::vector<uint32_t>& offsets,
                   std::vector<uint32_t>& counts) {
        // Offsets count from the header, not from the start of the stream: with the header at 100,
        // a strip at 108 is recorded as 8.
        const int64_t off = from - m_base;
        // A classic TIFF addresses 4 GiB at most.
        if (off < 0 || to - m_base > int64_t(UINT32_MAX)) {
            *m_abort = true;
            return false;
        }
        offsets.push_back(uint32_t(off));
        counts.push_back(uint32_t(to - from));
        return true;
    }

    TIETiffJpegSettings jpegSettings(const TIETIFFLayout& s) const {
        return {s.jpegQuality, s.jpegColorSpace};
    }

    // The whole image becomes a single strip, so the lists receive one entry. The result of
    // pushStrip can be ignored because it also sets the abort flag, which writeImage tests next.
    void writeJpegStrip(TIEBitmap& img, const TIETIFFLayout& s, std::vector<uint32_t>& offsets,
                        std::vector<uint32_t>& counts) {
        const int64_t from = m_stream.Position();
        IEEncodeTiffJpeg(m_stream, img, jpegSettings(s), m_abort, m_progress.OnProgress);
        if (*m_abort) return;
        pushStrip(from, m_stream.Position(), offsets, counts);
    }

    TIEBufferedWriter& m_stream;
    TIEProgressRec& m_progress;
    TIOParamsVals& m_p;
    // Shared with the buffered stream, the chain, the entry list and the encoders, so a failure in
    // one of them is visible to all.
    bool* m_abort;
    int64_t m_base;  // where the TIFF header is
};

}  // namespace

int TIFFWriteStream(TIEStream& stream, bool append, TIEBitmap* image, TIEProgressRec& progress,
                    TIOParamsVals& params) {
    bool localAbort = false;
    // The writer dereferences this pointer without a null test, so a local flag stands in when the
    // caller supplies none.
    bool* aborting = progress.Aborting ? progress.Aborting : &localAbort;
    TIEBufferedWriter out(stream, aborting);
    TiffWriter writer(out, progress, params, aborting);
    const int count = writer.Write(append, image);
    // Write flushes before it links the directory, so whatever the link leaves in the buffer goes
    // out here.
    out.Flush();
    return count;
}
