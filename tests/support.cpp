/*
 * Runs code or a program in a forked child and gathers what it writes, and makes small images
 * together with the planes expected from them. Both child runners turn descriptors 1 and 2 into
 * pipes, close the parent's write ends and hand the read ends to one collector, which reads them
 * to their end and then reaps the child. On the image side one vector of samples feeds both the
 * writer, which encodes it as a portable map, and the model, which computes planes from the
 * samples without going through the encoded bytes. The low byte of the format code tells both how
 * many samples a pixel has.
 */
#include "support.h"

#include "pm.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

static std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Reads both pipes to their end without letting either fill up.
static Outcome collect(pid_t pid, int outfd, int errfd)
{
    Outcome outcome;
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int fds[2] = {outfd, errfd};
    int open = 2;
    // Waiting on both pipes at once matters: a child blocked on a full error pipe would never
    // finish its output, and a reader of one pipe at a time would wait for ever.
    while (open > 0) {
        fd_set set;
        FD_ZERO(&set);
        for (int fd : fds)
            if (fd >= 0)
                FD_SET(fd, &set);
        if (select(std::max(fds[0], fds[1]) + 1, &set, nullptr, nullptr, nullptr) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !FD_ISSET(fds[i], &set))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // End of file and a read error both end this stream. The -1 keeps it out of the
                // next descriptor set, and select's upper bound then follows the other pipe.
                close(fds[i]);
                fds[i] = -1;
                --open;
            }
        }
    }
    int status = 0;
    struct rusage usage;
    // Reaping comes after the reading, since a child still blocked on a full pipe could not exit.
    // wait4 reports the usage of this child rather than of all children so far.
    wait4(pid, &status, 0, &usage);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.maxrsskb = usage.ru_maxrss;
    return outcome;
}

Outcome runforked(const std::function<void()>& body)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        std::abort();
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Descriptors 1 and 2 now hold the pipes open, so the original numbers can go. A leftover
        // write end would delay end of file in the parent.
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        body();
        // exit, unlike _exit, flushes stdio, so text that body printed but left buffered still
        // reaches the pipe.
        std::exit(0);
    }
    // The parent must drop its own write ends before collecting, or the reads would never meet end
    // of file.
    close(out[1]), close(err[1]);
    return collect(pid, out[0], err[0]);
}

Outcome runprogram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const std::string& stdinpath, const std::string& argv0)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        std::abort();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdinpath == "-closed") {
            close(0);
        } else {
            // Opened before chdir, so a relative path is taken from the caller's folder, not from
            // dir. An empty path gives /dev/null, where the first read is already at the end.
            const int in = stdinpath.empty() ? open("/dev/null", O_RDONLY) : open(stdinpath.c_str(), O_RDONLY);
            if (in < 0)
                _exit(127);
            dup2(in, 0);
            close(in);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        // From here a relative program path is looked up in dir; execv does not search PATH. A
        // failure in this child shows as status 127, the same as a program that itself exits with
        // 127.
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // The pointers borrow from program, argv0 and args, which outlive the execv call. The list
        // must end in a null pointer.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(argv0.empty() ? program.c_str() : argv0.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]), close(err[1]);
    return collect(pid, out[0], err[0]);
}

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so they must stay last and the string must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "pm420-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    path = pattern;
}

TempDir::~TempDir()
{
    // Errors go into this code because a destructor must not throw. The walk changes a folder
    // before stepping into it, and passes over symbolic links so that permissions outside the tree
    // stay as they are.
    std::error_code ignored;
    // Tests may take away the write bit of a folder; give it back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

void startastool()
{
    // Static arrays stay valid after the return, in case the library keeps a pointer to the name.
    static char name[] = "tool";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    ppm_init(&argc, argv);
}

FILE* streamof(const std::string& bytes)
{
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Besides moving to the start, this is the repositioning that stdio requires between writing
    // and reading one stream. The caller closes the file, which also deletes it.
    std::rewind(file);
    return file;
}

std::string same(size_t count, int value)
{
    return std::string(count, char(value));
}

std::string readfile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writefile(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes can be read back on
    // return. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

static int kindof(int format)
{
    return (format & 0xff) - '0';  // 1 to 6
}

static int channels(int format)
{
    const int kind = kindof(format);
    return kind == 3 || kind == 6 ? 3 : 1;
}

static bool isbitmap(int format)
{
    return kindof(format) == 1 || kindof(format) == 4;
}

static std::string separator(const WriteStyle& style)
{
    // The plain style draws nothing, so rng may be null unless noisy is set.
    if (!style.noisy)
        return " ";
    std::mt19937& rng = *style.rng;
    // Every piece holds white space, so two numbers cannot run together, and each comment ends in
    // a line end, so it cannot swallow the number after it.
    static const char* const pieces[] = {" ", "  ", "\t", "\n", "\r\n", "\r", "# a comment\n", "#\r", " #x#y\n\t"};
    std::string text = pieces[rng() % 9];
    if (rng() % 4 == 0)
        text += pieces[rng() % 9];
    return text;
}

std::string writepnm(const Image& image, const WriteStyle& style)
{
    const int kind = kindof(image.format);
    std::string text = "P" + std::to_string(kind);
    text += style.noisy ? separator(style) : "\n";
    text += std::to_string(image.width) + separator(style) + std::to_string(image.height);
    if (!isbitmap(image.format))
        text += separator(style) + std::to_string(image.maxval);
    // Exactly one character ends the last header number of a raw image.
    text += kind >= 4 ? "\n" : separator(style);

    const int perrow = image.width * channels(image.format);
    for (int row = 0; row < image.height; ++row) {
        const int* samples = image.samples.data() + static_cast<size_t>(row) * static_cast<size_t>(perrow);
        if (kind == 4) {
            // The leftmost pixel takes the highest bit, and each row starts a new byte with zero
            // bits filling the last one: ten black pixels give 0xff, 0xc0.
            for (int col = 0; col < image.width; col += 8) {
                int byte = 0;
                for (int k = 0; k < 8 && col + k < image.width; ++k)
                    byte |= samples[col + k] << (7 - k);
                text += static_cast<char>(byte);
            }
        } else if (kind >= 5) {
            // One byte per sample, so a raw image needs samples of at most 255.
            for (int i = 0; i < perrow; ++i)
                text += static_cast<char>(samples[i]);
        } else {
            for (int i = 0; i < perrow; ++i) {
                text += std::to_string(samples[i]);
                // Plain bitmap digits need no separator.
                if (!(kind == 1 && style.noisy && (*style.rng)() % 3 == 0))
                    text += separator(style);
            }
            if (!style.noisy)
                text += "\n";
        }
    }
    return text;
}

Image randomimage(std::mt19937& rng, int format, int width, int height)
{
    Image image{format, width, height, isbitmap(format) ? 1 : static_cast<int>(1 + rng() % 255), {}};
    // The draw comes before the bitmap test, so bitmaps use up a random number here too; swapping
    // the operands would change the images a seed gives.
    if (rng() % 3 == 0 && !isbitmap(format))
        image.maxval = 255;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels(format));
    image.samples.resize(count);
    for (int& s : image.samples)
        s = static_cast<int>(rng() % static_cast<unsigned>(image.maxval + 1));
    return image;
}

Planes modelplanes(const Image& image)
{
    // An odd last column or row is dropped, as each difference needs a full 2 x 2 block: 5 x 3 is
    // treated as 4 x 2.
    const int w2 = image.width & ~1, h2 = image.height & ~1;
    const int ch = channels(image.format);
    auto rgb = [&](int row, int col, int c) {
        const int s = image.samples[(static_cast<size_t>(row) * static_cast<size_t>(image.width) + static_cast<size_t>(col)) * static_cast<size_t>(ch) + static_cast<size_t>(ch == 3 ? c : 0)];
        // A bitmap's 1 is black; its white is the top of its range.
        const double level = isbitmap(image.format) ? (s ? 0 : 1) : s;
        // Rescales to 0..255, rounding to nearest by adding half of maxval first: sample 50 of
        // maxval 100 gives 127.5 + 0.5 = 128. The cap only matters for samples above maxval.
        const double scaled = std::floor(level * 255.0 / image.maxval + std::floor(image.maxval / 2.0) / image.maxval);
        return std::min(scaled, 255.0);
    };
    Planes planes;
    for (int row = 0; row < h2; ++row)
        for (int col = 0; col < w2; ++col) {
            // The weights add up to 65535, not 65536, so white stays just short of the full 219
            // steps: 16 + 218 = 234.
            const double exact = 19595.0 * rgb(row, col, 0) + 38469.0 * rgb(row, col, 1) + 7471.0 * rgb(row, col, 2);
            planes.y += static_cast<char>(16 + std::floor(219.0 * exact / 16711680.0));
        }
    for (int row = 0; row < h2; row += 2)
        for (int col = 0; col < w2; col += 2) {
            double su = 0, sv = 0;
            for (int k = 0; k < 4; ++k) {
                const int r = row + k / 2, c = col + k % 2;
                // Each set of weights adds up to zero, so a gray block sums to 0 and gives exactly
                // 128.
                su += -11056.0 * rgb(r, c, 0) - 21712.0 * rgb(r, c, 1) + 32768.0 * rgb(r, c, 2);
                sv += 32768.0 * rgb(r, c, 0) - 27440.0 * rgb(r, c, 1) - 5328.0 * rgb(r, c, 2);
            }
            auto difference = [](double sum) {
                // The order and kind of rounding are part of the result, since flooring and
                // truncation part below zero. Four pure red pixels: the blue mean is -2819280, x
                // 224 / 255 is -2476544, / 65536 floors to -38, giving 90.
                return 128 + std::floor(std::trunc(224.0 * std::floor(sum / 4) / 255.0) / 65536.0);
            };
            planes.u += static_cast<char>(difference(su));
            planes.v += static_cast<char>(difference(sv));
        }
    return planes;
}
