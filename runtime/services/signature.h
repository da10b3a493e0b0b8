// Code signatures: a signed file carries a CMS (PKCS #7) signature over its bytes, with the
// signer's certificate, appended behind them. A download is accepted only when its signature
// is valid and its signer is the signer of the running program.
#pragma once

#include <string>

#include "runtime/text.h"

namespace rt {

bool has_valid_signature(const Text& file);
// Valid, and signed with the same certificate as the running program's own file.
bool signed_like_this_program(const Text& file);

// Appends a signature to a file (the signing tool and the tests use it).
bool sign_file(const Text& file, const std::string& key_pem_path, const std::string& cert_pem_path, std::string* err);

}  // namespace rt
