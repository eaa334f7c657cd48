// An output row for a kernel with guard samples on either side, which no
// kernel may write: a write one sample past either end, or a stride's worth
// past, shows in the guards.
#ifndef PM420_TESTS_GUARDED_H
#define PM420_TESTS_GUARDED_H

#include <cstddef>
#include <vector>

template <typename T>
struct Guarded {
    static constexpr size_t guard = 64;
    // A pattern that no sample of a row is likely to repeat across the guard.
    static T pattern(size_t i) { return T(0xa5c3u ^ (i * 0x9e37u)); }

    explicit Guarded(size_t samples, T fill = T(0xad))
        : all(samples + 2 * guard, fill), samples(samples)
    {
        for (size_t i = 0; i < guard; ++i)
            all[i] = pattern(i), all[guard + samples + i] = pattern(guard + i);
    }
    T* data() { return all.data() + guard; }
    bool intact() const
    {
        for (size_t i = 0; i < guard; ++i)
            if (all[i] != pattern(i) || all[guard + samples + i] != pattern(guard + i))
                return false;
        return true;
    }
    std::vector<T> row() const { return std::vector<T>(all.begin() + guard, all.end() - guard); }

    std::vector<T> all;
    size_t samples;
};

#endif
