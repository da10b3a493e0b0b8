// Downloads signed files of 200 MB and 1.5 GB (or the sizes in MB given) from a local web
// server with the launcher's transfer component, then checks their signature as the update
// does. Prints the throughput beside curl's on the same file, and how far the peak resident
// memory (VmHWM) rose above its peak before the download: during it, and after the check.
// Each size runs in a process of its own, so that no earlier peak hides a later one.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "runtime/seam.h"
#include "runtime/services/signature.h"
#include "runtime/services/transfer.h"
#include "runtime/ui/ui.h"

namespace fs = std::filesystem;

namespace {

long hwm_kb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int run(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A file of `mb` megabytes that does not compress, written a block at a time.
void make_file(const fs::path& p, long mb) {
    std::mt19937_64 gen(5);
    std::string block(1 << 20, '\0');
    for (auto& ch : block) ch = static_cast<char>(gen());
    std::ofstream out(p, std::ios::binary);
    for (long i = 0; i < mb; ++i) {
        std::memcpy(block.data(), &i, sizeof i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

bool done = false;
std::chrono::steady_clock::time_point done_at;
int32_t on_notice(int32_t code, int32_t, int32_t, int32_t, int32_t) {
    if (code == rt::transfer_complete) {
        done = true;
        done_at = std::chrono::steady_clock::now();
    }
    return 0;
}

// One size, in this process: the web server is another process, serving `dir`.
int one(const fs::path& dir, const std::string& url, double size_mb, double curl_mbps) {
    int argc = 1;
    char name[] = "bench_update";
    char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    rt::init_run_time(argc, argv, "bench_update");
    rt::seam::set_program_folder(rt::gbk(dir.string()), "self");
    const long before = hwm_kb();

    rt::TransferTask task;
    task.at4_address = url;
    task.at8_local_file = rt::gbk((dir / "HVKTMD5.exe.tmp").string());
    task.at56_notify = on_notice;
    long during = before;
    double took = 1e9;
    // three downloads: the memory is watched over all, the fastest one counts
    for (int round = 0; round < 3; ++round) {
        intptr_t slot = 0;
        done = false;
        const auto t0 = std::chrono::steady_clock::now();
        rt::transfer_start(&slot, task);
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            during = std::max(during, hwm_kb());
            if (done || seconds_since(t0) > 600) loop.quit();
        });
        tick.start(5);
        loop.exec();
        during = std::max(during, hwm_kb());
        rt::transfer_release(&slot);
        if (!done) {
            std::printf("  the download did not finish\n");
            return 1;
        }
        took = std::min(took, std::chrono::duration<double>(done_at - t0).count());
    }
    const auto c0 = std::chrono::steady_clock::now();
    const bool ok = rt::signed_like_this_program(task.at8_local_file);
    const double check_s = seconds_since(c0);
    const long after = hwm_kb();
    std::printf("  ours: %7.1f MB/s (%.2f s, fastest of three); signature %s in %.2f s\n", size_mb / took, took,
                ok ? "valid" : "REFUSED", check_s);
    std::printf("  throughput ours/curl: %.2f (goal: at least 0.8)\n", size_mb / took / curl_mbps);
    std::printf("  VmHWM before %ld kB; rise during the download %ld kB, after the check %ld kB (goal: at most 16384 kB)\n",
                before, during - before, after - before);
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--one")
        return one(argv[2], argv[3], std::atof(argv[4]), std::atof(argv[5]));
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {200, 1500};

    const fs::path dir = fs::temp_directory_path() / ("bench-update-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string key = (dir / "k.pem").string(), cert = (dir / "c.pem").string();
    if (run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench -keyout '" + key + "' -out '" + cert +
            "' >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "openssl could not make a key\n");
        return 1;
    }
    // the running program's own file, signed by the same certificate
    std::ofstream(dir / "self") << "the running launcher";
    run(std::string("'") + ORVSIGN + "' '" + (dir / "self").string() + "' '" + key + "' '" + cert + "'");

    int port = 0;
    {
        // a free loopback port for the web server
        std::string cmd = "python3 -c 'import socket;s=socket.socket();s.bind((\"127.0.0.1\",0));print(s.getsockname()[1])'";
        FILE* p = popen(cmd.c_str(), "r");
        if (p && std::fscanf(p, "%d", &port) != 1) port = 0;
        if (p) pclose(p);
    }
    pid_t web = fork();
    if (web == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.c_str(),
               std::to_string(port).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    int status = 0;
    for (long mb : sizes) {
        const fs::path file = dir / "update.bin";
        make_file(file, mb);
        rusage before_sign{};
        getrusage(RUSAGE_CHILDREN, &before_sign);
        auto s0 = std::chrono::steady_clock::now();
        if (run(std::string("'") + ORVSIGN + "' '" + file.string() + "' '" + key + "' '" + cert + "'") != 0) {
            std::fprintf(stderr, "orvsign failed\n");
            status = 1;
            break;
        }
        const double sign_s = seconds_since(s0);
        rusage after_sign{};
        getrusage(RUSAGE_CHILDREN, &after_sign);
        const double real_mb = static_cast<double>(fs::file_size(file)) / (1 << 20);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/update.bin";
        std::printf("%ld MB update (%.1f MB signed file)\n", mb, real_mb);
        std::printf("  orvsign: %.2f s, its peak %ld kB\n", sign_s, after_sign.ru_maxrss);
        // curl's own figure of its transfer (no process start counted); the first run warms
        // the cache, the fastest of the rest counts
        double curl_s = 1e9;
        for (int round = 0; round < 4; ++round) {
            std::string cmd = "curl -s -w '%{time_total}' -o '" + (dir / "curl.out").string() + "' '" + url + "'";
            double t = 0;
            FILE* p = popen(cmd.c_str(), "r");
            if (p && std::fscanf(p, "%lf", &t) != 1) t = 0;
            if (p) pclose(p);
            if (round > 0 && t > 0) curl_s = std::min(curl_s, t);
            fs::remove(dir / "curl.out");
        }
        std::printf("  curl: %7.1f MB/s (%.2f s)\n", real_mb / curl_s, curl_s);
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            execl("/proc/self/exe", argv[0], "--one", dir.c_str(), url.c_str(), std::to_string(real_mb).c_str(),
                  std::to_string(real_mb / curl_s).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int cs = 0;
        waitpid(child, &cs, 0);
        if (!WIFEXITED(cs) || WEXITSTATUS(cs) != 0) status = 1;
        fs::remove(dir / "HVKTMD5.exe.tmp");
        fs::remove(file);
    }
    kill(web, SIGTERM);
    waitpid(web, nullptr, 0);
    fs::remove_all(dir);
    return status;
}
