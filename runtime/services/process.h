// Starting child processes without a shell (POSIX). Internal to the services.
#pragma once
#ifndef _WIN32
#include <string>
#include <vector>

namespace rt::detail {

// The file a program name stands for: a name with a "/" as it is, else the first
// executable of that name on $PATH. Empty when none.
std::string find_program(const std::string& name);

struct Spawned {
    bool started = false;
    int pid = -1;         // the child, for attached starts
    int output_fd = -1;   // read end of the child's stdout, when captured
};

// Runs argv[0] (a path) with argv, the environment unchanged; `started` is false when
// the exec failed. A captured child's stderr goes to /dev/null. A detached child is
// handed to init through a short-lived middle process, so it never becomes our zombie
// and nobody needs to reap it.
Spawned spawn(const std::vector<std::string>& argv, bool detached, bool capture_output);

// Waits for an attached child; its wait status, -1 on error.
int wait_child(int pid);

}  // namespace rt::detail
#endif
