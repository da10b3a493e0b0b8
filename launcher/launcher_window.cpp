// LauncherWindow: the eight realms, the embedded page and the start button.
#include <deque>
#include <string>

#include "launcher/launcher.h"

namespace orvessa {

using namespace rt;

namespace launcher_window {
enum : ControlId {
    透明标签1 = 0x16010001, 透明标签2, 透明标签3, 透明标签4, 透明标签5, 透明标签10, 透明标签9, 透明标签11,
    透明标签8, 透明标签55, 透明标签7, 图形按钮3, 图形按钮11, 图形按钮10, 图形按钮12, 图形按钮9, 图形按钮4,
    图形按钮5, 图形按钮6, 图形按钮7, 图形按钮8, 图形按钮2, 图形按钮1, 超文本浏览框1, 透明标签6,
};
}
using namespace launcher_window;

void on_launcher_window_created();
void select_realm(int n);
void show_status(int c);
void on_start_game_clicked();

namespace {

constexpr const char* realm_font = "宋体-PUA";

// The press handler captures n by value, so each label keeps its own realm number after this
// function has returned. No caption is given here; on_launcher_window_created fills it from
// ravlok.ini.
ControlDecl realm_label(ControlId id, const char* name, Rect r, int n) {
    return {.id = id, .name = name, .kind = Kind::TransparentLabel, .rect = r, .colour = Colour{0, 255, 255},
            .font_height = 14, .font = realm_font,
            .events = {{Event::left_button_pressed, [n](int, int, int) { select_realm(n); }}},
            .centre = true};
}

ControlDecl picture_button(ControlId id, const char* name, Rect r, const char* art, void (*clicked)()) {
    // A deque does not move its elements when more are added at the end, so the c_str() pointers
    // handed out for earlier buttons stay valid. A vector could reallocate and leave them
    // dangling. Each call adds three names: "button_start" gives button_start_normal.bmp,
    // button_start_hover.bmp and button_start_pressed.bmp.
    static std::deque<std::string> names;   // the pictures' names live as long as the declaration
    names.push_back(std::string(art) + "_normal.bmp");
    const char* n = names.back().c_str();
    names.push_back(std::string(art) + "_hover.bmp");
    const char* h = names.back().c_str();
    names.push_back(std::string(art) + "_pressed.bmp");
    const char* p = names.back().c_str();
    return {.id = id, .name = name, .kind = Kind::PictureButton, .rect = r, .pictures = {n, h, p},
            .events = {{Event::clicked, clicked}}, .focusable = false};
}

}  // namespace

// The last argument of realm_label is the number passed to select_realm, and it follows neither
// the label's name nor its place: 透明标签9 selects realm 1. The caption for the same label comes from
// realm_table, so a change to one list has to be matched in the other.
const WindowDecl LauncherWindow{
    .id = 0x52010010,
    .self = 0x06010011,
    .name = "LauncherWindow",
    .frame = Frame::none,
    .rect = {50, 50, 725, 604},
    .picture = "launcher_window.bmp",
    .events = {{Event::created, on_launcher_window_created}},
    .controls = {
        realm_label(透明标签1, "透明标签1", {491, 271, 79, 16}, 3),
        realm_label(透明标签2, "透明标签2", {491, 292, 79, 16}, 5),
        realm_label(透明标签3, "透明标签3", {491, 313, 79, 16}, 6),
        realm_label(透明标签4, "透明标签4", {491, 334, 79, 16}, 7),
        realm_label(透明标签5, "透明标签5", {601, 271, 79, 16}, 8),
        realm_label(透明标签10, "透明标签10", {601, 292, 79, 16}, 9),
        realm_label(透明标签9, "透明标签9", {600, 314, 79, 16}, 1),
        realm_label(透明标签11, "透明标签11", {601, 333, 79, 16}, 10),
        {.id = 透明标签8, .name = "透明标签8", .kind = Kind::TransparentLabel, .rect = {506, 355, 47, 14},
         .caption = "延迟查询", .colour = Colour{255, 255, 0}, .font_height = 14, .font = realm_font,
         .underline = true, .events = {{Event::left_button_pressed, on_latency_label_pressed}}},
        {.id = 透明标签55, .name = "透明标签55", .kind = Kind::TransparentLabel, .rect = {608, 355, 31, 14},
         .caption = "状态:", .colour = Colour{255, 255, 0}, .font_height = 14, .font = realm_font},
        {.id = 透明标签7, .name = "透明标签7", .kind = Kind::TransparentLabel, .rect = {641, 355, 31, 14},
         .colour = Colour{0, 255, 0}, .font_height = 14, .font = realm_font},
        picture_button(图形按钮3, "图形按钮3", {483, 377, 97, 34}, "button_start", on_start_game_clicked),
        picture_button(图形按钮11, "图形按钮11", {483, 414, 97, 34}, "button_manual_update", on_manual_update_clicked),
        picture_button(图形按钮10, "图形按钮10", {483, 451, 97, 34}, "button_version_check", on_version_check_clicked),
        picture_button(图形按钮12, "图形按钮12", {483, 488, 97, 34}, "button_settings", on_settings_clicked),
        picture_button(图形按钮9, "图形按钮9", {483, 525, 97, 34}, "button_update_settings", on_update_settings_clicked),
        picture_button(图形按钮4, "图形按钮4", {592, 377, 97, 34}, "button_register", on_register_clicked),
        picture_button(图形按钮5, "图形按钮5", {592, 413, 97, 34}, "button_home", on_home_page_clicked),
        picture_button(图形按钮6, "图形按钮6", {592, 449, 97, 34}, "button_service", on_service_clicked),
        picture_button(图形按钮7, "图形按钮7", {592, 487, 97, 34}, "button_forum", on_forum_clicked),
        picture_button(图形按钮8, "图形按钮8", {592, 524, 97, 34}, "button_exit", on_exit_clicked),
        picture_button(图形按钮2, "图形按钮2", {622, 93, 18, 19}, "main_minimise", on_minimise_clicked),
        picture_button(图形按钮1, "图形按钮1", {655, 93, 18, 19}, "main_close", on_main_close_clicked),
        {.id = 超文本浏览框1, .name = "超文本浏览框1", .kind = Kind::HypertextBrowserBox, .rect = {36, 270, 434, 278}},
        {.id = 透明标签6, .name = "透明标签6", .kind = Kind::TransparentLabel, .rect = {39, 249, 417, 24},
         .caption = "欢迎光临本服，祝您游戏愉快！请选择右侧的游戏分区。", .colour = Colour{0, 255, 0},
         .font_height = 16, .font = realm_font},
    },
};

namespace {

// Which label shows which name: the label showing ServerName1 runs realm 3, and so on.
struct RealmRow { ControlId label; const char* caption_key; };
// The number in the key is not the realm number: 透明标签2 shows ServerName3 but selects realm 5. Only
// the label's id joins the two.
const RealmRow realm_table[] = {
    {透明标签1, "ServerName1"}, {透明标签2, "ServerName3"}, {透明标签3, "ServerName5"},
    {透明标签4, "ServerName6"}, {透明标签5, "ServerName7"}, {透明标签10, "ServerName8"},
    {透明标签9, "ServerName9"}, {透明标签11, "ServerName10"},
};

// Written root first, "\Data\enUS\realmlist.wtf" last.
const Text realm_places[] = {
    "\\realmlist.wtf",           "\\Data\\zhTW\\realmlist.wtf", "\\Data\\enTW\\realmlist.wtf",
    "\\Data\\zhCN\\realmlist.wtf", "\\Data\\enCN\\realmlist.wtf", "\\Data\\enUS\\realmlist.wtf",
};

// Nothing is cached: each call reads ravlok.ini again.
Text ravlok(const char* section, const Text& key) {
    return read_ini_entry(program_folder() + "/ravlok.ini", section, key);
}

}  // namespace

// StartWindow stores ravlok.ini before it starts the timer that opens this window, so the
// captions, page and title read below come from the file written in this run.
void on_launcher_window_created() {
    Text picture = get_property(LauncherWindow, LauncherWindow.self, Prop::background_picture).text;
    // The colour 0xFF00FF has equal red and blue bytes, so it reads the same in RGB and BGR order.
    set_window_shape(LauncherWindow, picture, 0xFF00FF);
    set_property(LauncherWindow, LauncherWindow.self, Prop::drag_to_move, 1);
    for (const RealmRow& row : realm_table)
        set_property(LauncherWindow, row.label, Prop::caption, ravlok("Server", row.caption_key));
    set_property(LauncherWindow, 超文本浏览框1, Prop::page_address, ravlok("Main", "kuanghtml"));
    set_property(LauncherWindow, LauncherWindow.self, Prop::title, ravlok("Main", "name"));
}

// The four tests run in this order: -1 passes the first and ends on the last;
// exactly 100 and 800 fall in none and leave the word as it was.
void show_status(int c) {
    // These are separate tests, not an else chain, so a later one can overwrite an earlier word. A
    // ping of 99 gives 畅通, 450 gives 繁忙 and 801 gives 爆满, while -1 is given 畅通 here and then 维护 by
    // the last test.
    if (c < 100) set_property(LauncherWindow, 透明标签7, Prop::caption, "畅通"_gbk);
    if (c > 100 && c < 800) set_property(LauncherWindow, 透明标签7, Prop::caption, "繁忙"_gbk);
    if (c > 800) set_property(LauncherWindow, 透明标签7, Prop::caption, "爆满"_gbk);
    if (c == -1) set_property(LauncherWindow, 透明标签7, Prop::caption, "维护"_gbk);
}

void select_realm(int n) {
    // For n = 3, K is "3", F is "Server3" and D is "ServerD3". The entry Server3 has to hold "3"
    // itself for the realm to count as present, and ServerD3 holds its host.
    const Text K = value_to_text(static_cast<int64_t>(n));
    const Text F = "Server" + K;
    const Text D = "ServerD" + K;

    show_message_box("已选中区域，请点下方进入游戏!"_gbk, no_icon);

    Text address;
    if (compare_texts(ravlok("Server", F), K) == 0) {
        Text host = ravlok("Server", D);
        // The resolved address serves the ping only. The realm files below get the host as
        // ravlok.ini spells it, so the client does its own lookup.
        address = resolve_host(host);
        show_status(ping_host(address));
    }

    // The entry is tested again before each write, and a pass that fails the test leaves its file
    // untouched.
    for (const Text& place : realm_places) {
        if (compare_texts(ravlok("Server", F), K) != 0) {
            show_message_box("登陆器出现错误！"_gbk, error_icon, "错误提示"_gbk);
            destroy_window(LauncherWindow);
            continue;
        }
        const Text path = program_folder() + place;
        // Writing an empty block first clears the old text, so the new line cannot be followed by
        // the tail of a longer one.
        write_whole_file(path, ByteBlock());
        realm_file = file_open(path);
        // Null on the first pass, which delete accepts. Each pass replaces the Text of the pass
        // before, and the last one stays until release_launcher_globals frees it.
        delete realm_host;
        realm_host = new Text(ravlok("Server", D));
        // The quotes are part of the line: a host abc gives SET realmlist "abc", with no line end
        // after it.
        write_text(realm_file, join_texts({"SET realmlist ", "\"", *realm_host, "\""}));
        file_close(realm_file);
    }
}

void on_start_game_clicked() {
    // StartWindow removes this file at start and select_realm writes it, so finding it stands for
    // a realm having been chosen. Only the root copy is looked at, not the five under Data.
    if (file_present(program_folder() + "\\realmlist.wtf")) {
        start_program(program_folder() + "\\wow.exe", false);
        exit_program(0);
    }
    show_message_box("客户端缺少realmlist.wtf文件，无法运行!请先选择服务器游戏分区!"_gbk, error_icon,
                     "错误提示"_gbk);
}

}  // namespace orvessa
