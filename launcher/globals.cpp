// The program-wide variables: made at start, freed by the exit routine.
#include "launcher/launcher.h"

namespace orvessa {

intptr_t* Downloader = nullptr;
double download_total = 0.0;
Text* update_address = nullptr;
TransferTaskRecord* TransferTask = nullptr;
int32_t realm_file = 0;
Text* realm_host = nullptr;

void init_launcher_globals() {
    Downloader = new intptr_t(0);
    TransferTask = new TransferTaskRecord();
}

void release_launcher_globals() {
    delete Downloader;
    Downloader = nullptr;
    delete update_address;
    update_address = nullptr;
    delete TransferTask;
    TransferTask = nullptr;
    delete realm_host;
    realm_host = nullptr;
}

void launcher_program_entry() {
    init_launcher_globals();
    rt::register_exit_routine(release_launcher_globals);
    rt::open_first_window(StartWindow);
    rt::run_message_loop();
    rt::exit_program(0);
}

}  // namespace orvessa
