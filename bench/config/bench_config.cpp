// Redaction throughput and logging cost, each against a baseline measured in the same run:
//   - redactJsonPayload on 4 MiB and 8 MiB bodies with a Base64 "bytes" member, against a plain
//     copy of the same body (the least any redaction that builds a new text can cost);
//   - logMessage at Debug to a real file, against one open-append-close of the same line;
//   - a line filtered out by the level, against an empty function call.
// Run: bench_config --benchmark_repetitions=5 (medians are used when repeated); the figures and
// ratios print after the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "config/file_logger.h"

namespace {

using namespace ovik::pcsign;

// range(1) == 1 puts the personal data before the document, so that the passes of the keys that
// come before "bytes" edit the whole body, not only its tail.
std::string body(std::size_t base64Bytes, bool personalDataFirst = false) {
    std::string b64;
    b64.reserve(base64Bytes);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < base64Bytes; ++i) {
        b64 += alphabet[(i * 7 + i / 64) % 64];
    }
    const std::string user =
        R"("user":{"firstName":"Ann","lastName":"Korvel","rrn":"66000000601"})";
    const std::string docs =
        R"("documents":[{"name":"contract.pdf","mimeType":"application/pdf","bytes":")" + b64 +
        R"(","hash":"3q2+7w==","hashAlgorithmOID":"2.16.840.1.101.3.4.2.1"}])";
    return personalDataFirst ? "{" + user + "," + docs + R"(,"count":1})"
                             : "{" + docs + "," + user + R"(,"count":1})";
}

void BM_CopyBody(benchmark::State& state) {
    const std::string in = body(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        std::string copy = in;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_CopyBody)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Redact(benchmark::State& state) {
    const std::string in =
        body(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) == 1);
    for (auto _ : state) {
        std::string out = redactJsonPayload(in);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Redact)->Args({4, 0})->Args({8, 0})->Args({4, 1})->Args({8, 1})->Unit(
    benchmark::kMillisecond);

const std::string kLine(100, 'x');

void BM_OpenAppendClose(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "scrivo-bench-baseline.log";
    const std::string line = "[2026-01-31 14:05:09.042] [DEBUG] " + kLine + "\r\n";
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        ::close(fd);
        if (std::filesystem::file_size(path) > (1u << 20)) {
            std::filesystem::remove(path);
        }
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenAppendClose);

void BM_LogMessageDebug(benchmark::State& state) {
    FileLogger::setLogLevel(Debug);
    for (auto _ : state) {
        logMessage(kLine, Debug);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogMessageDebug);

__attribute__((noinline)) void emptyCall(const std::string& s, LogLevel l) {
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(l);
}

void BM_EmptyCall(benchmark::State& state) {
    for (auto _ : state) {
        emptyCall(kLine, Debug);
    }
}
BENCHMARK(BM_EmptyCall);

void BM_LogMessageFiltered(benchmark::State& state) {
    FileLogger::setLogLevel(Error);
    for (auto _ : state) {
        logMessage(kLine, Debug);
    }
    FileLogger::setLogLevel(Debug);
}
BENCHMARK(BM_LogMessageFiltered);

// Collects the mean time per iteration of each run for the ratios.
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            const double t =
                r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
            const std::string name = r.run_name.str();
            // With repetitions the median stands for the run; else the single measurement.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                ns[name] = t;
                medians.insert(name);
            } else if (r.run_type == Run::RT_Iteration && !medians.count(name)) {
                ns[name] = t;
            }
        }
    }
    std::set<std::string> medians;
    std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
    // The debugger half of every line goes to standard output; keep it away from the table, which
    // goes to the original standard output.
    const int table = ::dup(1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);

    const auto dir = std::filesystem::temp_directory_path() / "scrivo-bench-log";
    std::filesystem::remove_all(dir);
    ::setenv("SCRIVO_LOG_DIR", dir.c_str(), 1);
    ::setenv("SCRIVO_CONFIG_DIR", (dir / "cfg").c_str(), 1);
    FileLogger::initialize();

    benchmark::Initialize(&argc, argv);
    Collector collector;
    // A stream over the saved descriptor itself: it shares the file offset with the caller, so a
    // log collecting several benchmarks keeps them all in order.
    __gnu_cxx::stdio_filebuf<char> tableBuf(table, std::ios::out);
    std::ostream out(&tableBuf);
    collector.SetOutputStream(&out);
    collector.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&collector);
    FileLogger::shutdown();
    std::filesystem::remove_all(dir);

    auto& t = collector.ns;
    auto mbps = [&](const std::string& name, int mib) {
        const double bytes = static_cast<double>(body(static_cast<std::size_t>(mib) << 20).size());
        return bytes / (t[name] * 1e-9) / 1e6;
    };
    out << "\nratios\n";
    for (const char* layout : {"0", "1"}) {
        const std::string r4 = std::string("BM_Redact/4/") + layout;
        const std::string r8 = std::string("BM_Redact/8/") + layout;
        if (!t.count(r4) || !t.count(r8)) {
            continue;
        }
        out << (layout[0] == '0' ? "  document first\n" : "  personal data first\n");
        out << "    redact 4 MiB: " << mbps(r4, 4) << " MB/s (" << t[r4] / t["BM_CopyBody/4"]
            << "x a plain copy)\n";
        out << "    redact 8 MiB: " << mbps(r8, 8) << " MB/s (" << t[r8] / t["BM_CopyBody/8"]
            << "x a plain copy)\n";
        out << "    8 MiB / 4 MiB time: " << t[r8] / t[r4]
            << " (plain copy: " << t["BM_CopyBody/8"] / t["BM_CopyBody/4"] << ")\n";
    }
    if (t.count("BM_LogMessageDebug") && t.count("BM_OpenAppendClose")) {
        out << "  logMessage at Debug: " << 1e9 / t["BM_LogMessageDebug"] << " lines/s ("
            << t["BM_LogMessageDebug"] / t["BM_OpenAppendClose"] << "x one open-append-close)\n";
    }
    if (t.count("BM_LogMessageFiltered") && t.count("BM_EmptyCall")) {
        out << "  filtered-out line: " << t["BM_LogMessageFiltered"] << " ns ("
            << t["BM_LogMessageFiltered"] / t["BM_EmptyCall"] << "x an empty call)\n";
    }
    return 0;
}
