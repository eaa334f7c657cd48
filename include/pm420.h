/* libpm420: portable maps (P1 to P7) and caller buffers of RGB, RGBA or
 * gray samples converted to planar YUV, with the same conversion core and
 * the same bytes as the programs pm420 and pm420y4m.
 *
 * Contract, for every call:
 *  - Each call that can fail returns a status: PM420_OK (0), PM420_END (1,
 *    nothing more to read), or a negative PM420_ERR_* code. After an error,
 *    pm420_errmsg(ctx) gives a one-line message for it.
 *  - Nothing here exits, aborts, jumps across the caller, prints, installs
 *    signal handlers or touches any process-wide state.
 *  - A context is used by one thread at a time; independent contexts may be
 *    used from as many threads at once as the caller likes.
 *  - Structs that carry a `size` member can grow: the caller sets size to
 *    sizeof the struct it was compiled with (the *_init calls do), and the
 *    library reads and writes only the members within it.
 *  - Samples of more than 8 bits, in and out, are uint16_t in native byte
 *    order, low-aligned (a 10-bit sample is 0..1023); their rows and
 *    strides are aligned to two bytes.
 *  - Strides are in bytes and may be negative (bottom-up rows). Rows that no
 *    buffer can hold, spanning more than 2^48 bytes (or than a ptrdiff_t
 *    holds, where that is less) or wrapping around the address space, are
 *    PM420_ERR_ARGUMENT.
 */
#ifndef PM420_H
#define PM420_H

#include <stddef.h>
#include <stdint.h>

#define PM420_VERSION_MAJOR 1
#define PM420_VERSION_MINOR 0
#define PM420_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch, as pm420_version() returns it. */
#define PM420_VERSION (PM420_VERSION_MAJOR * 10000 + PM420_VERSION_MINOR * 100 + PM420_VERSION_PATCH)

#if defined(PM420_BUILDING) && defined(__GNUC__)
#define PM420_API __attribute__((visibility("default")))
#else
#define PM420_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses. Codes keep their values from release to release. */
enum {
    PM420_OK = 0,
    PM420_END = 1,              /* no further image, or no further row pair of this one */
    PM420_ERR_ARGUMENT = -1,    /* a null pointer, a bad size, a buffer that cannot hold the result */
    PM420_ERR_UNSUPPORTED = -2, /* a format or layout this build does not convert */
    PM420_ERR_STATE = -3,       /* a call out of order: no reader open, no header read */
    PM420_ERR_TRUNCATED = -4,   /* the input ended inside an image */
    PM420_ERR_DAMAGED = -5,     /* the input is not a portable map, or its header or raster is invalid */
    PM420_ERR_LIMIT = -6,       /* the image is larger than the limits allow */
    PM420_ERR_READ = -7,        /* the caller's read callback reported a failure */
    PM420_ERR_MEMORY = -8       /* an allocation failed */
};

/* The library's version, as PM420_VERSION computes it for the header. */
PM420_API int pm420_version(void);
/* "1.0.0". */
PM420_API const char* pm420_version_string(void);
/* A constant name for a status: "ok", "truncated input" and so on. */
PM420_API const char* pm420_strstatus(int status);

/* ---- Output formats ---- */

enum { PM420_MATRIX_BT601 = 601,
       PM420_MATRIX_BT709 = 709,
       PM420_MATRIX_BT2020 = 2020,
       PM420_MATRIX_IDENTITY = 0 /* G, B and R planes (H.273 matrix 0): PM420_CHROMA_444 only; set
                                    PM420_RANGE_FULL for every level, as lossless RGB needs */
};
enum { PM420_RANGE_LIMITED = 0,
       PM420_RANGE_FULL = 1 };
enum { PM420_ROUND_FLOOR = 0,
       PM420_ROUND_NEAREST = 1 };
enum { PM420_CHROMA_420 = 420,
       PM420_CHROMA_422 = 422,
       PM420_CHROMA_444 = 444,
       PM420_CHROMA_MONO = 400 };
enum { PM420_SITING_CENTER = 0,
       PM420_SITING_LEFT = 1,
       PM420_SITING_TOPLEFT = 2 }; /* 4:2:0 on the even columns of the even rows; 4:2:2 as LEFT */
/* Primaries and transfer characteristics by their H.273 code points;
 * UNSTATED takes the other side's (the input's for the stream's and the
 * other way round). Where the input's and the stream's differ, each pixel
 * goes through linear light, as pm420y4m(1) describes. */
enum { PM420_PRIMARIES_UNSTATED = 0,
       PM420_PRIMARIES_BT709 = 1, /* and sRGB */
       PM420_PRIMARIES_BT2020 = 9,
       PM420_PRIMARIES_P3 = 12 }; /* Display P3: P3 with the D65 white */
enum { PM420_TRANSFER_UNSTATED = 0,
       PM420_TRANSFER_BT709 = 1,
       PM420_TRANSFER_LINEAR = 8,
       PM420_TRANSFER_SRGB = 13,
       PM420_TRANSFER_PQ = 16,
       PM420_TRANSFER_HLG = 18 };

typedef struct pm420_format {
    size_t size;  /* sizeof(pm420_format) */
    int matrix;   /* PM420_MATRIX_*; default BT601 */
    int range;    /* PM420_RANGE_*; default LIMITED */
    int rounding; /* PM420_ROUND_*; default FLOOR */
    int depth;    /* bits per output sample: 8, 10, 12 or 16; default 8 */
    int chroma;   /* PM420_CHROMA_*; default 420 */
    int siting;   /* PM420_SITING_* (chroma siting of 4:2:0 and 4:2:2); default CENTER;
                     LEFT or TOPLEFT with 4:4:4 or mono is PM420_ERR_ARGUMENT */
    /* From here on read only where size covers them, else their defaults. */
    int input_primaries; /* PM420_PRIMARIES_* of the input; default UNSTATED */
    int input_transfer;  /* PM420_TRANSFER_* of the input; default UNSTATED */
    int primaries;       /* PM420_PRIMARIES_* of the stream; default UNSTATED */
    int transfer;        /* PM420_TRANSFER_* of the stream; default UNSTATED */
    int white_nits;      /* cd/m2 of the input's white in PQ, 1 to 10000 (0 is 203); default 203 */
} pm420_format;

/* The default format, pm420's own: BT.601, limited range, floor, 8-bit
 * 4:2:0, centre siting, primaries and transfer unstated, white 203 cd/m2.
 * pm420_format_init_size fills the first size bytes of a struct of that
 * size (which it sets, at most sizeof(pm420_format)); pm420_format_init is
 * it for the struct as this header has it. The function of that name fills
 * the struct as headers before input_primaries had it, for the programs
 * built with those. */
PM420_API void pm420_format_init_size(pm420_format* format, size_t size);
PM420_API void pm420_format_init(pm420_format* format);
#define pm420_format_init(format) pm420_format_init_size((format), sizeof(pm420_format))

/* The planes of a frame: Y, then Cb and Cr (null for PM420_CHROMA_MONO).
 * Each plane's rows are stride bytes apart. */
typedef struct pm420_planes {
    void* data[3];
    ptrdiff_t stride[3];
} pm420_planes;

/* The frame an image of width x height converts to, as pm420y4m's: 4:2:0
 * drops an odd last column and row, 4:2:2 an odd last column, 4:4:4 and
 * mono keep both. Mono's colour planes have width and height 0. */
typedef struct pm420_layout {
    size_t size;           /* sizeof(pm420_layout) */
    uint32_t width[3];     /* samples per row of each plane (0 for absent planes) */
    uint32_t height[3];    /* rows of each plane */
    uint32_t sample_bytes; /* 1 for depth 8, else 2 */
    size_t plane_bytes[3]; /* width * height * sample_bytes: the tight size of each plane */
    size_t frame_bytes;    /* the three together, as one raw frame (I420 for the default) */
} pm420_layout;

/* Fills layout (whose size the caller sets) for format and the image size.
 * PM420_ERR_UNSUPPORTED for a format this build does not convert;
 * PM420_ERR_ARGUMENT for a frame of more bytes than a size_t counts. */
PM420_API int pm420_layout_of(const pm420_format* format, uint32_t width, uint32_t height, pm420_layout* layout);

/* Fills planes for one tight frame of layout's size starting at frame, in
 * the order Y, Cb, Cr with no padding (the colour planes null for mono):
 * pm420y4m --raw's frame byte for byte at depth 8 and on little-endian
 * machines. Above 8 bits a big-endian machine holds each sample's bytes the
 * other way round from the stream's little-endian words: swap the two bytes
 * of every sample to get them. */
PM420_API void pm420_planes_tight(const pm420_layout* layout, void* frame, pm420_planes* planes);

/* ---- Contexts ---- */

typedef struct pm420_ctx pm420_ctx;

/* A new context with the default format and no reader; null only when
 * memory is exhausted. Where the environment's PM420_CPU names no
 * instruction set, every call on it that returns a status fails with
 * PM420_ERR_ARGUMENT (pm420(3), ENVIRONMENT). */
PM420_API pm420_ctx* pm420_create(void);
/* Closes any reader and frees the context; null is ignored. */
PM420_API void pm420_destroy(pm420_ctx* ctx);
/* The message of the context's last error, or "" when none occurred. Valid
 * until the next call on ctx. Never null, even for a null ctx. */
PM420_API const char* pm420_errmsg(const pm420_ctx* ctx);

/* The format every later conversion on ctx writes, chosen once here.
 * PM420_ERR_UNSUPPORTED leaves the context's format as it was. */
PM420_API int pm420_set_format(pm420_ctx* ctx, const pm420_format* format);

/* Fills layout (whose size the caller sets) as pm420_layout_of does for the
 * format set on ctx now: the frame that pm420_convert and pm420_read_frame
 * write on ctx for an image of width x height. PM420_ERR_ARGUMENT for a
 * frame of more bytes than a size_t counts. */
PM420_API int pm420_frame_layout(pm420_ctx* ctx, uint32_t width, uint32_t height, pm420_layout* layout);

/* ---- Conversion of caller buffers ---- */

enum { PM420_GRAY = 1,
       PM420_GRAY_ALPHA = 2,
       PM420_RGB = 3,
       PM420_RGBA = 4 }; /* samples per pixel */

typedef struct pm420_image {
    size_t size; /* sizeof(pm420_image) */
    uint32_t width;
    uint32_t height;
    int layout;       /* PM420_GRAY, PM420_GRAY_ALPHA, PM420_RGB or PM420_RGBA; alpha is dropped */
    int bits;         /* 8 (uint8_t samples) or 16 (native-endian uint16_t samples) */
    uint32_t maxval;  /* the white level: 1..255 for 8 bits, 1..65535 for 16; samples above it count as it */
    const void* data; /* the first row */
    ptrdiff_t stride; /* bytes from one row to the next */
} pm420_image;

/* Sets size, layout RGB, 8 bits and maxval 255; the rest zero. */
PM420_API void pm420_image_init(pm420_image* image);

/* Converts the whole image into planes, laid out as pm420_frame_layout
 * gives. Each plane's pointer, stride and alignment are checked against
 * that layout, its buffer's size cannot be: planes sized for another
 * format's layout are refused only where a stride is too short for a row. */
PM420_API int pm420_convert(pm420_ctx* ctx, const pm420_image* image, const pm420_planes* planes);

/* Converts row pair number pair (image rows 2 pair and 2 pair + 1; for
 * 4:2:2, 4:4:4 and mono, which keep every row, row pair alone) into
 * planes, which describe the whole frame: only that unit's rows are
 * written. For converting by bands, one context per thread. */
PM420_API int pm420_convert_rowpair(pm420_ctx* ctx, const pm420_image* image, uint32_t pair,
                                    const pm420_planes* planes);

/* ---- Reading portable maps ---- */

/* Reads up to count bytes into buffer: returns the bytes read, 0 at the end
 * of the input, or a negative number for a failure (PM420_ERR_READ). */
typedef ptrdiff_t (*pm420_read_fn)(void* user, void* buffer, size_t count);

typedef struct pm420_limits {
    size_t size;         /* sizeof(pm420_limits) */
    uint32_t max_width;  /* default 65536 */
    uint32_t max_height; /* default 65536 */
    uint64_t max_bytes;  /* the largest raster, in bytes as stored; default 1 GiB */
} pm420_limits;

/* The safe defaults above. */
PM420_API void pm420_limits_init(pm420_limits* limits);

/* Opens a reader on the context over size bytes at data, which must stay
 * valid until it is closed, or over a read callback; limits may be null for
 * the defaults. A reader already open is closed first. */
PM420_API int pm420_open_memory(pm420_ctx* ctx, const void* data, size_t size, const pm420_limits* limits);
PM420_API int pm420_open_callback(pm420_ctx* ctx, pm420_read_fn read, void* user, const pm420_limits* limits);
/* Closes the reader, if any. */
PM420_API void pm420_close(pm420_ctx* ctx);

/* Notes on an image that the programs give as warnings. */
enum {
    PM420_NOTE_ODD_WIDTH = 1u << 0,  /* the last column is not converted */
    PM420_NOTE_ODD_HEIGHT = 1u << 1, /* the last row is not converted */
    PM420_NOTE_ALPHA = 1u << 2       /* the image has alpha, which is dropped */
};

typedef struct pm420_header {
    size_t size; /* sizeof(pm420_header) */
    int format;  /* 1 to 7 for P1 to P7 */
    uint32_t width;
    uint32_t height;
    uint32_t maxval;     /* 1 for bitmaps */
    int depth;           /* samples per pixel as stored: 1 to 4 */
    int channels;        /* the samples that make its colour: 1 (gray) or 3 (RGB) */
    char tuple_type[32]; /* PAM's TUPLTYPE; for P1 to P6 the equivalent: BLACKANDWHITE, GRAYSCALE or RGB */
    unsigned notes;      /* PM420_NOTE_* */
} pm420_header;

/* Moves to the next image of the stream, skipping what is left of the
 * current one, and fills header with it (whose size the caller sets).
 * PM420_END when the stream holds no further image; the first call reads
 * the first image, and an empty input is PM420_ERR_TRUNCATED. */
PM420_API int pm420_next_image(pm420_ctx* ctx, pm420_header* header);

/* Reads and converts the current image's next row pair into the first two
 * luma rows and the first chroma row of planes for 4:2:0; for 4:2:2, 4:4:4
 * and mono, the next row into the first row of each plane. PM420_END after
 * the last. A format set while an image is partly read goes on from the
 * same row; 4:2:0 after an odd number of rows is PM420_ERR_STATE. */
PM420_API int pm420_read_rowpair(pm420_ctx* ctx, const pm420_planes* planes);

/* Reads and converts the current image's remaining rows into planes
 * laid out as pm420_frame_layout gives for the header's size, each unit in
 * its own rows of the frame; checked as pm420_convert's planes are. */
PM420_API int pm420_read_frame(pm420_ctx* ctx, const pm420_planes* planes);

#ifdef __cplusplus
}
#endif

#endif
