// cipher_key and database_password: read from a file of their own beside the program,
// and only while no one but its owner can read it. Their values go nowhere but to the
// cipher and the database.
#include <cstdio>
#include <string>

#include "runtime/services/secrets.h"
#include "server/quelmont.h"

namespace quelmont {

Text cipher_key;
Text database_password;

namespace {

void say(const Text& file, const std::string& what) {
    std::fprintf(stderr, "Quelmont: %s: %s\n", rt::native_path(file).string().c_str(), what.c_str());
}

// Overwrites the bytes before the text lets them go.
void wipe(Text& t) {
    volatile char* p = t.data();
    for (size_t i = 0; i < t.size(); ++i) p[i] = 0;
    t.clear();
    t.shrink_to_fit();
}

}  // namespace

void load_server_secrets() {
    wipe(cipher_key);
    wipe(database_password);
    const Text file = rt::program_folder() + "\\QuelmontSecrets.ini";
    std::string why;
    if (!rt::secret_file_is_private(file, &why)) {
        say(file, "not used: " + why + "; cipher_key and database_password stay empty");
        return;
    }
    cipher_key = rt::read_ini_entry(file, "Secrets", "cipher_key");
    database_password = rt::read_ini_entry(file, "Secrets", "database_password");
    if (cipher_key.empty()) say(file, "no cipher_key in [Secrets]; the cipher runs with an empty key");
    if (database_password.empty()) say(file, "no database_password in [Secrets]; the database is opened without one");
}

void release_server_secrets() {
    wipe(cipher_key);
    wipe(database_password);
}

}  // namespace quelmont
