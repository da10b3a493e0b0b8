// The program entry and the program-wide texts.
#include "server/quelmont.h"

namespace quelmont {

Text* new_user_days = nullptr;
Text* selected_account_id = nullptr;

void server_program_entry() {
    // Registered before the window opens, so the clean-up is already in place whenever the program
    // exits.
    rt::register_exit_routine(release_server_globals);
    rt::open_first_window(ServerWindow);
    rt::run_message_loop();
    rt::exit_program(0);
}

// The pointers are nulled after the delete, so a second call finds nothing to free.
void release_server_globals() {
    delete new_user_days;
    new_user_days = nullptr;
    delete selected_account_id;
    selected_account_id = nullptr;
    release_server_secrets();
}

}  // namespace quelmont
