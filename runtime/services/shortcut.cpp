// Shell Link (.lnk) files, written in the published binary layout: a header, a LinkInfo
// with the target as local base path (GBK and UTF-16), then the description, the working
// folder and any arguments as UTF-16 strings. The texts are stored as given (on Linux the
// target keeps whatever separators the caller joined). No icon and no hot key are set;
// the window opens normally.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#ifndef _WIN32
#include <unistd.h>
#else
#include <process.h>
#endif

#include "runtime/services/shell.h"

namespace fs = std::filesystem;

namespace rt {
namespace {

constexpr uint32_t has_link_info = 0x02;
constexpr uint32_t has_name = 0x04;
constexpr uint32_t has_working_dir = 0x10;
constexpr uint32_t has_arguments = 0x20;
constexpr uint32_t is_unicode = 0x80;
constexpr uint32_t volume_id_and_local_base_path = 0x01;
constexpr uint32_t drive_fixed = 3;
constexpr uint32_t show_normal = 1;
constexpr uint32_t file_attribute_archive = 0x20;

void put16(std::string& b, uint32_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put_utf16(std::string& b, const std::u16string& s) {
    for (char16_t c : s) put16(b, c);
}
void set32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A StringData entry: a count of UTF-16 units, then the units, no terminator.
bool put_string_data(std::string& b, const Text& t) {
    std::u16string u = utf16_of(t);
    if (u.size() > 0xFFFF) return false;
    put16(b, static_cast<uint32_t>(u.size()));
    put_utf16(b, u);
    return true;
}

std::string link_info(const Text& target) {
    std::string info;
    const uint32_t header_size = 0x24;   // with the Unicode offsets
    std::string volume;
    put32(volume, 0);   // size, set below
    put32(volume, drive_fixed);
    put32(volume, 0);   // serial number
    put32(volume, 0x10);
    volume.push_back('\0');   // empty label
    set32(volume, 0, static_cast<uint32_t>(volume.size()));

    const uint32_t volume_at = header_size;
    const uint32_t base_at = volume_at + static_cast<uint32_t>(volume.size());
    const uint32_t suffix_at = base_at + static_cast<uint32_t>(target.size()) + 1;
    const uint32_t base_unicode_at = suffix_at + 1;
    std::u16string target16 = utf16_of(target);
    const uint32_t suffix_unicode_at = base_unicode_at + static_cast<uint32_t>(target16.size() + 1) * 2;
    const uint32_t total = suffix_unicode_at + 2;

    put32(info, total);
    put32(info, header_size);
    put32(info, volume_id_and_local_base_path);
    put32(info, volume_at);
    put32(info, base_at);
    put32(info, 0);   // no network location
    put32(info, suffix_at);
    put32(info, base_unicode_at);
    put32(info, suffix_unicode_at);
    info += volume;
    info += target;   // the ANSI (GBK) form
    info.push_back('\0');
    info.push_back('\0');   // empty common path suffix
    put_utf16(info, target16);
    put16(info, 0);
    put16(info, 0);
    return info;
}

// Characters Windows refuses in a file name; refused everywhere so the result is the same.
bool valid_file_name(const fs::path& file) {
    auto name = file.filename().native();
    if (name.empty() || file.filename() == "." || file.filename() == "..") return false;
    for (auto ch : name) {
        auto c = static_cast<std::make_unsigned_t<decltype(ch)>>(ch);
        if (c < 0x20 || (c < 0x80 && std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos))
            return false;
    }
    return true;
}

}  // namespace

bool create_shortcut(const Text& link_file, const Text& target, const Text& description,
                     const Text& arguments, const Text& working_folder) {
    fs::path link = native_path(link_file);
    if (!valid_file_name(link)) return false;
    if (target.size() > 0xFFFF) return false;

    uint32_t flags = has_link_info | has_name | has_working_dir | is_unicode;
    if (!arguments.empty()) flags |= has_arguments;

    std::error_code ec;
    fs::path target_path = native_path(target);
    bool target_is_file = fs::is_regular_file(target_path, ec);
    uint64_t target_size = target_is_file ? fs::file_size(target_path, ec) : 0;
    if (ec) target_size = 0;

    std::string b;
    put32(b, 0x4C);
    // LinkCLSID 00021401-0000-0000-C000-000000000046
    b += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
    put32(b, flags);
    put32(b, target_is_file ? file_attribute_archive : 0);
    b.append(24, '\0');   // creation, access and write times unknown
    put32(b, static_cast<uint32_t>(target_size & 0xFFFFFFFFu));
    put32(b, 0);   // icon index
    put32(b, show_normal);
    put16(b, 0);   // hot key
    b.append(10, '\0');   // reserved

    b += link_info(target);
    if (!put_string_data(b, description) || !put_string_data(b, working_folder)) return false;
    if (!arguments.empty() && !put_string_data(b, arguments)) return false;
    put32(b, 0);   // terminal block

    // Written beside the link and renamed over it, so a failed write never leaves half a link.
    fs::path temp = link;
#ifdef _WIN32
    temp += ".tmp" + std::to_string(_getpid());
#else
    temp += ".tmp" + std::to_string(getpid());
#endif
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
        out.close();
        if (out.fail()) {
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, link, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace rt
