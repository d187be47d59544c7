#pragma once

#include <deque>
#include <functional>
#include <string>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_progress.h"

// Resampling used by Rotate for angles that are not whole quarter turns.
enum TIEAntialiasMode : int {
    ierNone = 0,     // nearest neighbour
    ierFast = 1,     // bilinear, 2 x 2 taps
    ierBicubic = 2,  // cubic convolution (Keys, a = -0.5), 4 x 4 taps
};

// The processing object: adjustments applied in place to the bitmap it is
// attached to, with an undo store of snapshots.
//
// The object keeps a reference to the bitmap, which must outlive it. Attach it
// to a bitmap whose address stays put for the life of the image holder, such as
// TImgIO::Bitmap(): loads replace that bitmap's contents in place, so one
// TImgProc serves every image the holder loads.
//
// Every operation works on ie24RGB, and on ie48RGB in its full 16 bits. An
// operation called on another pixel format converts the bitmap to ie24RGB first
// (the undo snapshot keeps the original format). An alpha channel is rotated with the image and
// left alone by the colour adjustments. Operations on an empty bitmap do nothing.
//
// Undo: with AutoUndo on, each operation first stores a copy of the bitmap as a
// snapshot captioned with the operation's name ("Rotate", "Contrast", ...);
// bitmaps narrower or lower than 2 pixels get none. At most UndoLimit snapshots
// are kept, the oldest dropped first. Undo restores the latest snapshot; it
// removes that snapshot only when an older one remains, so with UndoLimit 1 the
// single snapshot stays and a second Undo shows the same image again. Without a
// snapshot Undo does nothing. Snapshots outlive a load into the bitmap: a holder
// that reuses one object for many images and wants no undo sets AutoUndo off
// (a snapshot of a 24-megapixel image is a 72 MB copy).
//
// Progress: each operation reports 0..100 to OnProgress. Aborting, when set,
// points to a flag that is read, never written: it is checked before an
// operation starts and between the rows of every pass that does not yet change
// the pixels; an aborted operation leaves the pixel values as they were (a
// bitmap of another format may already have been brought to ie24RGB; an undo
// snapshot already taken stays). A pass that changes the pixels in place runs
// to its end once it has begun.
//
// Rounding: results are rounded half away from zero and clamped to 0..255
// (0..65535 for ie48RGB), except ConvertToGray, which divides as whole numbers.
// The white balance picks its reference pixels by their 8-bit values (16-bit
// ones rounded to 8 bits) and scales the full values.
class TImgProc {
public:
    explicit TImgProc(TIEBitmap& bitmap);
    TImgProc(const TImgProc&) = delete;
    TImgProc& operator=(const TImgProc&) = delete;

    TIEBitmap& AttachedBitmap() { return *m_bitmap; }
    const TIEBitmap& AttachedBitmap() const { return *m_bitmap; }
    // Attaches to another bitmap; the snapshots of the previous one are dropped.
    void AttachBitmap(TIEBitmap& bitmap);

    // Turns any other pixel format into ie24RGB (1-bit: 1 = white, 0 = black).
    // An ie24RGB bitmap is left alone and gets no undo snapshot.
    void ConvertTo24Bit();

    // Rotates by angle degrees, counter-clockwise for positive angles. Whole
    // quarter turns (90, 180, 270, -90, ... after reduction modulo 360) move the
    // pixels exactly and ignore the other arguments. Other angles rotate about
    // the image centre into the rectangle that encloses the rotated image
    // (ceil(|w cos| + |h sin|) x ceil(|w sin| + |h cos|)); with
    // antialias off or mode ierNone the nearest pixel is taken, otherwise the
    // mode's resampling, and the area outside the source takes the background
    // colour (opaque in the alpha channel). background is a colour 0x00BBGGRR;
    // a negative value (-1) means the Background member.
    void Rotate(double angle, bool antialias = true, TIEAntialiasMode mode = ierBicubic,
                int background = -1);

    // Multiplies each channel by 255 / (that channel's average over the
    // reference pixels). Reference pixels have HSL saturation below 0.3,
    // lightness above 0.7 and a hue (0..1) outside the closed bands 0.01..0.04,
    // 0.35..0.5 and 0.57..0.59; the tests are exact on the 8-bit values. Without
    // reference pixels the image stays unchanged.
    void WhiteBalance_AutoWhite();

    // Sets R, G and B of each pixel to (21 R + 71 G + 8 B) / 100, divided as whole
    // numbers (the remainder dropped).
    void ConvertToGray();

    // Moves each channel value v away from the mean m of the same channel over
    // the square window of neighbourhood / 2 pixels on each side (the pixel
    // itself included, clipped at the border), taken on the unsharpened image:
    // v + (v - m) * intensity / 10. Neighbourhood 4 gives a 5 x 5 window. The
    // intensity is clamped to -1000..1000.
    void Sharpen(int intensity = 10, int neighbourhood = 4);

    // Spreads each channel about its mean over the whole image:
    // mean + (v - mean) * k, with k = 1 + amount / 10 for amount >= 0 and
    // k = 1 - sqrt(-amount) / 10 below. The amount is clamped to -100..100, so
    // 0 leaves the image unchanged and -100 makes each channel flat at its mean.
    void Contrast(int amount);

    // Undo store (see above).
    void Undo();
    // Stores a snapshot of the bitmap now, as the operations do with AutoUndo on.
    void SaveUndo(const std::string& caption);
    void ClearUndo() { m_undo.clear(); }
    int UndoCount() const { return int(m_undo.size()); }
    // Caption of a snapshot, 0 being the latest; empty when there is none.
    std::string UndoCaption(int index = 0) const;

    bool AutoUndo = true;
    int UndoLimit = 1;

    // The colour used for background -1 in Rotate; a view keeps it equal to its
    // own background colour.
    TRGB Background{255, 255, 255};

    std::function<void(int percent)> OnProgress;
    bool* Aborting = nullptr;

private:
    struct Snapshot {
        std::string caption;
        TIEBitmap bitmap;
    };

    // Common start of an operation: false when there is nothing to do. Takes the
    // undo snapshot and brings the bitmap to ie24RGB.
    bool begin(const char* caption);
    bool isAborting() const { return Aborting && *Aborting; }
    // A fresh progress record over OnProgress and Aborting, one per operation.
    TIEProgressRec progressRec() const { return {Aborting, OnProgress}; }
    void trimUndo();

    TIEBitmap* m_bitmap;
    std::deque<Snapshot> m_undo;  // front = latest
};
