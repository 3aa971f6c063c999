// A plain main for a fuzzing harness, for builds without libFuzzer:
//   replay FILE|DIR...        runs the harness once on every file (a
//                             directory's files in name order); a broken
//                             property aborts with its report
//   replay --write-seeds DIR  writes the harness's seed files into DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz.h"

namespace fs = std::filesystem;

namespace {

int writeSeeds(const fs::path& dir) {
    std::vector<fz::Seed> seeds;
    zarvoFuzzSeeds(seeds);
    fs::create_directories(dir);
    for (const fz::Seed& s : seeds) {
        std::ofstream f(dir / s.name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(s.bytes.data()), (std::streamsize)s.bytes.size());
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", (dir / s.name).c_str());
            return 1;
        }
    }
    std::printf("wrote %zu seeds into %s\n", seeds.size(), dir.c_str());
    return 0;
}

void runFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A stderr line first, so an abort names the input it came from.
    std::fprintf(stderr, "input %s\n", p.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") return writeSeeds(argv[2]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE|DIR... | --write-seeds DIR\n", argv[0]);
        return 2;
    }
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(arg))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const fs::path& p : files) {
                runFile(p);
                ++count;
            }
        } else if (fs::is_regular_file(arg)) {
            runFile(arg);
            ++count;
        } else {
            std::fprintf(stderr, "no such file or directory: %s\n", argv[i]);
            return 2;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    std::printf("%zu inputs ran\n", count);
    return 0;
}
