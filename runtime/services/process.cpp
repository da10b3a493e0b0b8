/*
 * Finds programs on the search path and runs them by fork and exec. spawn builds the argument
 * array and the pipes, then forks; exec_child finishes the setup in the child and turns it into
 * the program. The parent reads the error pipe before returning, so its answer already tells
 * whether the exec worked. The starter of an attached child passes its pid to wait_child later, or
 * the child stays a zombie.
 */
#ifndef _WIN32
#include "runtime/services/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace rt::detail {
namespace {

bool is_executable_file(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Between fork and exec only async-signal-safe calls are allowed (other threads may hold locks).
[[noreturn]] void exec_child(char* const* argv, int err_fd, int out_fd, int null_fd) {
    // The signal mask and ignored signals survive an exec, so without these resets the program
    // would inherit the calling thread's blocked signals and an ignored SIGPIPE.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (out_fd >= 0) {
        dup2(out_fd, STDOUT_FILENO);
        close(out_fd);
    }
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    execve(argv[0], argv, environ);
    int e = errno;
    ssize_t w = write(err_fd, &e, sizeof e);
    (void)w;
    // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which exit would run and flush a second time.
    _exit(127);
}

}  // namespace

std::string find_program(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        size_t colon = dirs.find(':');
        // Without a colon, substr(0, npos) takes the rest as the last entry. An empty entry means
        // the current folder: "/usr/bin::/bin" tries /usr/bin, then ".", then /bin.
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate;
        candidate.append(dir.empty() ? std::string_view(".") : dir).append("/").append(name);
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

Spawned spawn(const std::vector<std::string>& args, bool detached, bool capture_output) {
    Spawned result;
    if (args.empty()) return result;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers borrow from args. The array is built before the fork because the child must not
    // allocate.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The exec result travels back through a close-on-exec pipe: EOF means the exec worked.
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    int out_pipe[2] = {-1, -1};
    if (capture_output && pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(err_pipe[0]);
        close(err_pipe[1]);
        return result;
    }

    // A captured child's complaints are not ours to print.
    int null_fd = capture_output ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;

    pid_t pid = fork();
    if (pid == 0) {
        close(err_pipe[0]);
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        if (detached) {
            pid_t grandchild = fork();
            if (grandchild < 0) {
                int e = errno;
                ssize_t w = write(err_pipe[1], &e, sizeof e);
                (void)w;
                _exit(1);
            }
            if (grandchild > 0) _exit(0);
        }
        exec_child(argv.data(), err_pipe[1], out_pipe[1], null_fd);
    }
    if (null_fd >= 0) close(null_fd);
    // The parent's copy of the write end has to go before the read below, or EOF would never come.
    close(err_pipe[1]);
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    if (pid < 0) {
        close(err_pipe[0]);
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        return result;
    }
    if (detached) wait_child(pid);   // the middle process ends at once

    int child_errno = 0;
    ssize_t n;
    do n = read(err_pipe[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    close(err_pipe[0]);

    if (n > 0) {
        // A failed start hands out no pid, so the attached child is reaped here.
        if (!detached) wait_child(pid);
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        return result;
    }
    result.started = true;
    result.pid = detached ? -1 : pid;
    // From here the caller owns this descriptor and has to close it.
    result.output_fd = out_pipe[0];
    return result;
}

int wait_child(int pid) {
    int status = 0;
    pid_t r;
    do r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    return r == pid ? status : -1;
}

}  // namespace rt::detail
#endif
