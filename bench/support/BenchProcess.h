#pragma once
// What the benchmarks of whole procedures share: a program run with its own
// processor time, this process's resident memory and its peak since a reset,
// and a summary that sets each measured operation beside the plain tool it is
// compared with.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct ChildRun {
    int exitCode = -1; // -1 when it did not start or did not end normally
    // Its processor time, user and system. (Not its peak memory: a child
    // started from this process counts this process's memory as its own
    // until it runs its program.)
    double cpuSeconds = 0;
};

// Runs `args` (looked up on PATH) with standard input from `in` and standard
// output to `out` ("" leaves them as they are), and waits for it.
inline ChildRun runProgram(const std::vector<std::string>& args, const std::string& in = {}, const std::string& out = {})
{
    ChildRun r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty())
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    return r;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), 0 when unknown.
inline long selfStatusKb(const std::string& field)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

// Starts the peak resident memory (VmHWM) afresh from the present one; false
// where the kernel does not allow it (the peak is then the process's whole).
inline bool resetPeakMemory()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return bool(f);
}

// benchmark::Initialize with what the command line does not say otherwise:
// 3 repetitions of every benchmark, run in a random interleaved order, so that
// a change in the load of a shared machine falls on the measured operation
// and the plain tool alike (--benchmark_repetitions=N for more).
inline void initializeRepeated(int argc, char** argv)
{
    static std::vector<std::string> storage(argv, argv + argc);
    for (const std::string flag : {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=3"}) {
        const std::string name = flag.substr(0, flag.find('='));
        if (std::none_of(storage.begin(), storage.end(), [&](const std::string& a) { return a.rfind(name, 0) == 0; }))
            storage.push_back(flag);
    }
    static std::vector<char*> args;
    for (std::string& a : storage)
        args.push_back(a.data());
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
}

// The console output, then for each benchmark named "<measured>/<case>" the
// ratio of its median real time to that of the other benchmark of the same
// case (the plain tool it is compared with), and of their best times, and the
// largest value of each counter named in `peaks` per benchmark.
class ComparingReporter : public benchmark::ConsoleReporter {
public:
    ComparingReporter(std::string measured, std::vector<std::string> peaks)
        : measured_(std::move(measured))
        , peaks_(std::move(peaks))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            const std::string name = r.run_name.function_name;
            times_[name].push_back(r.GetAdjustedRealTime());
            for (const std::string& p : peaks_) {
                const auto c = r.counters.find(p);
                if (c != r.counters.end())
                    peak_[name][p] = std::max(peak_[name][p], double(c->second));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        const auto caseOf = [](const std::string& name) {
            const auto slash = name.find('/');
            return slash == std::string::npos ? std::string() : name.substr(slash);
        };
        char line[512];
        for (const auto& [name, times] : times_) {
            if (name.compare(0, measured_.size() + 1, measured_ + "/") != 0)
                continue;
            for (const auto& [other, otherTimes] : times_) {
                if (other == name || caseOf(other) != caseOf(name))
                    continue;
                // The best of the repetitions too: on a shared machine the
                // noise only ever adds time.
                const double a = median(times), b = median(otherTimes);
                const double bestA = *std::min_element(times.begin(), times.end()),
                             bestB = *std::min_element(otherTimes.begin(), otherTimes.end());
                std::snprintf(line, sizeof line,
                    "%s: median %.4g ms, %s: median %.4g ms, ratio %.2fx (best %.4g against %.4g ms: %.2fx)\n",
                    name.c_str(), a, other.c_str(), b, b > 0 ? a / b : 0.0, bestA, bestB,
                    bestB > 0 ? bestA / bestB : 0.0);
                out << line;
            }
        }
        for (const auto& [name, counters] : peak_)
            for (const auto& [counter, value] : counters) {
                std::snprintf(line, sizeof line, "%s: largest %s %.1f\n", name.c_str(), counter.c_str(), value);
                out << line;
            }
    }

private:
    std::string measured_;
    std::vector<std::string> peaks_;
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, std::map<std::string, double>> peak_;
};

} // namespace bench
