// Scan throughput over page-cached histories, and the time to format one
// report. Histories are written once into a scratch directory and read once
// before timing so that they sit in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "activity_report.h"
#include "history_file.h"
#include "history_record.h"
#include "port.h"  // kScreenCapacity, the report file's buffer
#include "report_stream.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratchDir() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "qxhist-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        std::atexit([] { fs::remove_all(scratchDir()); });
        return fs::path(templ);
    }();
    return dir;
}

// A history of `bytes` bytes (a multiple of 25) of varied records, cached.
std::string historyOf(std::int64_t bytes) {
    const fs::path path = scratchDir() / ("HISTORY-" + std::to_string(bytes) + ".DAT");
    if (!fs::exists(path)) {
        std::string chunk;
        for (int i = 0; i < 5243; ++i) {  // 131,075 bytes
            unsigned char record[25] = {8, '0', '1', '/', '0', '2', '/', '9', '6'};
            for (int j = 9; j < 25; ++j) {
                record[j] = static_cast<unsigned char>(i * 31 + j);
            }
            chunk.append(reinterpret_cast<const char*>(record), sizeof record);
        }
        std::ofstream out(path, std::ios::binary);
        for (std::int64_t left = bytes; left > 0;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= static_cast<std::int64_t>(n);
        }
    }
    // Read it once so that the timed scans find it in the page cache.
    std::ifstream warm(path, std::ios::binary);
    std::vector<char> sink(1 << 20);
    while (warm.read(sink.data(), static_cast<std::streamsize>(sink.size()))) {
    }
    return path.string();
}

void scan(benchmark::State& state) {
    const std::string path = historyOf(state.range(0));
    for (auto _ : state) {
        platform::HistoryFile file = platform::HistoryFile::open(platform::Runner{}, path.c_str());
        HistoryRecord last;
        platform::scanHistory(file, last);
        file.close();
        benchmark::DoNotOptimize(last);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 25 bytes to 1 GiB (rounded to whole records).
BENCHMARK(scan)
    ->Arg(25)
    ->Arg(25 * 41)
    ->Arg(25 * 2622)
    ->Arg(25 * 41943)
    ->Arg(25 * 2684355)
    ->Arg(25 * 42949673)
    ->Unit(benchmark::kMicrosecond);

void formatReport(benchmark::State& state) {
    HistoryRecord record;
    record.dateLength = 8;
    std::copy_n("01/02/96", 8, record.date.begin());
    record.calls = 7;
    record.posts = 12;
    record.email = 3;
    record.uploads = 2;
    record.downloads = 15;
    record.uploadKb = 340;
    record.downloadKb = 1234;
    for (auto _ : state) {
        std::array<char, platform::kScreenCapacity> screen;
        ReportStream stream(screen);
        writeActivityReport(stream, record);
        benchmark::DoNotOptimize(screen);
    }
}
BENCHMARK(formatReport);

}  // namespace

BENCHMARK_MAIN();
