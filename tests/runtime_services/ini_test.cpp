/*
 * Pins down how rt::read_ini_entry finds a value by section and key in a file on disk. The table
 * test writes each content to the same file in a temporary folder and reads one entry back; the
 * other tests cover missing files, backslash paths with GBK names, and very large files. Whatever
 * cannot be found or opened gives an empty string, so a caller cannot tell a missing key from an
 * empty value.
 */
#include "runtime/services/ini.h"

#include <random>

#include "support.h"

namespace svc_test {
namespace {

// The texts are std::string and not const char* so that content and expected value can hold NUL
// bytes.
struct IniCase {
    const char* name;
    std::string content;
    std::string section, key;
    std::string expected;
};

class IniRead : public TempFolder {};

TEST_F(IniRead, TableOfCases) {
    std::string garbage;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) garbage.push_back(static_cast<char>(rng()));
    garbage += "\nname=after-garbage\n";   // an entry outside any section stays unreadable

    // Holds pieces that resemble entries: name=x sits in a line that begins with tags, and [Main]
    // comes after it, with more text behind the bracket and no entry below.
    const std::string html =
        "<!DOCTYPE html>\r\n<html><head><title>404 Not Found</title></head>\r\n"
        "<body><h1>Not Found</h1><p>name=x</p>\r\n[Main]? no</body></html>\r\n";

    // Sections of the same name are searched in file order until the key turns up: ServerD7 is
    // found in the second [Server], while Server7, present in both, gives the 7 of the first. In
    // the last row the explicit lengths 10 and 3 keep the bytes after the NUL, which a plain
    // literal would lose.
    const std::vector<IniCase> cases = {
        {"plain", "[Main]\nname=Realm\n", "Main", "name", "Realm"},
        {"missing section", "[Main]\nname=Realm\n", "vs", "vs", ""},
        {"missing key", "[Main]\nname=Realm\n", "Main", "index", ""},
        {"empty value", "[Main]\nname=\nindex=x\n", "Main", "name", ""},
        {"empty file", "", "Main", "name", ""},
        {"CRLF line ends", "[vs]\r\nvs=1.1\r\nother=2\r\n", "vs", "vs", "1.1"},
        {"last line without line end", "[vs]\nvs=1.1", "vs", "vs", "1.1"},
        {"blanks around section and key", "[ Main ]\n  name \t=Big Realm\r\n", "Main", "name", "Big Realm"},
        // The launcher compares "1.1 " with "1.1" and keeps the blanks of the download address.
        {"value keeps its blanks", "[vs]\r\nvs=1.1 \r\n", "vs", "vs", "1.1 "},
        {"value keeps leading blanks", "[downet]\nphp= \thttp://h/x.exe \n", "downet", "php", " \thttp://h/x.exe "},
        {"section and key ignore case", "[SERVER]\nserverd7=host.example\n", "Server", "ServerD7", "host.example"},
        {"value keeps later equals signs", "[downet]\nphp=http://h/get?a=1&b=2\n", "downet", "php", "http://h/get?a=1&b=2"},
        {"quotes are kept", "[Main]\nname=\"quoted\"\n", "Main", "name", "\"quoted\""},
        {"first duplicate key wins", "[Server]\nServer7=7\nServer7=8\n", "Server", "Server7", "7"},
        {"duplicate sections read as one",
         "[Server]\nServer7=7\n[Main]\nname=x\n[Server]\nServer7=9\nServerD7=h\n", "Server", "ServerD7", "h"},
        {"first section of a duplicate wins", "[Server]\nServer7=7\n[Server]\nServer7=9\n", "Server", "Server7", "7"},
        {"key of another section is not found", "[Main]\nvs=1.1\n[vs]\n", "vs", "vs", ""},
        {"entry before any section is not found", "vs=1.1\n[vs]\nother=1\n", "vs", "vs", ""},
        {"comment lines", "[Main]\n;name=commented\n  ; name=also\nname=real\n", "Main", "name", "real"},
        {"leading zero stays", "[Server]\nServer7=07\n", "Server", "Server7", "07"},
        {"UTF-8 mark at the start", "\xEF\xBB\xBF[Main]\nname=x\n", "Main", "name", "x"},
        {"line without equals sign ignored", "[Main]\nname\nname=y\n", "Main", "name", "y"},
        {"GBK value as raw bytes", rt::gbk("[Main]\nname=魔兽世界 一区\n"), "Main", "name", rt::gbk("魔兽世界 一区")},
        // 81 41 and 81 61 are two different characters: their trail bytes must not be case-folded.
        {"GBK trail byte is not case-folded", "[\x81\x41]\nk=upper\n[\x81\x61]\nk=lower\n", "\x81\x61", "k", "lower"},
        // 81 5D holds the byte of "]" as its trail byte.
        {"GBK trail byte is not a bracket", "[\x81\x5D\x81\x5D]\nk=v\n", "\x81\x5D\x81\x5D", "k", "v"},
        {"binary garbage", garbage, "Main", "name", ""},
        {"HTML error page", html, "Main", "name", ""},
        {"NUL bytes in a value", std::string("[a]\nb=x\0y\n", 10), "a", "b", std::string("x\0y", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one path, so a value remembered from the previous row would show up as a
        // wrong result.
        put_file(dir / "case.ini", c.content);
        EXPECT_EQ(rt::read_ini_entry(gdir() + "/case.ini", c.section, c.key), c.expected);
    }
}

TEST_F(IniRead, MissingFileAndFolderGiveEmpty) {
    EXPECT_EQ(rt::read_ini_entry(gdir() + "/none.ini", "Main", "name"), "");
    EXPECT_EQ(rt::read_ini_entry(gdir() + "\\no\\such\\update.ini", "lorndeck", "vss"), "");
    EXPECT_EQ(rt::read_ini_entry("", "lorndeck", "vss"), "");
    // Here the path exists but is a folder, which must read as empty like a missing file.
    fs::create_directory(dir / "folder.ini");
    EXPECT_EQ(rt::read_ini_entry(gdir() + "/folder.ini", "Main", "name"), "");
}

TEST_F(IniRead, BackslashPathsAndGbkFileNames) {
    // The file is created under its UTF-8 name but asked for in GBK with backslashes, so the
    // reader has to convert both.
    put_file(dir / "Data" / "配置.ini", "[lorndeck]\r\nvss=http://127.0.0.1/ravlok.ini\r\n");
    EXPECT_EQ(rt::read_ini_entry(gdir() + rt::gbk("\\Data\\配置.ini"), "lorndeck", "vss"),
              "http://127.0.0.1/ravlok.ini");
}

TEST_F(IniRead, FiftyMegabyteFiles) {
    std::string big;
    // Room for everything up front, so growing past 50 MB does not copy the text again and again.
    big.reserve(52u << 20);
    big += "[Main]\r\nname=first\r\n";
    const std::string filler = "junkkey=0123456789012345678901234567890123456789012345678901234567890123456789\r\n";
    while (big.size() < (50u << 20)) big += filler;
    // The filler has no section line and so belongs to [Main]. This entry comes after all of it
    // and is found only if the whole file is searched.
    big += "[Server]\r\nServerD7=far.example\r\n";
    put_file(dir / "big.ini", big);
    EXPECT_EQ(rt::read_ini_entry(gdir() + "/big.ini", "Main", "name"), "first");
    EXPECT_EQ(rt::read_ini_entry(gdir() + "/big.ini", "Server", "ServerD7"), "far.example");
    EXPECT_EQ(rt::read_ini_entry(gdir() + "/big.ini", "Server", "ServerD8"), "");

    // One line of 50 MB without any line end.
    put_file(dir / "line.ini", std::string(50u << 20, 'x'));
    // With no line end there is neither a section nor an entry, so the reader must cope with one
    // huge line and give nothing.
    EXPECT_EQ(rt::read_ini_entry(gdir() + "/line.ini", "Main", "name"), "");
}

}  // namespace
}  // namespace svc_test
