#pragma once

// The EXIF and GPS fields of the parameters record, each once: its record
// member, its key for GetProperty and SetProperty, the directory and tag it
// lives in, how it is read and written, and the value the record's reset gives
// it. The EXIF reader, the EXIF writer, the by-name interface, the record's
// reset and the information rows all work from this table.
//
// A member's value alone cannot say whether the file had the tag: 0 is a real
// exposure bias, and the reset value of most numbers. So the record also marks,
// per field of this table, whether a reader found it or the program or the user
// set it; the writer writes a field only when it is marked (texts: when not
// empty), and a reset clears the marks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class TIOParamsVals;
class TIETagStore;

enum class TIEExifDir : uint8_t { Ifd0, Exif, Gps };

// How a field is read from its entry and written to it.
enum class TIEExifKind : uint8_t {
    Text,       // ASCII, written with its terminating zero, left out when empty
    ShortText,  // a few characters: versions (UNDEFINED, 4 bytes) and GPS
                // reference letters (ASCII, a letter and its zero)
    Ucs2,       // Windows XP text: UTF-16LE code units and a zero unit, as BYTEs
    Short,      // one number, written as SHORT (its low 16 bits)
    Rational,   // one number, as the field's type (RATIONAL or SRATIONAL)
    Rationals,  // an array of numbers, as RATIONALs
    GpsPart,    // one of the three numbers of a GPS position or time: `part`
    Special,    // read and written by code of its own, named at the field
};

// When the writer writes a field that is marked as present.
enum class TIEExifWrite : uint8_t {
    Always,
    IfNotEmpty,     // a text with something in it (texts need no mark)
    IfNotMinusOne,  // -1 means the file had no such tag
    IfNotZero,
    IfAnyNonZero,  // an array of which not all values are zero
    ShortOrLong,   // as SHORT up to 65535, as LONG beyond
    ByCode,        // Special fields
    Never,         // read and shown, never written: it describes the old encoding
};

using TIEExifMember =
    std::variant<std::string TIOParamsVals::*, std::u16string TIOParamsVals::*,
                 int32_t TIOParamsVals::*, double TIOParamsVals::*, double (TIOParamsVals::*)[2],
                 double (TIOParamsVals::*)[3], double (TIOParamsVals::*)[6],
                 int32_t (TIOParamsVals::*)[2], TIETagStore TIOParamsVals::*>;

struct TIEExifField {
    const char* key;  // by-name key, or null for members without one
    TIEExifMember member;
    TIEExifDir dir;
    uint16_t tag;
    uint16_t type;  // the field type written
    TIEExifKind kind;
    TIEExifWrite write;
    // Place among the values of its directory as the writer writes them (out-
    // of-line values follow one another in this order); 0 for a field written
    // together with another of its tag.
    uint8_t order;
    uint8_t part;  // GpsPart: 0, 1, 2; the UserComment pair: 0 code, 1 text
    double reset;  // what the reset gives a number: 0 or -1
    // The by-name setter where setting has side effects (orientation and
    // resolution set their twins); null: the member is set as it is.
    void (*set)(TIOParamsVals&, std::string_view);
};

// Every field, in the order of the by-name keys.
const std::vector<TIEExifField>& IEExifFields();
// The fields of a directory that the writer writes, in its order.
const std::vector<const TIEExifField*>& IEExifWriteOrder(TIEExifDir dir);
// The field of a key (upper case), or null.
const TIEExifField* IEExifFieldByKey(std::string_view key);
// The field of a directory's tag (and part), or null.
const TIEExifField* IEExifFieldOf(TIEExifDir dir, uint16_t tag, uint8_t part = 0);

// Presence: whether a reader found the field in the file, or the program or the
// user set it. Setting a field by its key marks it.
constexpr size_t kExifFieldCapacity = 192;
size_t IEExifFieldIndex(const TIEExifField& f);
bool IEExifIsPresent(const TIOParamsVals& p, const TIEExifField& f);
void IEExifMarkPresent(TIOParamsVals& p, const TIEExifField& f);
// The field of a record member (the first one for a member of several values).
const TIEExifField* IEExifFieldOfMember(const TIEExifMember& member);
// Marks the field of a member as present: for code that sets members directly.
void IEExifMarkPresent(TIOParamsVals& p, const TIEExifMember& member);

// A field's value as the by-name interface gives it, and set from such text.
std::string IEExifFieldText(const TIOParamsVals& p, const TIEExifField& f);
void IEExifFieldSetText(TIOParamsVals& p, const TIEExifField& f, std::string_view text);
// Gives the field the value the record's reset gives it, and clears its mark.
void IEExifFieldReset(TIOParamsVals& p, const TIEExifField& f);
// The numbers of a Rationals field, in the record; empty for any other kind.
std::span<double> IEExifRationals(TIOParamsVals& p, const TIEExifField& f);
std::span<const double> IEExifRationals(const TIOParamsVals& p, const TIEExifField& f);
