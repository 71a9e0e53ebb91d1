// The web admin in front of the host's loop running the console's commands,
// as the program wires them: the console's answers reach the caller, the
// token's rules hold, and the command table decides what may run from the web.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/interpreter.h"
#include "host/host_loop.h"
#include "race/setting_table.h"
#include "support/console_host.h"
#include "support/web_client.h"
#include "web/web_server.h"

namespace {

using namespace web_client;
using namespace std::chrono_literals;

// A host whose loop is a thread running the queued lines, as the real loop's
// pass does, and a web server in front of it.
struct WebFixture {
    explicit WebFixture(WebServerConfig config = {}) {
        config.port = 0;
        config.token = token;
        config.commands = f.host.commands;
        EXPECT_EQ(server.start(config), "");
        port = server.port();
        loop = std::thread([this] {
            while (!stop) {
                run_console_lines(f.host);
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~WebFixture() {
        stop = true;
        loop.join();
        server.stop();
    }
    ConsoleHostFixture f;
    WebServer server;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread loop;
};

TEST(WebAdmin, TokenRulesAndTheConsolesAnswer) {
    WebFixture w;
    struct Case {
        const char* what;
        std::string authorization;
        int status;
    };
    const Case refused[] = {
        {"missing", "", 401},
        {"wrong", "Bearer wrong-token-0123456789abcdef", 401},
        {"other scheme", "Basic " + token, 401},
        {"a prefix of the right one", "Bearer " + token.substr(0, 10), 401},
    };
    for (const Case& c : refused) {
        const Reply r = command(w.port, R"({"command":"set laps 7"})", c.authorization);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.json()["ok"], false) << c.what;
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(w.f.settings.laps, 20) << "nothing ran";

    const Reply r = command(w.port, R"({"command":"set laps 7"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), nlohmann::json::parse(R"({"ok":true,"lines":["laps = 7"]})"));
    EXPECT_EQ(w.f.settings.laps, 7);

    // A command that ran and did nothing is no bad request: 200, with the reason.
    const Reply unknown = command(w.port, R"({"command":"bogus"})");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.json(),
              nlohmann::json::parse(R"json({"ok":false,"lines":[],"error":"unknown command (help)"})json"));
    const Reply help = command(w.port, R"({"command":"help"})");
    ASSERT_TRUE(help.json()["lines"].is_array());
    EXPECT_EQ(help.json()["lines"][0].get<std::string>().substr(0, 9), "commands:");

    // Logged like console lines, with the caller; the token nowhere.
    std::vector<std::string> echoed;
    for (const auto& line : w.f.log.lines) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        if (line.rfind("> ", 0) == 0) echoed.push_back(line.substr(0, line.find(" (admin from 127.0.0.1:")));
    }
    EXPECT_EQ(echoed, (std::vector<std::string>{"> set laps 7", "> bogus", "> help"}));

    // With the console silenced the caller still gets every answer.
    const struct {
        const char* body;
        const char* reply;
    } silenced[] = {
        {R"({"command":"verbose -1"})", R"({"ok":true,"lines":["verbose = -1"]})"},
        {R"({"command":"set laps abc"})", R"({"ok":false,"lines":[],"error":"set laps: 'abc' is not a whole number"})"},
        {R"({"command":"kick 2"})", R"({"ok":false,"lines":[],"error":"no car 2"})"},
        {R"({"command":"set laps 9"})", R"({"ok":true,"lines":["laps = 9"]})"},
    };
    for (const auto& c : silenced) {
        const Reply answer = command(w.port, c.body);
        EXPECT_EQ(answer.status, 200) << c.body;
        EXPECT_EQ(answer.json(), nlohmann::json::parse(c.reply)) << c.body;
    }

    const Reply quit = command(w.port, R"({"command":"quit"})");
    EXPECT_EQ(quit.status, 200);
    EXPECT_TRUE(w.f.host.race.stop_requested);
}

// The console's command table, read-only for the token holder: the admin
// page's hints come from it, and a command it marks console-only is refused
// before it reaches the loop.
TEST(WebAdmin, CommandListAndConsoleOnlyCommands) {
    WebServerConfig config;
    config.command_list = command_list();
    for (CommandInfo& c : config.command_list)
        if (c.name == "quit") c.web = false;
    WebFixture w(config);

    EXPECT_EQ(request(w.port, http::verb::get, "/api/commands").status, 401);
    EXPECT_EQ(request(w.port, http::verb::post, "/api/commands", {}, {{"Authorization", "Bearer " + token}}).status,
              405);
    const Reply listed = request(w.port, http::verb::get, "/api/commands", {}, {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(listed.status, 200);
    const nlohmann::json body = listed.json();
    ASSERT_TRUE(body["commands"].is_array());
    ASSERT_EQ(body["commands"].size(), config.command_list.size());
    for (std::size_t i = 0; i < config.command_list.size(); ++i) {
        const CommandInfo& c = config.command_list[i];
        EXPECT_EQ(body["commands"][i],
                  (nlohmann::json{{"name", c.name}, {"args", c.args}, {"help", c.help}, {"web", c.web}}))
            << c.name;
    }
    ASSERT_EQ(body["settings"].size(), setting_table().size());
    const nlohmann::json& tracklen = body["settings"][8];
    EXPECT_EQ(tracklen["name"], "tracklen");
    EXPECT_EQ(tracklen["min"], 0);
    EXPECT_EQ(tracklen["max"], 4294967295LL);
    EXPECT_EQ(body["switches"][0],
              (nlohmann::json{{"name", "autogo"}, {"default", true}, {"help", switch_table()[0].help}}));

    const char* refused = R"({"ok":false,"lines":[],"error":"quit: runs at the console only, not from the web"})";
    for (const char* line : {R"({"command":"quit"})", R"({"command":" \tquit now"})"}) {
        const Reply r = command(w.port, line);
        EXPECT_EQ(r.status, 200) << line;
        EXPECT_EQ(r.json(), nlohmann::json::parse(refused)) << line;
    }
    // A longer word is another command: the loop answers it.
    EXPECT_EQ(command(w.port, R"({"command":"quitting"})").json()["error"], "unknown command (help)");
    EXPECT_EQ(command(w.port, R"({"command":"set laps 5"})").json()["ok"], true);
    EXPECT_FALSE(w.f.host.race.stop_requested);
    for (const auto& line : w.f.log.lines) {
        EXPECT_EQ(line.find("quit (admin"), std::string::npos) << line;
        EXPECT_EQ(line.find("quit now"), std::string::npos) << line;
    }
}

}  // namespace
