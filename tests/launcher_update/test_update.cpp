// The self-update: the record, the progress bar, the signature check and the batch file.
#include <gtest/gtest.h>

#include <QTimer>

#include "game_folder.h"
#include "later.h"
#include "launcher/launcher.h"
#include "runtime/services/signature.h"
#include "runtime/ui/ui_seam.h"

using namespace testgame;
namespace seam = rt::seam;

namespace {

constexpr rt::WindowId update_id = 0x5201009b;

// A key and a self-signed certificate made with the openssl program.
struct Signer {
    fs::path key, cert;
    // `cn` names both files and the certificate's subject, so two signers in one folder need
    // different names. EXPECT is used because gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    Signer(const fs::path& dir, const std::string& cn) : key(dir / (cn + ".key")), cert(dir / (cn + ".crt")) {
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + cn + " -keyout '" +
                          key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    void sign(const fs::path& file) const {
        std::string err;
        EXPECT_TRUE(rt::sign_file(rt::gbk(file.string()), key.string(), cert.string(), &err)) << err;
    }
};

class Update : public ::testing::Test {
protected:
    void SetUp() override {
        seam::reset();
        seam::set_default_box_answer(0);
        g = std::make_unique<GameFolder>(std::string("update-") +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        old_cwd = fs::current_path();
        fs::current_path(g->dir);   // the launcher started from its own folder
        write_file(g->dir / "Orvessa", "the running launcher");
        ours = std::make_unique<Signer>(g->root, "operator");
        ours->sign(g->dir / "Orvessa");
        orvessa::init_launcher_globals();
    }
    void TearDown() override {
        // Pending callbacks go first: some capture local variables of the test, which no longer
        // exist here.
        later.cancel();
        seam::reset();
        orvessa::release_launcher_globals();
        // This total is a global that outlives the test; left set, the next test would start with
        // an old size.
        orvessa::download_total = 0.0;
        // The working directory moves back before the game folder object goes, so the process is
        // not left standing in a removed folder.
        fs::current_path(old_cwd);
        g.reset();
    }
    // Serves `body` as the replacement and runs UpdateWindow until `until_ms`.
    void run_update(const std::string& php, int until_ms) {
        // The address is written exactly as given, spaces included, so a test can check how it is
        // trimmed.
        write_file(g->dir / "ravlok.ini", "[downet]\r\nphp=" + php + "\r\n");
        // Closes the window if it is still open at `until_ms`. Without it run_program would not
        // return for downloads that never finish or are refused, as the window stays open then.
        later.at(until_ms, [] { rt::destroy_window(orvessa::UpdateWindow); });
        code = seam::run_program([] { rt::open_window(orvessa::UpdateWindow, true); });
        later.cancel();
    }
    std::unique_ptr<GameFolder> g;
    std::unique_ptr<Signer> ours;
    fs::path old_cwd;
    Later later;
    int code = -1;
};

TEST_F(Update, ProgressIsAWholePercentAndZeroUntilTheSizeIsKnown) {
    struct Case { int32_t received; double total; int want; };
    // The percentage is rounded to the nearest whole number: 5 of 1000 is 0.5 and gives 1, 4 of
    // 1000 is 0.4 and gives 0, and 999999 of a million already shows 100. A total of 0.0 must give
    // 0 and not a division by zero.
    for (auto c : {Case{500, 0.0, 0}, Case{250000, 1e6, 25}, Case{999999, 1e6, 100}, Case{0, 1e6, 0},
                   Case{1000000, 1e6, 100}, Case{5, 1000, 1}, Case{4, 1000, 0}})
        EXPECT_EQ(orvessa::progress_position(c.received, c.total), c.want) << c.received << "/" << c.total;
}

TEST_F(Update, SignedDownloadIsAnnouncedAndTheBatchWrittenThenTheLauncherEnds) {
    testnet::HttpServer http;
    std::string body(300000, 'N');
    write_file(g->root / "new", body);
    ours->sign(g->root / "new");
    http.set("/new.exe", {200, read_file(g->root / "new"), 0});
    run_update("  " + http.url("/new.exe") + " ", 8000);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(*orvessa::update_address, "  " + http.url("/new.exe") + " ") << "kept as read";
    EXPECT_EQ(orvessa::TransferTask->at4_address, http.url("/new.exe")) << "the download takes it trimmed";
    // The task keeps the path with a backslash before the name, while the check on the downloaded
    // bytes below finds the file under its plain name in the game folder.
    EXPECT_EQ(orvessa::TransferTask->at8_local_file, rt::gbk(g->dir.string()) + "\\HVKTMD5.exe.tmp");
    EXPECT_EQ(orvessa::TransferTask->at0, 4096);
    EXPECT_EQ(orvessa::TransferTask->at44, 10240);
    EXPECT_EQ(orvessa::TransferTask->at68, ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
    // The total is the size of the signed file, so it is more than the 300000 bytes of the body.
    EXPECT_EQ(orvessa::download_total, static_cast<double>(read_file(g->root / "new").size()));
    ASSERT_FALSE(seam::boxes().empty());
    EXPECT_EQ(rt::utf8_of(seam::boxes().back().text), "下载完成");
    EXPECT_EQ(seam::boxes().back().style, rt::information_icon);
    EXPECT_EQ(read_file(g->dir / "HVKTMD5.exe.tmp"), read_file(g->root / "new"));
    // The order of the commands matters: Windows does not delete a running program, so the
    // launcher is killed first, then deleted, and only then is the name free for the download.
    // `Del %0` makes the batch file remove itself after the start.
    EXPECT_EQ(read_file(g->dir / "5update.bat"),
              "@echo off\r\nTaskkill /f /im Orvessa\r\nDel Orvessa\r\nren HVKTMD5.exe.tmp Orvessa\r\n"
              "start Orvessa\r\nDel %0\r\nExit");
}

TEST_F(Update, DownloadsWithoutOurSignatureAreDeletedAndNothingElseHappens) {
    Signer stranger(g->root, "stranger");
    write_file(g->root / "unsigned", "plain bytes");
    write_file(g->root / "foreign", "foreign bytes");
    stranger.sign(g->root / "foreign");
    write_file(g->root / "tampered", "good bytes");
    ours->sign(g->root / "tampered");
    std::string t = read_file(g->root / "tampered");
    // Replaces the leading 'g' by 'H' and leaves the appended signature as it was, so the
    // signature no longer fits the content.
    t[0] = 'G' + 1;
    write_file(g->root / "tampered", t);
    for (const char* name : {"unsigned", "foreign", "tampered"}) {
        // Forgets the boxes of the previous round, so that boxes().at(0) below belongs to this
        // download; the default answer is then set again as in SetUp.
        seam::reset();
        seam::set_default_box_answer(0);
        testnet::HttpServer http;
        http.set("/x", {200, read_file(g->root / name), 0});
        bool window_still_open = false;
        // Looks at 2500 ms, before run_update destroys the window at 3000 ms; after the run it
        // would be closed in any case.
        later.at(2500, [&] { window_still_open = seam::is_open(update_id); });
        run_update(http.url("/x"), 3000);
        // The completion box appears for refused files too, so it says only that the bytes have
        // arrived.
        EXPECT_EQ(rt::utf8_of(seam::boxes().at(0).text), "下载完成") << name;
        EXPECT_TRUE(window_still_open) << name << ": the window stays, as after a download that never ends";
        EXPECT_FALSE(fs::exists(g->dir / "HVKTMD5.exe.tmp")) << name;
        EXPECT_FALSE(fs::exists(g->dir / "5update.bat")) << name;
    }
}

TEST_F(Update, AFailedDownloadNeverCompletesAndTheBarStaysAtZero) {
    testnet::HttpServer http;   // nothing at /missing: 404
    // Starts at -1, so a callback that never ran cannot pass for a bar standing at 0.
    int position = -1;
    later.at(2300, [&] { position = seam::property(update_id, "进度条1", rt::Prop::position).integer(); });
    run_update(http.url("/missing"), 2600);
    EXPECT_TRUE(seam::boxes().empty());
    EXPECT_EQ(position, 0);
    EXPECT_FALSE(fs::exists(g->dir / "5update.bat"));
    // Clears the first run's boxes, so the last check speaks for the empty address alone.
    seam::reset();
    run_update("", 1200);   // an empty address
    EXPECT_TRUE(seam::boxes().empty());
}

}  // namespace
