#pragma once

#include <cstdint>
#include <string>

#include "imaging/ie_progress.h"
#include "imaging/ie_read_status.h"
#include "imaging/ie_translate.h"
#include "imaging/memory_budget.h"

class TIEBitmap;

// Helpers shared by the JPEG, TIFF and PNG readers.

// Why a file cannot be read, in the program's own words: the readers never
// pass a library's text on.
// Marked texts: IETr(kIENotAnImage) gives them in the user's language.
inline constexpr const char* kIENotAnImage = IETrMark("이 프로그램이 읽는 이미지가 아닙니다");
inline constexpr const char* kIEEndsEarly = IETrMark("이미지 데이터가 끝나기 전에 파일이 끝납니다");
inline constexpr const char* kIECannotDecode = IETrMark("이미지 데이터를 디코딩할 수 없습니다");
// "the file is damaged at byte N" (without the number when it is not known).
std::string IEDamagedAt(int64_t offset);

// A read that fails: the image is emptied and the reason recorded.
void IEReadFails(TIEBitmap& image, TIEReadStatus& status, const std::string& reason);

// Progress of a reader that decodes rows: reports the percentage of rows done to
// the status's progress handler whenever it changes and watches its abort flag.
class TIERowProgress {
public:
    TIERowProgress(TIEReadStatus& status, int64_t totalRows);

    // Reports that `done` rows of the total are decoded. Returns false when the
    // read is to stop (the caller asks it to, or it has failed); the read then
    // fails ("aborted" unless a reason was given before) and the reader stops
    // and returns.
    bool Update(int64_t done);

private:
    TIEReadStatus& m_status;
    int64_t m_total;
    TIEProgressRec m_rec;
};

// How many threads one image's decode may use for its own parallel work: 0 (the
// default) leaves it to the decoder, which takes every core. A front end that
// decodes several images at once shares the cores out among them.
int IEDecoderThreads();
void IESetDecoderThreads(int threads);

// A resolution in dots per inch rounded to the integer the parameters record
// holds; 0 when the value is not a usable resolution (not finite, not positive
// or absurdly large).
int IERoundDpi(double dotsPerInch);

constexpr double kIECmPerInch = 2.54;
