// Runs saved inputs through the fuzz target without the fuzzer: every file
// named, and every file in each folder named.
//   pm420-fuzz-replay PATH...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void replay(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int main(int argc, char* argv[])
{
    long count = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
                if (entry.is_regular_file())
                    replay(entry.path()), ++count;
        } else {
            replay(argv[i]), ++count;
        }
    }
    std::fprintf(stderr, "replayed %ld inputs\n", count);
    return count > 0 ? 0 : 1;
}
