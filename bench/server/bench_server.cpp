// bench_server: the account server with a large realm. Makes a ServerData.Mdb with
// 100,000 accounts and 100,000 cards in a temporary folder, then
//  - runs the real Quelmont binary there and measures, over loopback, the round trips of
//    "login", "register" and "pay" (requests built with the server's own cipher, as the
//    request client builds them), a login sent while a register is served, and a loopback
//    echo beside them;
//  - runs the server in-process on the same file and times reload_account_list,
//    reload_card_list, "扣除当天" and "补贴时间" (each with the window's own work up to the
//    next paint), and one log line appended at 200, 20,000 and 200,000 lines, with the
//    log box's scrolling and "删除日志" at the largest size.
// Prints each figure beside its goal; asserts nothing.
//   bench_server [--accounts N] [--cards N] [--rounds N] [--no-day-commands] [--binary-only|--in-process-only]
//                [--keep DIR]
// --keep makes the file in DIR, or uses the copy left there by an earlier run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <jet/engine.h>
#include <jet/ops.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/seam.h"
#include "runtime/ui/ui.h"
#include "runtime/ui/ui_seam.h"
#include "server/core/field_cipher.h"
#include "server/core/md5.h"
#include "server/quelmont.h"

// The environment of this process, which bench_binary copies and extends for the server it starts.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The same key enciphers the stored accounts and the requests, and prepare_folder hands it to the
// server. The password likewise serves to create the database and to let the server open it.
// Changing either in one place only would leave the server unable to read its data.
const char* kKey = "BenchKey-7Q2-Realm";
const char* kPassword = "bench123456789";
// Linux treats the whole 127 block as loopback, so this address needs no setup, and a program
// bound to the usual loopback address does not collide with it.
const char* kIp = "127.0.0.77";
// The ports differ because the echo runs beside the server binary. The in-process server has one
// of its own, so it does not depend on the binary's port being free again.
constexpr int kServerPort = 21971;
constexpr int kEchoPort = 21972;
constexpr int kInProcessPort = 21973;

std::string enc(const std::string& s) { return quelmont::encrypt_to_hex(s, kKey); }
std::string dec(const std::string& s) { return quelmont::decrypt_from_hex(s, kKey); }

// Six digits with leading zeros: numbered("user", 7) is "user000007". make_database and the
// requests both use it, so a request names a stored account as long as i is below the number of
// accounts.
std::string numbered(const char* prefix, int i) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%06d", prefix, i);
    return b;
}
// The digest turns the index into a card number that can be computed again at any time. Filling
// the table and paying both go through here, so index i means the same card in both.
std::string card_number(int i) { return quelmont::md5_hex_of_bytes("bench-card-" + std::to_string(i)); }

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    // Sorts v in place, so the order in which the figures were added is lost. For an even count it
    // takes the upper of the two middle values: with 20 figures the 11th smallest. Without figures
    // the result is 0.
    double median() {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// A goal of 0 means that there is none, and the figure is then printed without a verdict.
void line(const char* what, double figure, const char* unit, double goal = 0) {
    if (goal > 0)
        std::printf("  %-46s %10.3f %-3s  goal <= %g %s: %s\n", what, figure, unit, goal, unit,
                    figure <= goal ? "met" : "NOT met");
    else
        std::printf("  %-46s %10.3f %s\n", what, figure, unit);
    // A run can take long, so each line is pushed out as soon as it is known, also when the output
    // goes to a pipe.
    std::fflush(stdout);
}

// ---- the folder ------------------------------------------------------------------------

bool make_database(const fs::path& file, int accounts, int cards) {
    std::string err;
    // Copies the password character by character into UTF-16, which is correct because it is plain
    // ASCII.
    std::u16string pw(kPassword, kPassword + std::strlen(kPassword));
    if (!jet::create_database(file.string(), pw, jet::account_tables(), &err)) {
        std::fprintf(stderr, "bench_server: cannot create %s: %s\n", file.c_str(), err.c_str());
        return false;
    }
    jet::ExternalDatabase db;
    db.sync = false;   // the file is made once; the server's own changes are durable
    if (!jet::db_open_mdb(db, file.string(), kPassword)) return false;
    for (int i = 0; i < accounts; ++i) {
        // Uid, Pwd and Qq are stored enciphered and the days as a plain number from 30 to 79. An
        // account is later found by enciphering its name again, so enc must give the same text
        // each time for the same input.
        if (!jet::db_execute(db, "insert into Users(Uid, Pwd, Qq, Uday) values(?, ?, ?, ?)",
                             {enc(numbered("user", i)), enc(numbered("pw", i)), enc(std::to_string(10000000 + i)),
                              std::to_string(30 + i % 50)})) {
            std::fprintf(stderr, "bench_server: insert failed: %s\n", jet::db_last_error(db).c_str());
            return false;
        }
    }
    for (int i = 0; i < cards; ++i)
        if (!jet::db_execute(db, "insert into Card(CardNumber) values(?)", {card_number(i)})) return false;
    // Closed before main copies the file or a server opens it.
    jet::db_close(db);
    return true;
}

void write_file(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
    {
        // The inner block closes the stream, so all bytes are written before the mode is changed.
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    ::chmod(p.c_str(), mode);
}

void prepare_folder(const fs::path& dir, int port) {
    // Called once for each part with a different port. The files are overwritten, so the second
    // call replaces the settings of the first.
    write_file(dir / "ServerConfig.ini", "[ServerConfig]\r\nServerPort=" + std::to_string(port) +
                                             "\r\nNewUserGiveDay=3\r\n");
    // Holds the key and password the test data was made with, and can be read by the owner only.
    write_file(dir / "QuelmontSecrets.ini",
               std::string("[Secrets]\r\ncipher_key=") + kKey + "\r\ndatabase_password=" + kPassword + "\r\n", 0600);
}

// ---- the request client ----------------------------------------------------------------

class Conn {
public:
    // Tries once and does not wait for a server to appear. After a failed connect fd_ is -1 and
    // ok() is false, and the caller decides whether to try again with a new object. The object
    // owns its socket and closes it at the end of its life, so it must not be copied.
    Conn(const char* ip, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Conn() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
    // would end the benchmark. The result is not looked at; a lost request shows up as a missing
    // reply.
    void send(const std::string& b) const { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // Waits for the first bytes of a reply, then takes what follows them at once.
    std::string receive(int timeout_ms = 30000) const {
        std::string got;
        pollfd p{fd_, POLLIN, 0};
        // A timeout and an error of poll both give an empty text, which callers read as no reply.
        if (::poll(&p, 1, timeout_ms) <= 0) return got;
        char buf[4096];
        for (;;) {
            // Does not block: it stops when nothing more has arrived yet or the peer has closed. A
            // reply that comes in several pieces may therefore be returned only in part, which ask
            // makes up for.
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // A reply that deciphers to the expected beginning; empty when none came.
    std::string ask(const std::string& request, const std::string& want) const {
        send(request);
        std::string got = receive();
        // Everything received so far is deciphered again from its start after each new piece,
        // until it begins as expected. Callers pass a beginning that success and refusal share:
        // "register" fits both "registersuccessful" and "registerfailed", so a refusal returns at
        // once instead of waiting two seconds for more.
        while (!got.empty() && dec(got).rfind(want, 0) != 0) {
            std::string more = receive(2000);
            if (more.empty()) break;
            got += more;
        }
        return got.empty() ? got : dec(got);
    }

private:
    int fd_ = -1;
};

// Enciphers in two layers: the callers encipher each field, the fields are joined with "|", and
// the joined text is enciphered as a whole. A login is enc(enc("login") | enc(name) |
// enc(password)).
std::string request(const std::vector<std::string>& fields) {
    std::string plain;
    for (size_t i = 0; i < fields.size(); ++i) plain += (i ? "|" : "") + fields[i];
    return enc(plain);
}
std::string login_request(int i) { return request({enc("login"), enc(numbered("user", i)), enc(numbered("pw", i))}); }
// The name must be new to the database, since registering is meant to add an account; the callers
// build it from a prefix, the round and the process id.
std::string register_request(const std::string& name) {
    return request({enc("register"), enc(name), enc("pw-" + name), enc("12345")});
}
// A successful pay uses up its card, so every call needs a card index that no earlier call has
// spent.
std::string pay_request(int account, int card) {
    return request({enc("pay"), enc(numbered("user", account)), enc(card_number(card))});
}

// A loopback echo server: what it reads it writes back, one thread per client.
class Echo {
public:
    explicit Echo(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, kIp, &a.sin_addr);
        // When the port cannot be bound no thread is started; the destructor checks for that
        // before it joins.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) return;
        // Accepts a single connection, serves it until the client closes it, and then ends.
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            for (;;) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            ::close(c);
        });
    }
    // The shutdown wakes a thread still waiting in accept, so the join can return even if no
    // client ever came. A thread busy with a client ends only when that client closes its side.
    ~Echo() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }

private:
    int fd_ = -1;
    std::thread thread_;
};

// ---- part 1: the real binary over loopback --------------------------------------------

void bench_binary(const fs::path& dir, int accounts, int cards, int rounds) {
    // Starts the server as a separate process, waits until it answers a login, takes the
    // measurements one after another, then ends the process and waits for it. The requests change
    // the database in `dir`, so the in-process part that follows works on the file as it is left
    // here.
    std::printf("\nThe Quelmont binary over loopback (%s), %d accounts, %d cards:\n", kIp, accounts, cards);
    fs::copy_file(QUELMONT_BINARY, dir / "Quelmont", fs::copy_options::overwrite_existing);
    prepare_folder(dir, kServerPort);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    env_store.push_back("QT_QPA_PLATFORM=offscreen");
    env_store.push_back(std::string("RT_LISTEN_ADDRESS=") + kIp);
    std::vector<char*> envp;
    // The pointers are taken only after the last string was added. A push_back may move the
    // strings in memory, and pointers taken earlier would then lead nowhere.
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = (dir / "Quelmont").string();
    char* argv[] = {prog.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only the standard output is thrown away. The server's error output still reaches the
    // terminal, so its messages appear among the figures.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    fs::path old = fs::current_path();
    fs::current_path(dir);   // the database is found in the current directory
    auto started = Clock::now();
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data());
    // The child already has its own working directory by now, so this process can return to the
    // old one.
    fs::current_path(old);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        std::fprintf(stderr, "bench_server: cannot start %s\n", prog.c_str());
        return;
    }

    // The first request is served once start-up has filled both lists.
    std::string first;
    // Any reply ends the loop, and its content is judged afterwards. While the port refuses
    // connections each try costs a pause of 50 ms, so 600 tries give the server about 30 seconds
    // to start listening.
    for (int tries = 0; tries < 600 && first.empty(); ++tries) {
        Conn c(kIp, kServerPort);
        if (c.ok()) first = c.ask(login_request(0), "login");
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A server that gives a different answer is ended and waited for here, so no process stays
    // behind holding the port and the database.
    if (first.rfind("loginsuccessful|", 0) != 0) {
        std::fprintf(stderr, "bench_server: the server did not answer a login (%s)\n", first.c_str());
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return;
    }
    line("start-up until the first login is answered", ms_since(started), "ms");

    {
        Echo echo(kEchoPort);
        // Declared after echo and therefore destroyed before it: closing this end stops the echo
        // thread's loop, and the join in the destructor of Echo can finish. In the opposite order
        // the join would wait forever.
        Conn e(kIp, kEchoPort);
        // The echo carries a text built like a login request, so its time shows how much of a
        // login's round trip is plain transport.
        std::string probe = login_request(1);
        Stats s;
        for (int i = 0; i < rounds * 10; ++i) {
            auto t = Clock::now();
            e.send(probe);
            std::string got = e.receive();
            while (got.size() < probe.size()) got += e.receive();
            s.add(ms_since(t));
        }
        line("loopback echo round trip (median)", s.median(), "ms");
    }

    // Both connections stay open for all the measurements, so connecting is not part of any round
    // trip. a is the client being measured, b the other client that arrives while a is served.
    Conn a(kIp, kServerPort), b(kIp, kServerPort);
    Stats login;
    for (int i = 0; i < rounds * 10; ++i) {
        auto t = Clock::now();
        // The factor spreads the logins over the whole list instead of its first entries: with
        // 100,000 accounts they go 0, 7919, 15838 and so on, and i = 13 wraps round to 2947.
        std::string r = a.ask(login_request((i * 7919) % accounts), "login");
        login.add(ms_since(t));
        if (r.rfind("loginsuccessful|", 0) != 0) std::fprintf(stderr, "bench_server: login gave '%s'\n", r.c_str());
    }
    line("\"login\" round trip (median)", login.median(), "ms");

    Stats reg, pay, stalled, stalled_pay;
    int bad = 0, refused = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        // The process id keeps the names apart from those of other runs, and the prefix keeps them
        // apart from the registers sent further down.
        std::string r = a.ask(register_request("fresh" + std::to_string(i) + "x" + std::to_string(::getpid())), "register");
        reg.add(ms_since(t));
        // A refusal is counted by itself because such a round trip did less work; other unexpected
        // replies go into bad.
        if (r == "registerfailed") ++refused;
        else if (r != "registersuccessful") ++bad;
    }
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        // Each series of pays has its own range of cards, because a paid card is gone. With 20
        // rounds this one spends cards 0 to 19, the one on an idle server 40 to 59, and the one
        // followed by a login 20 to 39. The table therefore needs at least three times `rounds`
        // cards.
        if (a.ask(pay_request((i * 31) % accounts, i), "cz").rfind("czsuccessful|", 0) != 0) ++bad;
        pay.add(ms_since(t));
    }
    Stats idle_pay;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the last refills are done
        auto t = Clock::now();
        if (a.ask(pay_request((i * 41 + 3) % accounts, 2 * rounds + i), "cz").rfind("czsuccessful|", 0) != 0) ++bad;
        idle_pay.add(ms_since(t));
    }
    // What another client meets: its login arrives just after a register.
    for (int i = 0; i < rounds; ++i) {
        a.send(register_request("other" + std::to_string(i) + "x" + std::to_string(::getpid())));
        // The clock starts once the register has been sent, without waiting for its reply, so the
        // figure holds whatever time b's login spends behind it.
        auto t = Clock::now();
        std::string r = b.ask(login_request(i + 5), "login");
        stalled.add(ms_since(t));
        // Takes the register's reply off the connection, or the next reading on a would mistake it
        // for its own answer.
        a.receive();
        if (r.rfind("loginsuccessful|", 0) != 0) ++bad;
    }
    for (int i = 0; i < rounds; ++i) {
        a.send(pay_request((i * 37 + 11) % accounts, rounds + i));
        a.receive();   // the reply comes first, the two lists are refilled after it
        auto t = Clock::now();
        std::string r = b.ask(login_request(i + 9), "login");
        stalled_pay.add(ms_since(t));
        if (r.rfind("loginsuccessful|", 0) != 0) ++bad;
    }
    line("\"register\" round trip (median)", reg.median(), "ms", 60);
    line("\"register\" round trip (slowest)", reg.max(), "ms");
    line("\"pay\" round trip (median)", pay.median(), "ms", 80);
    line("\"pay\" round trip (slowest)", pay.max(), "ms");
    line("\"pay\" round trip on an idle server (median)", idle_pay.median(), "ms");
    line("another client's login behind a register (median)", stalled.median(), "ms");
    line("another client's login right after a pay's reply", stalled_pay.median(), "ms");
    if (refused)
        std::printf("  (%d of %d registers answered \"registerfailed\": the engine refused the insert, see its"
                    " message above; those round trips hold no refill)\n", refused, rounds);
    if (bad) std::printf("  (%d requests got an unexpected reply)\n", bad);

    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// ---- part 2: in-process, on the server's own routines ---------------------------------

QWidget* widget_named(const char* name) {
    // Checks each top-level window itself and then everything below it, at any depth. Gives null
    // when no widget has the name, which the callers test for.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QString::fromUtf8(name)) return top;
        if (QWidget* w = top->findChild<QWidget*>(QString::fromUtf8(name))) return w;
    }
    return nullptr;
}

// The routine, then the window's own work that it leaves for the loop, up to a paint.
double timed_with_paint(const std::function<void()>& routine) {
    auto t = Clock::now();
    routine();
    // Handling the first batch of events can post new ones, such as layout work, so a second turn
    // follows. repaint then draws at once, where update would only queue the painting beyond the
    // measured time.
    QApplication::processEvents();
    QApplication::processEvents();
    if (QWidget* w = widget_named("ServerWindow")) w->repaint();
    return ms_since(t);
}

void bench_in_process(const fs::path& dir, bool day_commands, int rounds) {
    std::printf("\nIn-process, the server's routines on the same file (with the window's work up to a paint):\n");
    prepare_folder(dir, kInProcessPort);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    setenv("RT_LISTEN_ADDRESS", kIp, 1);
    rt::seam::set_program_folder(rt::gbk(dir.string()), "Quelmont");

    // Queued before run_program because that call does not return until the program ends. The zero
    // timer fires once the event loop runs; by then start-up must have made the window and opened
    // the database used here. The references it captures stay valid, since this function is still
    // waiting inside run_program.
    QTimer::singleShot(0, qApp, [&] {
        using namespace quelmont;
        Stats acc, card;
        // At least three passes however few rounds were asked for; the default of 20 rounds gives
        // five.
        for (int i = 0; i < std::max(3, rounds / 4); ++i) acc.add(timed_with_paint(reload_account_list));
        for (int i = 0; i < std::max(3, rounds / 4); ++i) card.add(timed_with_paint(reload_card_list));
        line("reload_account_list (median)", acc.median(), "ms", 50);
        line("reload_card_list (median)", card.median(), "ms", 25);
        // the engine's share: the same query and reads, nothing else
        auto scan = [](const char* statement, std::vector<const char*> columns) {
            // Reads through the server's own open database handle, so the figure can be set
            // against the reload times just above.
            Stats s;
            for (int i = 0; i < 3; ++i) {
                auto t = Clock::now();
                size_t bytes = 0;
                jet::RecordSet rs = jet::db_query(外部数据库1, statement);
                jet::db_move_first(外部数据库1, rs);
                while (!jet::db_is_past_last(外部数据库1, rs)) {
                    for (const char* c : columns) bytes += jet::db_read_field(外部数据库1, rs, c).size();
                    jet::db_move_next(外部数据库1, rs);
                }
                jet::db_close_recordset(外部数据库1, rs);
                // Adds 1 ms only if no byte was read and otherwise 0. It gives bytes a use, so the
                // reads cannot be dropped as having no effect.
                s.add(ms_since(t) + static_cast<double>(bytes == 0));
            }
            return s.median();
        };
        line("  of which the scan of Users and its reads", scan("select * from Users order by id asc", {"Id", "Uid", "Uday"}),
             "ms");
        line("  of which the scan of Card and its reads", scan("select * from Card order by id asc", {"CardNumber", "ID"}),
             "ms");
        // what a "pay" changes besides the lists: one card deleted, one account updated, each durable
        Stats del, upd;
        for (int i = 0; i < 5; ++i) {
            auto t = Clock::now();
            // Cards 90000 to 90004 lie above those the pays spend in the first part with the usual
            // number of rounds. They exist only if the table was made with more than 90,004 cards.
            jet::db_execute(外部数据库1, "delete from Card where CardNumber=?", {card_number(90000 + i)});
            del.add(ms_since(t));
            t = Clock::now();
            jet::db_execute(外部数据库1, "update Users set Uday=? where Uid=?", {"40", enc(numbered("user", 777 + i))});
            upd.add(ms_since(t));
        }
        line("a durable card delete, as \"pay\" runs it (median)", del.median(), "ms");
        line("a durable account update, as \"pay\" runs it (median)", upd.median(), "ms");

        if (day_commands) {
            line("\"扣除当天\" (deduct_one_day)", timed_with_paint(deduct_one_day) / 1000.0, "s");
            // The answer has to be queued before the call, because the routine asks for the number
            // of days in an input box and nobody is there to fill it in.
            rt::seam::queue_input_answer(true, "3");
            line("\"补贴时间\" (grant_days_to_all, 3 days)", timed_with_paint(grant_days_to_all) / 1000.0, "s");
        } else {
            std::printf("  \"扣除当天\" and \"补贴时间\": not run (--no-day-commands)\n");
        }

        // The log: one connection's line appended, then the loop's turn, as a client's arrival.
        auto* log = qobject_cast<QPlainTextEdit*>(widget_named("信息显示框"));
        // Starts from an empty log, so that the count in `lines` begins at 0.
        clear_log();
        const rt::Text one = "客户进入："_gbk + "127.0.0.1:54321\r\n";
        rt::Text block;
        for (int i = 0; i < 1000; ++i) block += one;
        int lines = 0;
        for (int target : {200, 20000, 200000}) {
            // Fills up in blocks of 1000 while they fit and then line by line. For 200 no block
            // fits; the 400 timed lines then bring the count to 600, and 19 blocks and 400 single
            // lines lead on to exactly 20,000.
            while (lines + 1000 <= target) {
                rt::edit_append_text(ServerWindow, server_window::信息显示框, block);
                lines += 1000;
            }
            while (lines < target) {
                rt::edit_append_text(ServerWindow, server_window::信息显示框, one);
                ++lines;
            }
            // Works off what the filling left in the queue, so it is not charged to the first
            // timed line.
            QApplication::processEvents();
            const int n = 400;
            auto t = Clock::now();
            for (int i = 0; i < n; ++i) {
                rt::edit_append_text(ServerWindow, server_window::信息显示框, one);
                QApplication::processEvents();
                if (log) log->viewport()->repaint();
            }
            lines += n;
            std::string what = "one log line appended at " + std::to_string(target) + " lines";
            // Milliseconds for all n lines become microseconds for one: 80 ms for 400 lines give
            // 200 us.
            line(what.c_str(), ms_since(t) * 1000.0 / n, "us");
        }
        if (log) {
            line("log box scrolled to its top and painted",
                 timed_with_paint([log] { log->verticalScrollBar()->setValue(0); }), "ms");
            line("log box scrolled to its end and painted",
                 timed_with_paint([log] { log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum()); }),
                 "ms");
        }
        line("\"删除日志\" at 200,000 lines", timed_with_paint(clear_log), "ms");
        // Closing the window ends the server's event loop, so run_program returns and the
        // benchmark can go on.
        rt::destroy_window(ServerWindow);
    });
    rt::seam::run_program(quelmont::server_program_entry);
    fs::current_path(old);
}

}  // namespace

int main(int argc, char** argv) {
    int accounts = 100000, cards = 100000, rounds = 20;
    bool day_commands = true, binary = true, in_process = true;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--accounts" && i + 1 < argc) accounts = std::atoi(argv[++i]);
        else if (a == "--cards" && i + 1 < argc) cards = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--no-day-commands") day_commands = false;
        else if (a == "--binary-only") in_process = false;
        else if (a == "--in-process-only") binary = false;
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_server [--accounts N] [--cards N] [--rounds N] [--no-day-commands]"
                                 " [--binary-only|--in-process-only] [--keep DIR]\n");
            return 64;
        }
    }
    // Set only when the caller has not chosen a platform, so the window can still be shown on a
    // screen. It has to come before init_run_time, since Qt reads the variable when the
    // application object is made.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    rt::init_run_time(argc, argv, "bench_server");

    fs::path dir = fs::temp_directory_path() / ("bench-server-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path kept = keep.empty() ? fs::path() : fs::path(keep) / "ServerData.Mdb";
    // A kept file is used as it is, without comparing it with --accounts and --cards. These should
    // be the numbers it was made with, because the requests pick accounts and cards by index.
    if (!kept.empty() && fs::exists(kept)) {
        fs::copy_file(kept, dir / "ServerData.Mdb");
        std::printf("bench_server: ServerData.Mdb taken from %s\n", kept.c_str());
    } else {
        auto t = Clock::now();
        if (!make_database(dir / "ServerData.Mdb", accounts, cards)) return 1;
        std::printf("bench_server: ServerData.Mdb with %d accounts and %d cards made in %.1f s\n", accounts, cards,
                    ms_since(t) / 1000.0);
        // Copied before any measurement runs, so the kept file holds the fresh data and a later
        // run starts from the same state.
        if (!kept.empty()) {
            fs::create_directories(kept.parent_path());
            fs::copy_file(dir / "ServerData.Mdb", kept);
        }
    }
    if (binary) bench_binary(dir, accounts, cards, rounds);
    if (in_process) bench_in_process(dir, day_commands, rounds);
    std::error_code ec;
    fs::remove_all(dir, ec);
    // _Exit does not write out buffered output, so this must come first or the last figures could
    // be lost.
    std::fflush(nullptr);
    // Ends the process without running the destructors of static objects or the exit handlers, so
    // nothing of Qt or of the server is torn down here.
    std::_Exit(0);
}
