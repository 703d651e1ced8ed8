// The unattended installation from a warm cache (--package: the package is
// already on this Mac) against the package installer alone on the same
// package into the same kind of fresh system root: wall time and the peak
// resident size of the run's processes (getrusage RUSAGE_CHILDREN
// ru_maxrss, measured in a fresh process per run). Runs alternate, each in
// a root of its own; medians and their ratios are printed. Needs the
// superuser, as the unattended installer does.
//
//   unattended_bench_driver --unattended EXE --standins DIR [--pairs N] [--pad-to BYTES]...

#include "install/choices.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Result of one successful run; a failed run throws in measure() and gives no sample, so the
// medians never include one.
struct Sample {
    double wall_seconds = 0;
    double peak_mib = 0;
};

// Runs `argv` with `environment` added, from a fresh child of this process
// whose RUSAGE_CHILDREN then holds only that run's processes.
Sample measure(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    // Carries three doubles from the measurer to this process: wall seconds, peak and exit status.
    int report[2];
    if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
    // Two forks are needed because RUSAGE_CHILDREN covers every child a process has waited for and
    // its peak never falls again. Taken in this process, a small run after a large one would still
    // show the large peak.
    const pid_t measurer = ::fork();
    if (measurer < 0) throw std::runtime_error("fork failed");
    if (measurer == 0) {
        ::close(report[0]);
        // Read before the inner fork, so the wall time includes starting the program as well as
        // running it.
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            // putenv keeps the pointer instead of copying the text; the strings stay alive until
            // execv replaces the process.
            for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer.
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Taken straight after waitpid, before the usage is read or anything is written to the
        // pipe.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        // ru_maxrss is the peak of the largest single process waited for, not the sum over the
        // run's processes. The third value is the exit status, or -1 when a signal ended the run.
        const double values[3] = {wall, static_cast<double>(usage.ru_maxrss) / 1024.0,
                                  WIFEXITED(status) ? static_cast<double>(WEXITSTATUS(status)) : -1.0};
        (void)!::write(report[1], values, sizeof values);
        ::_exit(0);
    }
    ::close(report[1]);
    // The -1 stays in place when nothing arrives, so a measurer that died early counts as a failed
    // run.
    double values[3] = {0, 0, -1};
    // This process has closed its own write end, so the read returns 0 instead of blocking if the
    // measurer ends without writing.
    const ssize_t n = ::read(report[0], values, sizeof values);
    ::close(report[0]);
    ::waitpid(measurer, nullptr, 0);
    // A program that could not be executed shows up here as status 127.
    if (n != static_cast<ssize_t>(sizeof values) || values[2] != 0)
        throw std::runtime_error(argv[0] + " failed with status " + std::to_string(static_cast<int>(values[2])));
    return {values[0], values[1]};
}

// Runs an unmeasured preparation step and turns its failure into an exception carrying its
// standard error, which ends the whole benchmark.
void must(const std::vector<std::string>& argv) {
    const auto result = qs::platform::run_process(argv);
    if (!result.success()) throw std::runtime_error(argv[0] + " failed: " + result.err);
}

// Takes a copy because it sorts. Five values give the one at index 2, four give the mean of those
// at 1 and 2. The list must not be empty; main keeps `pairs` at 1 or more.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Bench {
    fs::path unattended;
    fs::path standins;
    fs::path work;
    int pairs = 5;

    // A fresh system root with the stand-ins, a home, and the package in place.
    fs::path fresh(const std::string& name, const fs::path& package) const {
        const fs::path top = work / name;
        // The same two names serve every pair, so what the previous run installed has to go first.
        fs::remove_all(top);
        fs::create_directories(top / "home");
        fs::create_directories(top / "root");
        must({(standins / "install-macos-tools").string(), (top / "root").string()});
        fs::copy_file(package, top / "package.pkg");
        return top;
    }

    void run(std::uint64_t pad) const {
        const fs::path package = work / ("source-" + std::to_string(pad) + ".pkg");
        std::vector<std::string> make{(standins / "make-demo-package").string(), package.string()};
        // A pad of 0 leaves the option out, and the package keeps its natural size.
        if (pad > 0) make.insert(make.end(), {"--pad-to", std::to_string(pad)});
        must(make);
        // The same components the unattended run installs: all of the package's.
        const fs::path document = work / "choices.xml";
        // The temporary stream closes at the end of this statement, so the document is complete on
        // disk before the installer reads it.
        std::ofstream(document) << qs::install::choice_changes_document(qs::install::InstallChoices{});

        std::vector<double> ref_wall, ref_peak, our_wall, our_peak;
        for (int i = 0; i < pairs; ++i) {
            // Preparing the root happens outside measure() and is not part of the wall time.
            const fs::path ref = fresh("reference", package);
            // The target stays "/"; the fresh root is passed through QS_SYSTEM_ROOT.
            const Sample r = measure({(ref / "root/usr/sbin/installer").string(), "-pkg", (ref / "package.pkg").string(),
                                      "-target", "/", "-applyChoiceChangesXML", document.string(), "-verboseR",
                                      "-dumplog"},
                                     {"QS_SYSTEM_ROOT=" + (ref / "root").string()});
            const fs::path ours = fresh("ours", package);
            const Sample o = measure({unattended.string(), "--package", (ours / "package.pkg").string(),
                                      "--components", "app,vst2,vst3,au,aax"},
                                     {"QS_SYSTEM_ROOT=" + (ours / "root").string(), "HOME=" + (ours / "home").string()});
            ref_wall.push_back(r.wall_seconds);
            ref_peak.push_back(r.peak_mib);
            our_wall.push_back(o.wall_seconds);
            our_peak.push_back(o.peak_mib);
        }
        const double size_mib = static_cast<double>(fs::file_size(package)) / (1 << 20);
        std::printf("package %.2f MiB, %d pairs, medians:\n", size_mib, pairs);
        std::printf("  installer alone   wall %.3f s, peak rss %.1f MiB\n", median(ref_wall), median(ref_peak));
        std::printf("  unattended        wall %.3f s, peak rss %.1f MiB\n", median(our_wall), median(our_peak));
        // A ratio of the two medians, not a median of per-pair ratios. The goal is only printed
        // and does not affect the exit status.
        std::printf("  ratio wall unattended/installer = %.3f   (goal <= 1.1)\n", median(our_wall) / median(ref_wall));
        std::printf("  ratio peak rss unattended/installer = %.3f\n", median(our_peak) / median(ref_peak));
        // Shows this size's figures before the next size starts, even when the output goes to a
        // pipe or file.
        std::fflush(stdout);
    }
};

}  // namespace

// Exits with 0 when every size was measured, 1 without the superuser or after a failure, and 2
// when a required option is missing.
int main(int argc, char** argv) {
    Bench bench;
    std::vector<std::uint64_t> pads;
    // Options are read as name and value pairs: an unknown name is skipped with its value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--unattended") bench.unattended = argv[i + 1];
        else if (name == "--standins") bench.standins = argv[i + 1];
        else if (name == "--pairs") bench.pairs = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--pad-to") pads.push_back(std::strtoull(argv[i + 1], nullptr, 10));
        else if (name == "--work") bench.work = argv[i + 1];
    }
    if (bench.unattended.empty() || bench.standins.empty()) {
        std::fprintf(stderr, "usage: %s --unattended EXE --standins DIR [--pairs N] [--pad-to BYTES]... [--work DIR]\n",
                     argv[0]);
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench: needs the superuser, as the unattended installer does\n");
        return 1;
    }
    // By default one package without padding and one padded to 64 MiB, 67108864 bytes.
    if (pads.empty()) pads = {0, 64ull << 20};
    if (bench.work.empty()) bench.work = fs::temp_directory_path() / "qs-unattended-bench";
    try {
        fs::create_directories(bench.work);
        for (const std::uint64_t pad : pads) bench.run(pad);
        // Reached only when all sizes succeeded; after an exception the work folder stays on disk.
        fs::remove_all(bench.work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 1;
    }
}
