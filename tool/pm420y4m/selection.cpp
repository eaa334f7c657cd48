/*
 * Turns frame sets, chunks and skip-and-count pairs into one list of inclusive, stepped ranges,
 * then answers from that list whether an image is chosen and where the chosen ones end. Parsed
 * numbers stop one below LLONG_MAX, so a last image plus one still fits. A parsed set reaches the
 * caller only once its items have proved well formed and disjoint. An empty list means every
 * image, so a choice of none must still be stated as a range.
 */
#include "selection.h"

#include <climits>
#include <cstring>

// A number of digits only, below LLONG_MAX; false otherwise.
static bool number(const std::string& text, long long* value)
{
    long long n = 0;
    for (const char c : text) {
        // The limit is tested before multiplying, so n * 10 plus the digit stays at or below
        // LLONG_MAX - 1 and cannot overflow.
        if (c < '0' || c > '9' || n > (LLONG_MAX - 1 - (c - '0')) / 10)
            return false;
        n = n * 10 + (c - '0');
    }
    *value = n;
    // Empty text stores 0 yet fails; a bad character leaves value untouched.
    return !text.empty();
}

static std::string rangetext(const selection::range& r, const std::string& as)
{
    return as.empty() ? std::to_string(r.first) + "-" + std::to_string(r.last) : as;
}

static long long gcd(long long a, long long b)
{
    while (b != 0) {
        const long long t = a % b;
        a = b, b = t;
    }
    return a;
}

// Whether two ranges hold an image in common: x = a.first (mod a.step) and
// x = b.first (mod b.step) have a common solution, and its least one at or
// above both firsts lies at or below both lasts.
static bool overlap(const selection::range& a, const selection::range& b)
{
    const long long low = a.first > b.first ? a.first : b.first, high = a.last < b.last ? a.last : b.last;
    if (low > high)
        return false;
    // Parsed steps are at least 1, so g is too. The two progressions can meet only if their firsts
    // differ by a multiple of g.
    const long long g = gcd(a.step, b.step);
    if ((b.first - a.first) % g != 0)
        return false;
    // x = a.first + a.step * t, with a.step * t = b.first - a.first (mod b.step).
    const long long m = b.step / g;
    // For 0-20:4 and 2-20:6, g is 2 and m is 3; the inverse of 2 modulo 3 comes out as -1, so t is
    // 2 and x0 is 8, which both hold.
    long long t = 0;
    if (m > 1) {
        // The inverse of a.step / g modulo m, by the extended algorithm.
        long long r0 = (a.step / g) % m, r1 = m, s0 = 1, s1 = 0;
        while (r1 != 0) {
            const long long q = r0 / r1;
            long long r = r0 - q * r1, s = s0 - q * s1;
            r0 = r1, r1 = r, s0 = s1, s1 = s;
        }
        const __int128 d = ((b.first - a.first) / g) % m;
        // s0 can be negative, so m is added before the last remainder to bring t into 0 to m - 1.
        t = static_cast<long long>((((d * s0) % m) + m) % m);
    }
    const __int128 lcm = static_cast<__int128>(a.step) * m, x0 = a.first + static_cast<__int128>(a.step) * t;
    // The least solution at or above low.
    __int128 x = x0;
    // Solutions recur every lcm, so x moves by whole multiples of it and stays a solution.
    if (x < low)
        x += (low - x + lcm - 1) / lcm * lcm;
    else
        x -= (x - low) / lcm * lcm;
    return x <= high;
}

std::string parseframeset(const char* text, selection* set)
{
    selection made;
    std::vector<std::string> items;
    const std::string all = text;
    if (all.empty())
        return "the set is empty: give N, A-B or A-B:STEP, comma-separated";
    for (size_t at = 0;;) {
        const size_t comma = all.find(',', at);
        items.push_back(all.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    for (const std::string& item : items) {
        if (item.empty())
            return "an empty item: give N, A-B or A-B:STEP between the commas";
        const size_t dash = item.find('-'), colon = item.find(':');
        selection::range r{0, 0, 1};
        bool good;
        if (dash == std::string::npos)
            good = colon == std::string::npos && number(item, &r.first), r.last = r.first;
        else
            good = (colon == std::string::npos || colon > dash) && number(item.substr(0, dash), &r.first) &&
                   number(item.substr(dash + 1, colon == std::string::npos ? std::string::npos : colon - dash - 1),
                          &r.last) &&
                   (colon == std::string::npos || number(item.substr(colon + 1), &r.step));
        if (!good)
            return "'" + item + "' is not N, A-B or A-B:STEP of whole numbers of 0 or more";
        if (r.step == 0)
            return "'" + item + "' has a step of 0: give a step of 1 or more";
        if (r.last < r.first)
            return "'" + item + "' is reversed: give A-B with A at most B";
        // Trims last to an image the step reaches: 0-10:4 holds 0, 4 and 8, so last becomes 8 and
        // selectionend gives 9, not 11.
        r.last -= (r.last - r.first) % r.step;
        // Each earlier item added exactly one range, so items[i] is the text of ranges[i].
        for (size_t i = 0; i < made.ranges.size(); ++i)
            if (overlap(made.ranges[i], r))
                return "'" + item + "' overlaps '" + rangetext(made.ranges[i], items[i]) +
                       "': an image is written once";
        made.ranges.push_back(r);
    }
    *set = made;
    return "";
}

std::string parsechunk(const char* text, long long* k, long long* n)
{
    const char* slash = std::strchr(text, '/');
    if (!slash || !number(std::string(text, slash), k) || !number(slash + 1, n))
        return "give K/N, the K-th of N chunks, K from 0";
    // chunkof divides by n, so 0 must be refused here.
    if (*n == 0)
        return "give N of 1 or more";
    if (*k >= *n)
        return "K counts from 0, so it must be below N";
    return "";
}

selection chunkof(long long k, long long n, long long total)
{
    // 10 images in 3 chunks give each = 3 and more = 1: the chunks are 0-3, 4-6 and 7-9.
    const long long each = total / n, more = total % n;
    const long long first = k * each + (k < more ? k : more), count = each + (k < more ? 1 : 0);
    // An empty chunk (more chunks than images) holds the image past the end.
    return {{{first, count > 0 ? first + count - 1 : first, 1}}};
}

selection rangeof(long long skip, long long frames)
{
    if (skip == 0 && frames < 0)
        return {};
    // No count, or one whose sum would overflow, runs to LLONG_MAX - 1. A count of 0 puts last
    // below first, which matches no image.
    return {{{skip, frames < 0 || frames > LLONG_MAX - skip ? LLONG_MAX - 1 : skip + frames - 1, 1}}};
}

bool selected(const selection& set, long long image)
{
    if (set.ranges.empty())
        return true;
    for (const selection::range& r : set.ranges)
        if (image >= r.first && image <= r.last && (image - r.first) % r.step == 0)
            return true;
    return false;
}

long long selectionend(const selection& set)
{
    long long end = -1;
    // Ranges may come in any order, so the greatest last decides.
    for (const selection::range& r : set.ranges)
        end = r.last >= LLONG_MAX - 1 ? LLONG_MAX : (r.last + 1 > end ? r.last + 1 : end);
    return set.ranges.empty() ? -1 : end;
}
