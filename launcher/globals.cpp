// The program-wide variables: made at start, freed by the exit routine.
#include "launcher/launcher.h"

namespace orvessa {

intptr_t* Downloader = nullptr;
// Zero until on_transfer_event learns the size; progress_position tests for that zero before it
// divides.
double download_total = 0.0;
Text* update_address = nullptr;
rt::TransferTask* TransferTask = nullptr;
int32_t realm_file = 0;
Text* realm_host = nullptr;

void init_launcher_globals() {
    Downloader = new intptr_t(0);
    TransferTask = new rt::TransferTask();
    TransferTask->at0 = 1;
    TransferTask->at12 = "anonymous";
    TransferTask->at16 = "player@orvessa.invalid";
    TransferTask->at20 = 1;
    TransferTask->at24 = 0;
    TransferTask->at28 = 20000;
    TransferTask->at32 = 20000;
    TransferTask->at36 = 20000;
    TransferTask->at40 = 1000;
    TransferTask->at44 = 20480;
    TransferTask->at48 = 1024;
    TransferTask->at52 = 0;
    TransferTask->at56_notify = nullptr;
    TransferTask->at64 = 1;
    TransferTask->at68 = ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm";
}

// The handle is released before the memory that holds it is deleted. update_address and realm_host
// may still be null, when no update ran and no realm was chosen, and deleting null does nothing.
void release_launcher_globals() {
    rt::transfer_release(Downloader);
    delete Downloader;
    Downloader = nullptr;
    delete update_address;
    update_address = nullptr;
    delete TransferTask;
    TransferTask = nullptr;
    delete realm_host;
    realm_host = nullptr;
}

// The globals exist before the first window does, because UpdateWindow's created handler writes
// through TransferTask without a null test.
void launcher_program_entry() {
    init_launcher_globals();
    rt::register_exit_routine(release_launcher_globals);
    rt::open_first_window(StartWindow);
    rt::run_message_loop();
    rt::exit_program(0);
}

}  // namespace orvessa
