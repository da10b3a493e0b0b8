// Texts inside the programs are GBK byte strings; sources are UTF-8.
// Conversion happens only here, at the edges (Qt, file names, tools).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

using Text = std::string;       // GBK bytes, no terminating zero counted
using ByteBlock = std::string;  // any bytes

// UTF-8 source literal -> GBK. Characters GBK cannot hold become '?'.
Text gbk(std::string_view utf8);
// GBK -> UTF-8; invalid sequences become U+FFFD.
std::string utf8_of(std::string_view gbk_text);
std::u16string utf16_of(std::string_view gbk_text);
Text gbk_of_utf16(std::u16string_view s);

// A GBK path text as the file system wants it. "\" is a folder separator on every system.
std::filesystem::path native_path(std::string_view gbk_path);

// Small text operations the programs call by these names.
Text value_to_text(int64_t v);
Text value_to_text(double v);
int compare_texts(std::string_view a, std::string_view b);   // -1, 0, 1, byte-wise
Text join_texts(std::initializer_list<std::string_view> parts);
Text trim_text(std::string_view t);                          // blanks (space, tab) at both ends
double round_to_places(double v, int places);                // halves away from zero
int32_t text_to_int(std::string_view t);                     // leading blanks, sign, digits; 0 when none
std::vector<Text> split_text(std::string_view t, std::string_view sep);
ByteBlock value_to_bytes(std::string_view t);
int64_t real_to_integer(double v);                           // truncation toward zero
// Whether a GBK text holds the single-byte character c (the second byte of a
// double-byte character is not a character of its own).
bool gbk_has_char(std::string_view t, char c);

}  // namespace rt
