// The header and row readers of every encoding, each case run through the
// plain readers and through the fast ones with the same expected result.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "images.h"
#include "interrupts.h"
#include "pm.h"
#include "readers.h"

using namespace std::string_literals;

namespace {

// How a case reads its stream, through the plain or the fast readers.
using Read = std::function<void(FILE* file, bool fast)>;

// The default way to read a case. At the pixmap level all six formats are taken, and a pixel whose
// three samples are equal shows as one number.
void wholeimage(FILE* file, bool fast)
{
    printimage(file, Level::pixmap, fast);
}

struct Case {
    const char* name;
    std::string input;
    std::string out;  // what read prints; "@$" stands for the offset at the end of the input
    std::string err;  // "" for success; else the message after "tool: "
    Read read = wholeimage;
};

// Each run has a child of its own, because a refused input ends the process with status 1 and a
// message. Both sets of readers are held to the same text, so a difference between them fails one
// run.
void check(const Case& c)
{
    std::string want = c.out;
    // Puts the input's length after the '@': for the 21 bytes of "P2 0001 01 00255 007 " the text
    // ends in @21. Cases that stop before the end of the input write the number out instead.
    if (const size_t at = want.find("@$"); at != std::string::npos)
        want = want.substr(0, at) + "@" + std::to_string(c.input.size()) + want.substr(at + 2);
    for (bool fast : {false, true}) {
        const Outcome got = readinchild(c.input, [&](FILE* file) { c.read(file, fast); });
        SCOPED_TRACE(testing::Message() << c.name << (fast ? " (fast)" : " (plain)"));
        EXPECT_EQ(got.out, want);
        EXPECT_EQ(got.err, c.err.empty() ? "" : "tool: " + c.err + "\n");
        EXPECT_EQ(got.status, c.err.empty() ? 0 : 1);
    }
}

const std::string eof = "EOF / read error";
const std::string junkint = "junk in file where an integer should be";
const std::string junkbits = "junk in file where bits should be";
const std::string badmagic = "bad magic number - not a ppm, pgm, or pbm file";

TEST(MagicNumber, Cases)
{
    // The first two bytes must be the magic number itself, with no white space or comment skipped.
    // Too few bytes count as a failed read, two wrong ones as a bad magic number.
    const Case cases[] = {
        {"empty input", "", "", "EOF / read error reading magic number"},
        {"one byte", "P", "", "EOF / read error reading magic number"},
        {"white space first", " P3 1 1 255 0 0 0 ", "", badmagic},
        {"comment first", "#c\nP3 1 1 255 0 0 0 ", "", badmagic},
        {"lower case", "p3 1 1 255 0 0 0 ", "", badmagic},
        {"P0", "P0", "", badmagic},
        {"P7", "P7 1 1 255\n", "", badmagic},
        {"0xff bytes", "\xff\xff", "", badmagic},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(Header, NumbersSeparatorsAndComments)
{
    // The character that ends a number is used up, whatever it is: 1x2 passes, while 1,,2 fails at
    // the second comma. 2147483647 is the largest int, and one more is refused. The byte 0xb2 is
    // the digit 2 with its top bit set, so a reader that ignored that bit would see 255; its
    // literal is split because the 55 would otherwise join the escape.
    const Case cases[] = {
        {"no separator after the magic", "P32 2 255\n1 2 3 4 5 6 7 8 9 10 11 12\n",
         "2x2 255 P3\n1,2,3 4,5,6\n7,8,9 10,11,12\n@$\n", ""},
        {"comments between numbers", "P2\n# c1\n1 # c2\n2\n#c3\n255\n3 4 ", "1x2 255 P2\n3\n4\n@$\n", ""},
        {"comment ends a number", "P2 1#c\n2 255 3 4 ", "1x2 255 P2\n3\n4\n@$\n", ""},
        {"comment ended by CR", "P2\n#c\r1 1 255 9 ", "1x1 255 P2\n9\n@$\n", ""},
        {"any one character separates", "P2 1x2x255x7,8,", "1x2 255 P2\n7\n8\n@$\n", ""},
        {"leading zeros", "P2 0001 01 00255 007 ", "1x1 255 P2\n7\n@$\n", ""},
        {"largest number", "P2 2147483647 0 255 ", "2147483647x0 255 P2\n@$\n", ""},
        {"number too large", "P2 2147483648 1 255 ", "", pm_bignummsg},
        {"number far too large", "P2 1 1 255 99999999999999999999 ", "1x1 255 P2\n", pm_bignummsg},
        {"two separators", "P2 1,,2 255 ", "", junkint},
        {"minus sign", "P2 -1 1 255 ", "", junkint},
        {"plus sign", "P2 1 +1 255 ", "", junkint},
        {"form feed", "P2 1 \f1 255 0 ", "", junkint},
        {"vertical tab", "P2 1 1 \v255 0 ", "", junkint},
        {"byte above 127", "P2 1 1 \xb2"
                           "55 ",
         "", junkint},
        {"comment runs to the end", "P2 1 1 #abc", "", eof},
        {"header ends early", "P6 1 1", "", eof},
        {"width and height 0", "P6 0 0 255\n", "0x0 255 P6\n@$\n", ""},
        {"width 0 reads nothing", "P6 0 3 255\nxyz", "0x3 255 P6\n\n\n\n@11\n", ""},
        {"height 0 reads nothing", "P6 2 0 255\nxyz", "2x0 255 P6\n@11\n", ""},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(Header, Maxval)
{
    const std::string pixmaptoolarge =
        "maxval is too large - try reconfiguring with PGM_BIGGRAYS\n    or without PPM_PACKCOLORS";
    // 255 is the highest maxval taken; 256 is refused before the header line is printed. Maxval 0
    // passes and leaves the samples as they are. A bitmap has no maxval in its header and reports
    // 1.
    const Case cases[] = {
        {"pixmap 255", "P3 1 1 255 1 2 3 ", "1x1 255 P3\n1,2,3\n@$\n", ""},
        {"pixmap 256", "P3 1 1 256 1 2 3 ", "", pixmaptoolarge},
        {"pixmap 0", "P6 1 1 0\nabc", "1x1 0 P6\n97,98,99\n@$\n", ""},
        {"graymap 255", "P5 1 1 255\nz", "1x1 255 P5\n122\n@$\n", ""},
        {"graymap 256", "P5 1 1 256\nz", "", "maxval is too large - try reconfiguring with PGM_BIGGRAYS"},
        {"graymap 0", "P2 1 1 0 5 ", "1x1 0 P2\n5\n@$\n", ""},
        {"bitmap reports 1", "P4 1 1\n\x80", "1x1 1 P4\n0\n@$\n", ""},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(PixmapRaster, PlainAndRaw)
{
    // Samples are neither scaled nor capped at maxval; the low eight bits are kept, so 300 gives
    // 44 and 88888, which is 347 * 256 + 56, gives 56. A plain number needs a character after it,
    // so a last 3 at the end of the input is a failed read. In a raw file one character ends
    // maxval, so after CR LF the first sample is 10. A row is printed only when it was read whole.
    const Case cases[] = {
        {"plain samples reduced to eight bits", "P3 2 1 100 200 256 300 0 1 2 ", "2x1 100 P3\n200,0,44 0,1,2\n@$\n", ""},
        {"comments in a plain raster", "P3 1 2 255\n1#a\n2 3 #b\n# c\n4 5\r6\n", "1x2 255 P3\n1,2,3\n4,5,6\n@$\n", ""},
        // Long enough that the fast reader parses it in place, where numbers of
        // more than three digits are left to the careful reader.
        {"plain numbers of four and five digits", "P3 8 1 255\n7 1000 22 65535 333 4 88888 5 55 1024 0 256 300 9999 12 10000 1 2 3 45678 200 7777 99 65280\n",
         "8x1 255 P3\n7,232,22 255,77,4 56,5,55 0 44,15,12 16,1,2 3,110,200 97,99,0\n@$\n", ""},
        {"plain last number at end of input", "P3 1 1 255 1 2 3", "1x1 255 P3\n", eof},
        {"plain raster ends early", "P3 1 2 255 1 2 3 4 ", "1x2 255 P3\n1,2,3\n", eof},
        {"raw bytes with meanings elsewhere", "P6 2 1 255\n#\n\r\xff\x00#"s, "2x1 255 P6\n35,10,13 255,0,35\n@$\n", ""},
        {"raw after CR LF", "P6 1 1 255\r\n\x01\x02", "1x1 255 P6\n10,1,2\n@$\n", ""},
        {"raw after a space and a comment", "P6 1 1 255 #ab", "1x1 255 P6\n35,97,98\n@$\n", ""},
        {"raw after a comment that ends maxval", "P6 1 1 255#c\nabc", "1x1 255 P6\n97,98,99\n@$\n", ""},
        {"raw ends early", "P6 2 2 255\nabcdefghi", "2x2 255 P6\n97,98,99 100,101,102\n", eof},
        {"data after the last row is never read", "P6 1 1 255\nabcdef", "1x1 255 P6\n97,98,99\n@14\n", ""},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(GraymapRaster, PlainAndRaw)
{
    const Case cases[] = {
        {"plain above maxval", "P2 3 1 100 200 256 300 ", "3x1 100 P2\n200 0 44\n@$\n", ""},
        {"plain numbers of four and five digits", "P2 24 1 255\n1 22 333 4444 55555 6 1000 65535 9 99999 256 12 4095 60000 7 10000 255 1234 0 12345 3 9999 88 54321\n",
         "24x1 255 P2\n1 22 77 92 3 6 232 255 9 159 0 12 255 96 7 16 255 210 0 57 3 15 88 49\n@$\n", ""},
        {"raw above maxval", "P5 1 1 100\n\xc8", "1x1 100 P5\n200\n@$\n", ""},
        {"raw after CR LF", "P5 2 1 255\r\n\x07", "2x1 255 P5\n10 7\n@$\n", ""},
        {"raw bytes with meanings elsewhere", "P5 4 1 255\n#\n\r\xff", "4x1 255 P5\n35 10 13 255\n@$\n", ""},
        {"plain last sample at end of input", "P2 2 1 255 1 2", "2x1 255 P2\n", eof},
        {"raw ends early", "P5 2 2 255\nabc", "2x2 255 P5\n97 98\n", eof},
    };
    for (const Case& c : cases)
        check(c);
}

// Unlike numbers, plain bits need nothing between or after them, and a comma is junk. Raw rows are
// padded to whole bytes: at width 10 the bytes a5 c0 hold 1010010111, and the next row starts at
// the third byte. After CR LF the line feed, 00001010, is read as pixels and prints 1 1 1 1 0 1 0
// 1.
TEST(BitmapRaster, PlainAndRaw)
{
    // White prints as 1 (the bitmap maxval) and black as 0.
    const Case cases[] = {
        {"digits without separators", "P1 4 1\n0101", "4x1 1 P1\n1 0 1 0\n@$\n", ""},
        {"digits with separators", "P1 4 1\n0 1\t0\r\n1", "4x1 1 P1\n1 0 1 0\n@$\n", ""},
        {"comment right after a digit", "P1 2 1\n1#c\n0", "2x1 1 P1\n0 1\n@$\n", ""},
        {"rows need not follow lines", "P1 3 2 1 0 1 0 1 0", "3x2 1 P1\n0 1 0\n1 0 1\n@$\n", ""},
        {"the digit 2", "P1 2 1 02", "2x1 1 P1\n", junkbits},
        {"a comma", "P1 2 1 0,1", "2x1 1 P1\n", junkbits},
        {"a form feed", "P1 2 1 0\f1", "2x1 1 P1\n", junkbits},
        {"a vertical tab", "P1 2 1 \v01", "2x1 1 P1\n", junkbits},
        {"a missing bit", "P1 2 1 1", "2x1 1 P1\n", eof},
        {"raw width 10", "P4 10 2\n\xa5\xc0\x00\x7f"s, "10x2 1 P4\n0 1 0 1 1 0 1 0 0 0\n1 1 1 1 1 1 1 1 1 0\n@$\n", ""},
        {"raw width 1", "P4 1 2\n\x80\x7f", "1x2 1 P4\n0\n1\n@$\n", ""},
        {"raw width 8", "P4 8 2\n\x01\xfe", "8x2 1 P4\n1 1 1 1 1 1 1 0\n0 0 0 0 0 0 0 1\n@$\n", ""},
        {"raw after CR LF", "P4 8 1\r\n", "8x1 1 P4\n1 1 1 1 0 1 0 1\n@$\n", ""},
        {"raw ends early", "P4 9 2\n\xff\xff\xff", "9x2 1 P4\n0 0 0 0 0 0 0 0 0\n", eof},
    };
    for (const Case& c : cases)
        check(c);
}

// One row of cols columns through the row reader of each level on its own.
Read pixmaprow(int cols, gray maxval, int format)
{
    // Captured by value, because check runs the lambda after pixmaprow has returned. The input
    // holds raster bytes without a header, so format and maxval come from the case.
    return [=](FILE* file, bool fast) {
        std::vector<pixel> row(static_cast<size_t>(cols));
        (fast ? ppm_readppmrowfast : ppm_readppmrow)(file, row.data(), cols, maxval, format);
        printrow(row.data(), cols);
    };
}

Read graymaprow(int cols, gray maxval, int format)
{
    return [=](FILE* file, bool fast) {
        std::vector<gray> row(static_cast<size_t>(cols));
        (fast ? pgm_readpgmrowfast : pgm_readpgmrow)(file, row.data(), cols, maxval, format);
        printrow(row.data(), cols);
    };
}

Read bitmaprow(int cols, int format)
{
    return [=](FILE* file, bool fast) {
        std::vector<bit> row(static_cast<size_t>(cols));
        (fast ? pbm_readpbmrowfast : pbm_readpbmrow)(file, row.data(), cols, format);
        printrow(row.data(), cols);
    };
}

TEST(LevelReaders, GraymapReaderTakesBitmapsWithItsMaxval)
{
    // White comes out as the maxval the caller passes and black as 0: 0xa0 starts with the bits
    // 101, so maxval 255 gives 0 255 0.
    const Case cases[] = {
        {"raw bitmap", "\xa0", "0 255 0\n@1\n", "", graymaprow(3, 255, rpbm_format)},
        {"plain bitmap", "101", "0 1 0\n@3\n", "", graymaprow(3, 1, pbm_format)},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(LevelReaders, CodesNotHandledCannotHappen)
{
    // Each reader refuses formats above its level before anything is printed. The pixmap reader
    // takes all six, so it needs the code P7 to fail.
    const std::string input = "0 0 0 ";
    const Case cases[] = {
        {"bitmap reader, P2", input, "", pm_canthappenmsg, bitmaprow(1, pgm_format)},
        {"bitmap reader, P3", input, "", pm_canthappenmsg, bitmaprow(1, ppm_format)},
        {"bitmap reader, P5", input, "", pm_canthappenmsg, bitmaprow(1, rpgm_format)},
        {"bitmap reader, P6", input, "", pm_canthappenmsg, bitmaprow(1, rppm_format)},
        {"graymap reader, P3", input, "", pm_canthappenmsg, graymaprow(1, 255, ppm_format)},
        {"graymap reader, P6", input, "", pm_canthappenmsg, graymaprow(1, 255, rppm_format)},
        {"pixmap reader, P7", input, "", pm_canthappenmsg, pixmaprow(1, 255, 'P' * 256 + '7')},
    };
    for (const Case& c : cases)
        check(c);
}

// Every image of a stream read with the readers of samples up to 65535,
// printed a row at a time.
void printwide(FILE* file)
{
    do {
        pam_header image;
        pam_readinit(file, &image);
        std::printf("%dx%d %d P%c\n", image.cols, image.rows, image.maxval, image.format & 0xff);
        // Four samples a column cover the deepest image here, RGB_ALPHA with depth 4; a deeper one
        // would need more room.
        std::vector<unsigned short> samples(static_cast<size_t>(image.cols) * 4);
        for (int r = 0; r < image.rows; ++r) {
            pam_readrow(file, samples.data(), image);
            for (size_t i = 0; i < static_cast<size_t>(image.cols * image.depth); ++i)
                std::printf(i ? " %d" : "%d", samples[i]);
            std::printf("\n");
        }
    } while (pam_nextimage(file));
}

// What read prints of a pipe fed bytes a few at a time, a signal caught
// without SA_RESTART breaking off the reader's wait before each piece, and
// "interrupted".
Outcome readinterrupted(const std::string& bytes, const std::function<void(FILE*)>& read)
{
    return runforked([&] {
        startastool();
        // The handler must be in place before the feeder starts, as an uncaught SIGALRM ends the
        // process.
        catchalarms();
        int ends[2];
        if (pipe(ends) != 0)
            std::abort();
        // thisthread is called here, in the reading thread, so the feeder signals the reader and
        // not itself. feedinterrupted closes ends[1] when done, which the reader sees as the end
        // of the input.
        std::thread feeder(feedinterrupted, ends[1], bytes, size_t{5}, thisthread());
        FILE* file = fdopen(ends[0], "rb");
        read(file);
        // read may return with bytes still to come. The feeder then finds this thread asleep in
        // join and can go on, and the read end stays open until after it, so the last writes do
        // not raise SIGPIPE.
        feeder.join();
        std::printf(interruptions() > 0 ? "interrupted\n" : "never interrupted\n");
        std::fclose(file);
    });
}

// read prints the same of bytes interrupted as of the file.
void expectsameread(const std::string& bytes, const std::function<void(FILE*)>& read)
{
    // The file's run is the reference, so it must succeed first. Its output ends in a line with
    // the offset, which the pipe's run lacks: the text is cut at the last '@' and "interrupted"
    // put in its place.
    const Outcome want = readinchild(bytes, read), got = readinterrupted(bytes, read);
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, want.out.substr(0, want.out.rfind('@')) + "interrupted\n");
}

// A read that a signal breaks off goes on where it stopped, in every reader
// and at every place in the stream: headers, numbers, comments, raw rows,
// the white space between images. What was read is what the file gives.
TEST(Interrupted, ReadsGoOnWhereTheyStopped)
{
    std::mt19937 rng(24);
    std::vector<std::string> images;
    // Six formats, plain and noisy, make twelve images. Width 11 is no multiple of 8, so raw
    // bitmap rows end within a byte.
    for (const int format : {pbm_format, pgm_format, ppm_format, rpbm_format, rpgm_format, rppm_format})
        for (const bool noisy : {false, true})
            images.push_back(writepnm(randomimage(rng, format, 11, 3), {noisy, &rng}));
    // Raw samples of two bytes, high byte first (03 e8 is 1000), plain numbers above 255 and a P7
    // image of four samples a pixel.
    const std::string wide[] = {
        "P5 3 1 65535\n\x01\x02\x03\x04\xff\xff",
        "P6 1 2 1000\n\x00\x01\x00\x02\x00\x03\x03\xe8\x00\x00\x01\x00"s,
        "P3 2 1 300 1 2 3 300 299 65536\n",
        "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nabcdefgh",
    };
    std::string stream;
    for (const std::string& image : wide)
        stream += image + "\n\t ";
    for (const std::string& image : images)
        for (const Level level : {Level::pixmap, Level::graymap, Level::bitmap}) {
            const int kind = image[1] - '0';
            // kind % 3 is 1 for bitmaps, 2 for graymaps and 0 for pixmaps. A level reads its own
            // kind and the simpler ones; the rest are skipped, as its readers would refuse them.
            if ((level == Level::bitmap && kind % 3 != 1) || (level == Level::graymap && kind % 3 == 0))
                continue;
            for (const bool fast : {false, true}) {
                SCOPED_TRACE(testing::Message() << image.substr(0, 2) << " level " << int(level) << (fast ? " fast" : ""));
                const auto read = [&](FILE* file) { printimage(file, level, fast); };
                expectsameread(image, read);
            }
        }
    expectsameread(stream, printwide);
}

}  // namespace
