// The portable-map library: start-up, messages and fatal errors, input
// opening and closing, row allocation, readers that deliver bitmaps,
// graymaps and pixmaps (P1 to P6) row by row, raw rasters in bulk, images
// of samples up to 65535 and PAM (P7), and the processor's instruction sets.
//
// Nothing here returns an error: every failure writes one line to standard
// error and ends the process with status 1.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

using gray = unsigned char;  // one sample, 0 to 255
using bit = unsigned char;   // 0 white, 1 black

struct pixel {
    gray r, g, b;
};
static_assert(sizeof(pixel) == 3, "a pixel row is 3 bytes per column");

// Format codes: the two magic bytes as first * 256 + second.
inline constexpr int pbm_format = 'P' * 256 + '1';
inline constexpr int pgm_format = 'P' * 256 + '2';
inline constexpr int ppm_format = 'P' * 256 + '3';
inline constexpr int rpbm_format = 'P' * 256 + '4';
inline constexpr int rpgm_format = 'P' * 256 + '5';
inline constexpr int rppm_format = 'P' * 256 + '6';

// Texts raised by more than one reader.
inline constexpr char pm_eofmsg[] = "EOF / read error";
inline constexpr char pm_junkintmsg[] = "junk in file where an integer should be";
inline constexpr char pm_junkbitmsg[] = "junk in file where bits should be";
inline constexpr char pm_bignummsg[] = "integer too large - above 2147483647";
inline constexpr char pm_canthappenmsg[] = "can't happen";

extern const char* progname;  // tail of argv[0] after its last '/'
extern int showmessages;      // 0 after -quiet: pm_message writes nothing
extern gray ppm_pbmmaxval;    // maxval reported for bitmaps: 1
extern gray pgm_pbmmaxval;
// The standard descriptors that were closed when the program started, as
// bits 1 << fd for 0, 1 and 2; set by start-up, which opens each of them on
// /dev/null so that no file opened later takes it. A program whose own
// input or output is one of them learns here that it was never given one,
// since the descriptor itself now works.
extern int pm_closedfds;

// Start-up: records progname, switches messages on and removes the global
// options -quiet and -version from the argument vector; -version writes the
// version listing and exits with status 0. Each level passes on to the next.
void ppm_init(int* argcp, char* argv[]);
void pgm_init(int* argcp, char* argv[]);
void pbm_init(int* argcp, char* argv[]);
void pm_init(int* argcp, char* argv[]);

// 1 when str is keyword or a beginning of it at least minchars long, letters
// A to Z compared without regard to case; otherwise 0.
int pm_keymatch(const char* str, const char* keyword, int minchars);

// "progname: message\n" on standard error; pm_message is silenced by -quiet.
void pm_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void pm_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What a fatal report is about, told where it is raised so that whoever
// takes the report (the C API's status) need not read it from the text.
enum class pm_kind {
    damaged,    // the input is no portable map, or its header or raster is invalid
    truncated,  // the input ends inside an image
    io,         // reading (or, in the programs, opening or closing) a file failed
    memory,     // an allocation failed, or a row is beyond the int range
};
// pm_error is pm_fail with pm_kind::damaged.
[[noreturn]] void pm_fail(pm_kind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An input that gave out where more was due: pm_eofmsg, or message where
// it is given, as a read error when file's error is set and as a truncated
// input otherwise.
[[noreturn]] void pm_eof(FILE* file, const char* message = pm_eofmsg);
// A program's last word on a fatal report. When it is set, pm_error,
// pm_fail and pm_perror hand it their kind and message (format and values)
// instead of writing the line themselves: it writes the line with any
// context of its own and finishes what the program must finish, and when it
// returns the process ends with status 1. A fuzz target jumps out of it
// instead. It is cleared before it is called, so a report from inside it
// ends the run plainly.
//
// Built as the C API's code (PM420_LIBRARY), the library must not end the
// process it is part of: the hook is each thread's own, nothing is written,
// and once the hook returns the report throws pm_fatalunwind, which the
// API catches at its boundary and returns as a status. The readers free
// what they hold as it passes.
#ifdef PM420_LIBRARY
struct pm_fatalunwind {};
extern thread_local void (*pm_fatalhook)(pm_kind kind, const char* format, va_list args);
#else
extern void (*pm_fatalhook)(pm_kind kind, const char* format, va_list args);
#endif
// The line pm_error writes, for a hook to write with context of its own:
// "progname: ", then context unless it is null, the message and a line end.
void pm_messageline(const char* context, const char* format, va_list args);

// "usage:  progname usage\n", then exit status 1.
[[noreturn]] void pm_usage(const char* usage);
// "progname: reason - system error text", or without "reason - " when the
// reason is null or empty; the text is taken from errno before anything else.
[[noreturn]] void pm_perror(const char* reason);

// "-" is standard input; any other name is opened "rb" or the run ends.
FILE* pm_openr(const char* name);
// Flushes, reports an earlier stream error as a message, and closes the
// stream unless it is standard input; a failed close ends the run.
void pm_close(FILE* file);

// count * size bytes, uninitialised, never null. A negative count or size,
// or a byte count beyond the int range, ends the run like a failed malloc.
void* pm_allocrow(int count, int size);
void pm_freerow(void* row);

// Reads that a signal breaks off (EINTR) go on where they stopped: a
// program, or a caller of the library, may catch signals without
// SA_RESTART. A program whose own signals are meant to break off a blocked
// read sets pm_interrupted, asked at each such failure whether one of them
// did (nonzero): the failure then stands, as a read error.
extern int (*pm_interrupted)();
// getc and fread as the readers call them: the same results, with a read
// broken off by a signal resumed as above.
int pm_getc(FILE* file);
size_t pm_fread(void* bytes, size_t size, size_t count, FILE* file);

// Low-level readers. Each takes one step through the stream and ends the run
// at end of input or on a read error.
// One character; a comment ("#" through LF or CR) comes back as its line end.
unsigned char pbm_getc(FILE* file);
// One byte, uninterpreted.
unsigned char pbm_getrawbyte(FILE* file);
// An unsigned decimal number after white space and comments; the character
// after the last digit is consumed.
int pbm_getint(FILE* file);
// The two magic bytes, read straight from the stream.
int pbm_readmagicnumber(FILE* file);
// One plain bitmap digit after white space and comments.
bit pbm_getbit(FILE* file);

// Headers. ppm_readppminit reads the magic number and the header of any of
// the six encodings; the *initrest readers expect the magic number consumed.
void ppm_readppminit(FILE* file, int* colsp, int* rowsp, gray* maxvalp, int* formatp);
void ppm_readppminitrest(FILE* file, int* colsp, int* rowsp, gray* maxvalp);
void pgm_readpgminitrest(FILE* file, int* colsp, int* rowsp, gray* maxvalp);
void pbm_readpbminitrest(FILE* file, int* colsp, int* rowsp);

// Row readers, one row of cols columns per call, in stored order. The plain
// readers take every byte singly and are the reference for the fast ones.
// ppm_readppmrow: any of the six codes; graymaps give (g, g, g), bitmaps
// (maxval, maxval, maxval) for white and (0, 0, 0) for black.
void ppm_readppmrow(FILE* file, pixel* pixelrow, int cols, gray maxval, int format);
// pgm_readpgmrow: P2 and P5; P1 and P4 give maxval for white and 0 for black.
void pgm_readpgmrow(FILE* file, gray* grayrow, int cols, gray maxval, int format);
// pbm_readpbmrow: P1 and P4, 0 white and 1 black.
void pbm_readpbmrow(FILE* file, bit* bitrow, int cols, int format);

// Fast row readers: the same rows, the same bytes consumed and the same
// failures as the plain readers above, with raw rows taken as block reads
// and plain rasters parsed in place in the stream's buffer.
void ppm_readppmrowfast(FILE* file, pixel* pixelrow, int cols, gray maxval, int format);
void pgm_readpgmrowfast(FILE* file, gray* grayrow, int cols, gray maxval, int format);
void pbm_readpbmrowfast(FILE* file, bit* bitrow, int cols, int format);

// Raw rasters in memory (P4, P5 and P6), for converters that take raw rows
// in bulk.
// The bytes of one raw row: 3 cols for P6, cols for P5, (cols + 7) / 8 for
// P4; 0 for the plain formats.
size_t pm_rawrowsize(int cols, int format);
// The next rows of a raw raster where they lie in the stream's buffer,
// consumed as the row readers would consume them, when the buffer holds them
// whole; otherwise null, with nothing consumed, and for the plain formats.
const unsigned char* pm_readrawinplace(FILE* file, int cols, int rows, int format);

// Raw bitmap bytes spelled out as samples, most significant bit first, each
// bit as value[bit] (0 white, 1 black).
struct pbm_spelling {
    gray columns[256][8];
};
void pbm_makespelling(const gray value[2], pbm_spelling* spelling);
void pbm_spellrow(const unsigned char* packed, int cols, const pbm_spelling& spelling, gray* row);

// A regular file's raw raster read at offsets from the stream's position,
// by any thread, without moving the stream: a caller that reads so must not
// read the stream again. pm_openrawfile is false, with nothing done, when
// the stream is no regular file.
struct pm_rawfile {
    int fd;
    off_t start;
};
bool pm_openrawfile(FILE* file, pm_rawfile* raw);
// Up to count bytes of the raster from offset on: fewer where the file ends,
// or where reading fails.
size_t pm_readrawfile(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count);

// The instruction sets that this process may use, asked once (pmcpu.cpp):
// those the processor has, up to the level PM420_CPU names. Every choice of
// a faster path, in the library and in the programs, reads this one word.
// 0 where the build has no code for any, and under PM420_CPU=c.
inline constexpr unsigned pm_cpu_avx2 = 1u << 0;
inline constexpr unsigned pm_cpu_bmi2 = 1u << 1;
inline constexpr unsigned pm_cpu_avx512 = 1u << 2;  // F, BW, VL and VBMI, all four
inline constexpr unsigned pm_cpu_sse2 = 1u << 3;    // every x86-64 processor's
unsigned pm_cpuflags();

// The instruction sets the kernels are written for, one row a set, the
// portable code first: PM420_CPU's levels and every kernel family's builds
// (tool/convert/isa.h) are read from here. A row's name is the level
// PM420_CPU=name, the most the process may use, as dav1d's mask or libyuv's
// switches are: the processor's sets of allows (those of the rows before it
// of its architecture, its own, and the scanners' of its generation),
// never more than the processor has. A kernel compiled for the set runs
// where the processor has every set of needs. A build for another
// architecture has only the portable code, which every name then gives.
// (Adding a set: docs/contributing.md, "Adding an instruction set".)
struct pm_isa {
    const char* name;
    unsigned allows;
    unsigned needs;
};
inline constexpr pm_isa pm_isas[] = {
    {"c", 0, 0},
    {"avx2", pm_cpu_sse2 | pm_cpu_avx2 | pm_cpu_bmi2, pm_cpu_avx2},
    {"avx512", pm_cpu_sse2 | pm_cpu_avx2 | pm_cpu_bmi2 | pm_cpu_avx512, pm_cpu_avx2 | pm_cpu_avx512},
};

// The sets of processor (its flags) that PM420_CPU=text allows: a row's
// allows (c none, avx2 SSE2, AVX2 and BMI2, avx512 all); null or empty,
// all. False, and *allowed untouched, where text names no row.
bool pm_cpuallowed(const char* text, unsigned processor, unsigned* allowed);
// Where PM420_CPU names no row, the message that says so, which the
// programs give as a usage error and the library as every call's; the
// process then runs the portable code only. Null otherwise.
const char* pm_cpuproblem();

// Images of seven encodings with samples up to 65535 (libpam.cpp), for
// programs that read streams of them: the six above with a maxval up to
// 65535 (above 255 a raw sample takes two bytes, most significant first;
// a plain sample is a number), and PAM (P7) with the tuple types
// BLACKANDWHITE, GRAYSCALE, RGB and their _ALPHA forms, raw samples of one
// byte up to maxval 255 and two above. The header and the row readers above
// remain the ones for bitmaps and for samples of up to 255.
inline constexpr int pam_format = 'P' * 256 + '7';

struct pam_header {
    int format;  // one of the seven codes
    int cols, rows;
    int depth;                        // samples per pixel as stored: 1 or 3, for PAM 1 to 4
    int maxval;                       // 1 for bitmaps; 0 is passed on as read
    int channels;                     // the samples of a pixel that make its colour: 1 (gray) or 3 (RGB); any after them are alpha
    const char* tupletype = nullptr;  // PAM's tuple type, one of the six names; null for the others
};

// The magic number and the header of any of the seven encodings; a PAM
// raster starts after the LF that ends the line ENDHDR. A maxval above
// 65535, a PAM header that lacks a field, has an unknown keyword, a tuple
// type other than those above or a depth that does not fit it, or anything
// but blanks and CR after ENDHDR on its line, and any other magic number
// end the run.
void pam_readinit(FILE* file, pam_header* header);

// After an image: skips white space and tells whether anything follows
// (1) or the input ends there (0).
int pam_nextimage(FILE* file);

// One row of cols pixels, depth samples each, as stored: P2, P3, P5, P6 and
// P7 of any maxval. A plain sample of a maxval up to 255 is its number's low
// 8 bits, as the row readers above take it; above, a number over 65535
// reads as 65535.
void pam_readrow(FILE* file, unsigned short* samples, const pam_header& header);
