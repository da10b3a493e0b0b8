// Writing a new, empty Jet 4 database: the whole file is built in memory and
// written once, so a failure leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jet/engine.h"

namespace jet::create {

constexpr uint32_t kPageSize = 4096;

// Access date/time of the present moment in local time (days since 1899-12-30).
double access_now();

// The bytes of a new database file. `created` is the header's creation date,
// which also masks the stored password.
bool build_image(const std::u16string& password, const std::vector<NewTable>& tables, double created,
                 std::vector<uint8_t>* out, std::string* err);

// create_database with a fixed creation date (tests); nullopt takes the present moment.
bool create_database_at(const std::string& path, const std::u16string& password,
                        const std::vector<NewTable>& tables, std::optional<double> created, std::string* err);

// Index key of a text value under the "General legacy" sort order, for the
// characters that have a plain code (letters, digits, space, most ASCII
// punctuation). False when the text holds another character.
bool text_key_general_legacy(const std::u16string& text, std::vector<uint8_t>* key);

}  // namespace jet::create
