// UpdateWindow and the self-update: download the replacement, check its signature,
// swap it in through a batch file and start it.
#include "launcher/launcher.h"
#include "runtime/services/signature.h"

namespace orvessa {

using namespace rt;

namespace update_window {
enum : ControlId { 透明标签1 = 0x16010001, 时钟, 进度条1 };
}
using namespace update_window;

void on_update_window_created();
void on_update_timer();

const WindowDecl UpdateWindow{
    .id = 0x5201009b,
    .self = 0x0601009c,
    .name = "UpdateWindow",
    .frame = Frame::standard,
    .rect = {50, 50, 340, 89},
    .events = {{Event::created, on_update_window_created}},
    .controls = {
        {.id = 透明标签1, .name = "透明标签1", .kind = Kind::TransparentLabel, .rect = {11, 48, 100, 12},
         .caption = "升级中请稍后!", .colour = Colour{0, 0, 0}},
        {.id = 时钟, .name = "时钟", .kind = Kind::Timer, .rect = {288, 16, 32, 32}, .interval = 1000,
         .events = {{Event::timer_fired, on_update_timer}}},
        {.id = 进度条1, .name = "进度条1", .kind = Kind::ProgressBar, .rect = {11, 16, 312, 24}},
    },
};

void on_update_window_created() {
    // The old Text is freed first, so opening the window again does not leak it; on the first
    // opening it is null.
    delete update_address;
    update_address = new Text(read_ini_entry(program_folder() + "/ravlok.ini", "downet", "php"));
    // Spaces around the ini value are cut for the transfer; the global keeps the text as read.
    Text address = trim_text(*update_address);
    TransferTask->at0 = 4096;
    TransferTask->at4_address = address;
    TransferTask->at40 = 1000;
    TransferTask->at20 = 5;
    // The download goes beside the running program under a name of its own. write_update_batch
    // uses names without a folder, so it finds this file only while the current directory stays
    // the same.
    TransferTask->at8_local_file = get_current_directory() + "\\HVKTMD5.exe.tmp";
    TransferTask->at28 = 5000;
    TransferTask->at32 = 5000;
    TransferTask->at36 = 10000;
    TransferTask->at44 = 10240;
    TransferTask->at56_notify = on_transfer_event;
    // Comes last, once the address, the file and the notify routine are in place.
    transfer_start(Downloader, *TransferTask);
}

int32_t on_transfer_event(int32_t code, int32_t, int32_t value, int32_t, int32_t) {
    // Two codes are acted on; the rest fall through to the same 0.
    if (code == transfer_size_known) {
        download_total = static_cast<double>(value);
    } else if (code == transfer_complete) {
        show_message_box("下载完成"_gbk, information_icon, "提示"_gbk);
        write_update_batch();
    }
    return 0;
}

void write_update_batch() {
    // only a file signed by whoever signed this launcher may replace it
    if (!signed_like_this_program("HVKTMD5.exe.tmp")) {
        remove_file("HVKTMD5.exe.tmp");
        return;
    }
    // The program's current file name is used, so a renamed launcher keeps its name. The batch
    // ends the process before deleting its file, because Windows will not delete a running
    // program, and the rename needs that name free.
    const Text E = program_file_name();
    Text batch = join_texts({"@echo off\r\nTaskkill /f /im ", E, "\r\nDel ", E, "\r\nren HVKTMD5.exe.tmp ", E,
                             "\r\nstart ", E, "\r\nDel %0\r\nExit"});
    write_whole_file("5update.bat", value_to_bytes(batch));
    start_program("5update.bat", true, display_hidden);
    exit_program(0);
}

int progress_position(int32_t received, double total) {
    // The timer can fire before the size is known. After that, 5120 of 10240 bytes gives 50, and
    // 333 of 1000 gives 33.3, rounded to 33.
    if (total == 0.0) return 0;
    double percent = round_to_places(static_cast<double>(received) / total * 100.0, 0);
    return static_cast<int>(static_cast<uint32_t>(real_to_integer(percent)));
}

void on_update_timer() {
    set_property(UpdateWindow, 进度条1, Prop::position, progress_position(transfer_received(Downloader), download_total));
}

}  // namespace orvessa
