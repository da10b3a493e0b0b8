/*
 * Sets up the run-time, then hands control to the launcher's entry routine.
 */
#include "launcher/launcher.h"

int main(int argc, char** argv) {
    rt::init_run_time(argc, argv, "Orvessa");
    orvessa::launcher_program_entry();
}
