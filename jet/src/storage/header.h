// Page 0: engine version, the obfuscated region and the database password.
#pragma once

#include <cstdint>
#include <string>

#include "storage/bytes.h"

namespace jet::storage {

void rc4_apply(const uint8_t* key, size_t keylen, uint8_t* data, size_t n);

struct Header {
    uint16_t code_page = 0;
    uint32_t db_key = 0;
    uint16_t sort_lcid = 0;
    uint8_t sort_version = 0;
    double created = 0;
    std::u16string password;   // de-masked; empty when the file has none
};

// Checks and decodes page 0 of a Jet 4 file; a clear reason when it is not one.
bool parse_header(const uint8_t* page0, Header* out, std::string* err);

}  // namespace jet::storage
