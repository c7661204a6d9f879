// The long soak: one scrivo process serves a row of actions (500 unless a count is given: cached
// retrievals, wallet bulk signings, the reader service's signings and full retrievals with a new
// card and its PIN typed into scrivo's dialog). Prints resident memory, descriptors, threads and
// the files in the temporary and store folders after 10 actions and at the end, the cached
// retrieval's median and 99th percentile and their ratio, and what the privacy and mode checks
// found; exits 1 when a target is missed:
//   memory at most 5 MB above the level after 10, descriptors and threads back to that level,
//   no temporary file and no extra store file, p99 at most 3 x the median, nothing leaked.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tests/gui/soak/soak_rig.h"
#include "tests/support/written_files.h"

using namespace ovik::pcsign;
using namespace std::chrono_literals;

namespace {

void print(const char* when, const soak::Sample& s) {
    std::printf("%-14s rss %7ld kB  fds %4d  threads %3d  temp files %zu  store files %zu\n", when,
                s.rssKb, s.descriptors, s.threads, s.tempFiles, s.storeFiles);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(index, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    if (count < 20) {
        std::fprintf(stderr, "usage: bench_soak [ACTIONS >= 20]\n");
        return 2;
    }
    try {
        soak::Rig rig(SCRIVO_SHOT_DIR, true);
        rig.prepare();
        const auto plan = soak::schedule(count, 100);
        soak::Sample at10;
        int counts[4] = {};
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const std::string failure = rig.run(plan[i]);
            if (!failure.empty()) {
                std::fprintf(stderr, "action %zu (%s): %s\n%s\n", i, soak::name(plan[i]),
                             failure.c_str(), rig.logTail().c_str());
                return 1;
            }
            ++counts[static_cast<int>(plan[i])];
            if (i == 9) {
                at10 = rig.quietSample();
            }
            if ((i + 1) % 100 == 0) {
                std::fprintf(stderr, "%zu actions\n", i + 1);
            }
        }
        const soak::Sample end = rig.settleTo(at10, 60s);
        std::printf(
            "actions: %d (cached retrievals %d, bulk signings %d, reader signings %d, "
            "full retrievals %d, plus the wallet's and the first card's retrieval)\n",
            count, counts[0], counts[1], counts[2], counts[3]);
        print("after 10", at10);
        print("at the end", end);
        const long grown = end.rssKb - at10.rssKb;
        const auto& ms = rig.cachedMillis();
        const double median = percentile(ms, 0.5), p99 = percentile(ms, 0.99);
        std::printf("memory growth: %+ld kB (target <= 5120)\n", grown);
        std::printf(
            "cached retrieval: median %.2f ms, p99 %.2f ms, p99/median %.2f (target <= 3)\n",
            median, p99, p99 / median);

        auto secrets = rig.secrets();
        const auto leaks = testing::findSecrets(
            {rig.logDir(), rig.configDir(), rig.runtimeDir(), rig.tempDir(), rig.programOutput()},
            secrets);
        for (const auto& leak : leaks) {
            std::printf("LEAK: %s (%s) in %s\n", leak.label.c_str(), leak.form.c_str(),
                        leak.file.c_str());
        }
        const auto modes = testing::modeFaults(rig.writtenModeRules());
        for (const auto& fault : modes) {
            std::printf("MODE: %s\n", fault.c_str());
        }
        std::printf("privacy: %zu secrets searched, %zu leaks; modes: %zu faults\n", secrets.size(),
                    leaks.size(), modes.size());

        const bool met = grown <= 5120 && end.descriptors <= at10.descriptors &&
                         end.threads <= at10.threads && end.tempFiles == 0 &&
                         end.storeFiles == at10.storeFiles && p99 <= 3 * median && leaks.empty() &&
                         modes.empty();
        std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
        return met ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 1;
    }
}
