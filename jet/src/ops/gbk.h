// GBK, the server's text form, to and from the engine's UTF-16 and the tools' UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace jet::gbk {

// False when the bytes are not GBK.
bool to_utf16(std::string_view gbk, std::u16string* out);
// Characters GBK lacks become '?' when lossy; otherwise they make it fail.
bool from_utf16(std::u16string_view s, std::string* out, bool lossy);
// Appends instead of replacing; lossy.
void append_from_utf16(std::u16string_view s, std::string* out);
bool to_utf8(std::string_view gbk, std::string* out);
bool from_utf8(std::string_view utf8, std::string* out);

}  // namespace jet::gbk
