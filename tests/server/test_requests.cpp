// Enciphered requests from a real TCP client against a real database file: login,
// register and pay, the requests that get no reply, and where each reply goes.
#include <optional>

#include "server/core/field_cipher.h"
#include "server_folder.h"

using namespace testserver;
using rt::Text;

namespace {

// Sends requests over TCP to the running server and checks the deciphered replies, then the Users
// and Card tables. A request passes through request, which enciphers it, and ask, which sends it
// and turns the answer into plain text or nothing. Most tests fill the database with prepare and
// talk to the server inside the lambda given to run, as it listens only while that runs. Requests,
// replies and the account columns share this key, and a recharge adds 30 days.
const std::string key = "request-test-key";

std::string S(const std::string& plain) { return quelmont::encrypt_to_hex(plain, key); }

// Enciphers twice: the command and fields are each enciphered, joined with "|", and the whole is
// enciphered again. The fields must already have gone through S, while the command is enciphered
// here. Since the inner parts are hex, "|" can only be a separator.
std::string request(const std::string& command, const std::vector<std::string>& fields) {
    std::string plain = S(command);
    for (const std::string& f : fields) plain += "|" + f;
    return S(plain);
}

// Checks for whole bytes written as upper-case hex. An empty string passes, so ask deals with that
// case first.
bool upper_hex(const std::string& s) {
    if (s.size() % 2) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The plain reply, or nothing when none came. A request that gets none is given time to
// be handled, so the next one arrives on its own.
std::optional<std::string> ask(Client& c, const std::string& data, bool expect_reply) {
    c.send(data);
    std::string got;
    if (expect_reply) {
        // A reply may arrive in pieces, so each poll adds what has come and stops at the first
        // bytes; the short wait after it collects the rest.
        seam::wait_until([&] { got += c.take(); return !got.empty(); }, 3000);
        seam::wait(30);
    } else {
        // Silence can only be judged by waiting, so a late reply would be counted against the next
        // request on the same connection.
        seam::wait(150);
    }
    got += c.take();
    if (got.empty()) return std::nullopt;
    EXPECT_TRUE(upper_hex(got)) << got;
    return quelmont::decrypt_from_hex(got, key);
}

const std::string card1 = "0123456789ABCDEF0123456789ABCDEF";
const std::string card2 = "FEDCBA9876543210FEDCBA9876543210";

class Requests : public ServerRun {
protected:
    // days becomes NewUserGiveDay, the days a newly registered account starts with; the existing
    // users keep the values set below.
    bool prepare(ServerFolder& f, const std::string& days = "3") {
        f.set_config(config(std::to_string(port_of(f)), days));
        f.set_secrets(secrets(key, db_password));
        if (!f.make_database()) return false;
        auto user = [](const char* n, const char* p, const char* q, const char* d) {
            return std::pair<std::string, std::vector<std::string>>{
                "insert into Users(Uid, Pwd, Qq, Uday) values(?, ?, ?, ?)", {S(n), S(p), S(q), d}};
        };
        // Card numbers are inserted as plain text although a pay request sends them enciphered, so
        // the server has to decipher the field before it can find the card.
        return run_sql(f.dir / "ServerData.Mdb",
                       {user("alice", "pw1", "11111", "0"), user("bob", "pw2", "22222", "1"),
                        user("carol", "pw3", "33333", "35"), user("dave", "pw4", "44444", "-5"),
                        {"insert into Card(CardNumber) values(?)", {card1}},
                        {"insert into Card(CardNumber) values(?)", {card2}}});
    }
    static int port_of(const ServerFolder& f) { return 21000 + std::stoi(f.ip.substr(f.ip.rfind('.') + 1)); }
};

TEST_F(Requests, EachCommandIsAnsweredAsItsOutcomeSaysAndMalformedOnesAreDropped) {
    ServerFolder f("requests", "127.0.2.60");
    ASSERT_TRUE(prepare(f)) << "the database could not be made and filled";
    // A reply of nullopt means that the server must stay silent.
    struct Step { const char* what; std::string data; std::optional<std::string> reply; };
    // The order matters, as later steps build on earlier ones. Erin can log in only after
    // registering. Card1 takes dave from -5 to 25 and is then used up, so its second use fails.
    // Card2 is first offered for an unknown name and must survive that, so that carol can go from
    // 35 to 65 with it.
    const std::vector<Step> steps = {
        {"login, no days left", request("login", {S("alice"), S("pw1")}), "noday"},
        {"login, one day", request("login", {S("bob"), S("pw2")}), "loginsuccessful|1"},
        {"login, 35 days", request("login", {S("carol"), S("pw3")}), "loginsuccessful|35"},
        {"login, days below zero", request("login", {S("dave"), S("pw4")}), "noday"},
        {"login, wrong password", request("login", {S("bob"), S("pw1")}), "loginfailed"},
        {"login, no such account", request("login", {S("zed"), S("pw2")}), "loginfailed"},
        {"login, a further field is ignored", request("login", {S("bob"), S("pw2"), S("x"), S("y")}),
         "loginsuccessful|1"},
        {"command word in another case", request("Login", {S("bob"), S("pw2")}), std::nullopt},
        {"command word with a trailing blank", request("login ", {S("bob"), S("pw2")}), std::nullopt},
        {"login with two fields", request("login", {S("bob")}), std::nullopt},
        {"register with three fields", request("register", {S("erin"), S("pw5")}), std::nullopt},
        {"another command word", request("delete", {S("bob"), S("pw2")}), std::nullopt},
        {"not cipher text at all", "hello there", std::nullopt},
        {"register, name taken", request("register", {S("alice"), S("new"), S("1")}), "registerbeing"},
        {"register, new name", request("register", {S("erin"), S("pw5"), S("55555")}), "registersuccessful"},
        {"the new account has the days of NewUserGiveDay", request("login", {S("erin"), S("pw5")}),
         "loginsuccessful|3"},
        {"pay, -5 days become 25", request("pay", {S("dave"), S(card1)}), "czsuccessful|25"},
        {"pay, the same card again", request("pay", {S("dave"), S(card1)}), "czfailed"},
        {"pay for a name not registered", request("pay", {S("nobody"), S(card2)}), std::nullopt},
        {"pay with two fields", request("pay", {S("carol")}), std::nullopt},
        {"pay, the card stayed usable", request("pay", {S("carol"), S(card2)}), "czsuccessful|65"},
    };
    std::vector<Text> accounts_after_register, cards_after_pay;
    run([&] {
        // One connection serves all the steps, so a dropped request must not end it or spoil the
        // next one.
        Client c(f.ip, port_of(f));
        ASSERT_TRUE(c.ok());
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            EXPECT_EQ(ask(c, s.data, s.reply.has_value()), s.reply);
            // Taken right after its step and before later requests can change the lists. The text
            // must match the step's what exactly, or the snapshot stays empty.
            if (std::string(s.what) == "register, new name") accounts_after_register = seam::list_items(server_id, "显示帐号列表框");
            if (std::string(s.what) == "pay, -5 days become 25") cards_after_pay = seam::list_items(server_id, "显示卡号列表框");
        }
    });
    ASSERT_EQ(accounts_after_register.size(), 5u) << "the list is refilled after a registration";
    EXPECT_EQ(accounts_after_register[4], "ID：5 帐号：erin 剩余：3天"_gbk);
    EXPECT_EQ(cards_after_pay, std::vector<Text>{card2}) << "and the card list after a recharge";
    const fs::path db = f.dir / "ServerData.Mdb";
    // Read in Id order: alice 0, bob 1, carol 65, dave 25 and the new erin 3.
    EXPECT_EQ(column_of(db, "select * from Users order by id asc", "Uday"),
              (std::vector<std::string>{"0", "1", "65", "25", "3"}));
    EXPECT_EQ(column_of(db, "select * from Users where Uid=?", "Pwd", {S("alice")}), std::vector<std::string>{S("pw1")})
        << "a taken name is left as it was";
    EXPECT_TRUE(column_of(db, "select * from Card", "CardNumber").empty());
}

TEST_F(Requests, ARechargeThatCannotBeStoredKeepsTheCard) {
    ServerFolder f("pay-overflow", "127.0.2.63");
    ASSERT_TRUE(prepare(f)) << "the database could not be made and filled";
    // 2147483647 is the largest signed 32-bit value, so 30 more days would give 2147483677, which
    // does not fit.
    ASSERT_TRUE(run_sql(f.dir / "ServerData.Mdb", {{"update Users set Uday=? where Uid=?", {"2147483647", S("carol")}}}));
    std::optional<std::string> got;
    run([&] {
        Client c(f.ip, port_of(f));
        ASSERT_TRUE(c.ok());
        got = ask(c, request("pay", {S("carol"), S(card1)}), false);
    });
    EXPECT_EQ(got, std::nullopt) << "the days do not fit: no reply";
    const fs::path db = f.dir / "ServerData.Mdb";
    EXPECT_EQ(column_of(db, "select * from Users where Uid=?", "Uday", {S("carol")}),
              std::vector<std::string>{"2147483647"});
    // The days alone would not show whether the card had been spent, so the Card table is checked
    // as well.
    auto cards = column_of(db, "select * from Card order by id asc", "CardNumber");
    EXPECT_NE(std::find(cards.begin(), cards.end(), card1), cards.end()) << "the card is still there";
}

TEST_F(Requests, TheReplyGoesToTheClientThatAskedAlone) {
    ServerFolder f("reply-to", "127.0.2.61");
    ASSERT_TRUE(prepare(f)) << "the database could not be made and filled";
    std::optional<std::string> to_b;
    std::string to_a;
    run([&] {
        Client a(f.ip, port_of(f)), b(f.ip, port_of(f));
        ASSERT_TRUE(a.ok() && b.ok());
        // Gives the server time to take both connections before one of them asks.
        seam::wait(50);
        to_b = ask(b, request("login", {S("carol"), S("pw3")}), true);
        // Leaves time for a reply sent to the wrong client to arrive before a is read.
        seam::wait(100);
        to_a = a.take();
    });
    EXPECT_EQ(to_b, "loginsuccessful|35");
    EXPECT_EQ(to_a, "");
}

// A client that shuts its sending side right after its request has not gone: it gets
// its reply, then the connection ends.
TEST_F(Requests, AHalfClosedClientGetsTheReplyToWhatItAsked) {
    ServerFolder f("half-close", "127.0.2.64");
    ASSERT_TRUE(prepare(f)) << "the database could not be made and filled";
    struct Case { std::string data; std::string reply; };
    const std::vector<Case> cases = {
        {request("login", {S("carol"), S("pw3")}), "loginsuccessful|35"},
        {request("register", {S("erin"), S("pw5"), S("55555")}), "registersuccessful"},
        {request("pay", {S("bob"), S(card1)}), "czsuccessful|31"},
    };
    std::vector<std::string> replies;
    std::vector<bool> ended;
    run([&] {
        for (const Case& c : cases) {
            Client cl(f.ip, port_of(f));
            // The sending side is shut straight after the request, so the server may see the end
            // of input before it has answered.
            cl.send(c.data);
            cl.half_close();
            std::string got;
            // Data is taken on each poll while waiting for the end, and once more afterwards for
            // bytes that came in between.
            bool end = seam::wait_until([&] { got += cl.take(); return cl.ended(); }, 3000);
            got += cl.take();
            // "(none)" keeps one entry per case, so a missing reply shows at its own place in the
            // comparison.
            replies.push_back(got.empty() ? "(none)" : quelmont::decrypt_from_hex(got, key));
            ended.push_back(end);
        }
    });
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(c.reply);
    EXPECT_EQ(replies, want);
    EXPECT_EQ(ended, std::vector<bool>(cases.size(), true));
    // The registration must have been stored too, not just answered.
    EXPECT_EQ(column_of(f.dir / "ServerData.Mdb", "select * from Users where Uid=?", "Qq", {S("erin")}),
              std::vector<std::string>{S("55555")});
}

TEST_F(Requests, WithoutADatabaseEveryCommandGetsItsFailureReply) {
    ServerFolder f("no-database", "127.0.2.62");
    // prepare is not used because it would make the database. The secrets are still needed, as the
    // server must decipher the request to know which failure reply fits.
    f.set_config(config(std::to_string(port_of(f))));
    f.set_secrets(secrets(key, db_password));
    std::vector<std::optional<std::string>> replies;
    run([&] {
        Client c(f.ip, port_of(f));
        replies.push_back(ask(c, request("login", {S("bob"), S("pw2")}), true));
        replies.push_back(ask(c, request("register", {S("bob"), S("pw2"), S("1")}), true));
        // Here pay is answered with czfailed, unlike a recharge for an unknown name with a working
        // database, which gets no reply.
        replies.push_back(ask(c, request("pay", {S("bob"), S(card1)}), true));
    });
    EXPECT_EQ(replies, (std::vector<std::optional<std::string>>{"loginfailed", "registerfailed", "czfailed"}));
}

}  // namespace
