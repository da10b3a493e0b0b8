/*
 * Sets up the run time before server_program_entry opens the window and runs the message loop.
 */
#include "server/quelmont.h"

int main(int argc, char** argv) {
    rt::init_run_time(argc, argv, "Quelmont");
    quelmont::server_program_entry();
}
