#pragma once

// The C interface between the image library and an IO plug-in library. The host
// loads the library with dlopen, asks it how many formats it reads, and for each
// load creates a handle, hands it the callbacks below and lets it read the file
// only through them.

#include <stdint.h>

// The texts a plug-in reports (IEX_INFO_ERRORTEXT) are written in the host's own
// language, Korean, and the host shows them in the user's through its message
// catalogue, in which each text marked with IEX_TEXT is found by the extraction;
// a text the catalogue lacks is shown as the plug-in wrote it.
#define IEX_TEXT(text) text

#ifdef __cplusplus
extern "C" {
#endif

// Information codes of IEX_GetInfo.
enum {
    IEX_INFO_WIDTH = 0,            // const int32_t*
    IEX_INFO_HEIGHT = 1,           // const int32_t*
    IEX_INFO_PIXELFORMAT = 2,      // const int32_t*, a TIEPixelFormat number
    IEX_INFO_ROWS = 4,             // const uint8_t*: rows from the top, 24-bit pixels R, G, B
    IEX_INFO_FLAGS = 257,          // const int32_t*: bit 0 reads, bit 8 needs no lock
    IEX_INFO_NAME = 258,           // const char*
    IEX_INFO_EXTENSIONS = 259,     // const char*, ";"-separated
    IEX_INFO_HOSTREADSEXIF = 260,  // const int32_t*: non-zero when the host reads the EXIF itself
    IEX_INFO_FORMATCOUNT = 261,    // const int32_t*
};

// Extensions of our own plug-ins; a plug-in without them answers null or 0 and
// the host falls back to the codes above.
enum {
    IEX_INFO_ERRORTEXT = 512,      // GetInfo: const char*, why the last read failed (see IEX_TEXT)
    IEX_INFO_COPYROWSBGR = 513,    // SetInfo: const IEX_RowDestination*; copies the
                                   // image straight into the host's rows as B, G, R
                                   // (sparing a second full-size buffer); non-zero when done
    IEX_INFO_TONETABLE = 514,      // SetInfo, before the read: const uint16_t[65536]; the
                                   // output value for each linear value of the developed
                                   // image (0 black .. 65535 white), in place of the plug-in's
                                   // own curve; 8-bit output takes the value / 257, rounded
    IEX_INFO_COPYROWSRGB48 = 515,  // SetInfo: const IEX_RowDestination*; as
                                   // IEX_INFO_COPYROWSBGR for a 48-bit image, as R, G, B
                                   // 16-bit samples in the host's byte order
    IEX_INFO_FAILURE = 516,        // GetInfo: const int32_t*, an IEX_FAILURE_ value: what
                                   // kind of failure the last read's was
};

// Kinds of failure (IEX_INFO_FAILURE). The host tells a file its decoder does
// not know apart from a damaged one with its own readers of the file's
// structure; these say what the decoder itself saw.
enum {
    IEX_FAILURE_NONE = 0,
    IEX_FAILURE_UNSUPPORTED = 1,  // a format, camera or compression the decoder does not know
    IEX_FAILURE_DAMAGED = 2,      // the data ends early or is damaged
    IEX_FAILURE_OTHER = 3,        // anything else: memory, a stop, an unexplained error
};

typedef struct IEX_RowDestination {
    void* rows;
    int32_t stride;
} IEX_RowDestination;

// The pixel formats a plug-in hands over (IEX_INFO_PIXELFORMAT), numbered as the
// image library's TIEPixelFormat, and the most pixels an image of the host may
// have.
enum {
    IEX_PIXELFORMAT_1G = 1,
    IEX_PIXELFORMAT_24RGB = 5,
    IEX_PIXELFORMAT_48RGB = 8,  // rows of 16-bit samples R, G, B in the host's byte order
};
#define IEX_MAX_PIXELS ((int64_t)1 << 30)

enum {
    IEX_FLAG_READS = 1 << 0,
    IEX_FLAG_NOLOCK = 1 << 8,
};

// Read modes of IEX_ExecuteRead.
enum {
    IEX_READ_INFO = -1,  // size and metadata only
    IEX_READ_IMAGE = 0,
};

// Callbacks; ctx is the context handed to IEX_SetCallBacks.
// progress returns non-zero when the host asks the plug-in to stop.
typedef int (*IEX_ProgressProc)(int percent, void* ctx);
typedef int32_t (*IEX_ReadProc)(void* buffer, int32_t count, void* ctx);
typedef int32_t (*IEX_WriteProc)(const void* buffer, int32_t count, void* ctx);
// seek returns 0 on success.
typedef int (*IEX_SeekProc)(int64_t position, void* ctx);
typedef int64_t (*IEX_TellProc)(void* ctx);
typedef int64_t (*IEX_SizeProc)(void* ctx);
// The returned text stays valid until the next get-parameter call on the handle.
// Besides the record's keys the host answers IEX_PARAM_MEMORY_MB: the memory
// budget of the process, in megabytes, which no one allocation may exceed; and
// IEX_PARAM_DESCRIBE: "1" when a size-only read describes the file (rather
// than preparing a thumbnail), so that the record is left as a full read would
// leave it; and IEX_PARAM_THREADS: how many threads the decode may use, "0" for
// as many as the plug-in would take on its own.
//
// IEX_PARAM_CLAIM_MEMORY asks the host for the memory a decode will hold at its
// peak, before the plug-in allocates any of it: the plug-in sets it to
// "WIDTH HEIGHT BYTES" (the image it will deliver and the bytes it and that
// image will take), which may wait until the memory is free, and then gets it:
// "" when the memory is there, otherwise why the image cannot be decoded. A
// host without this answers the get as it answers any key it does not know.
typedef const char* (*IEX_GetParamProc)(const char* key, void* ctx);
#define IEX_PARAM_MEMORY_MB "HOST_MEMORYMB"
#define IEX_PARAM_CLAIM_MEMORY "HOST_CLAIMMEMORY"
#define IEX_PARAM_DESCRIBE "HOST_DESCRIBE"
#define IEX_PARAM_THREADS "HOST_THREADS"
typedef void (*IEX_SetParamProc)(const char* key, const char* value, void* ctx);

typedef struct IEX_CallBacks {
    IEX_ProgressProc progress;
    IEX_ReadProc read;
    IEX_WriteProc write;
    IEX_SeekProc seek;
    IEX_TellProc tell;
    IEX_SizeProc size;
    IEX_GetParamProc getParameter;
    IEX_SetParamProc setParameter;
} IEX_CallBacks;

typedef void* (*IEX_InitializeFunc)(int32_t formatIndex);
typedef void (*IEX_FinalizeFunc)(void* handle);
typedef const void* (*IEX_GetInfoFunc)(void* handle, int32_t code);
typedef int (*IEX_SetInfoFunc)(void* handle, int32_t code, const void* value);
typedef void (*IEX_SetCallBacksFunc)(void* handle, const IEX_CallBacks* callbacks, void* ctx);
// Returns non-zero on success.
typedef int (*IEX_ExecuteReadFunc)(void* handle, int32_t mode);
typedef int (*IEX_ExecuteTryFunc)(void* handle);
typedef int (*IEX_ExecuteWriteFunc)(void* handle);
typedef void (*IEX_AddParameterFunc)(void* handle, const char* key, const char* value);

#ifdef __cplusplus
}
#endif
