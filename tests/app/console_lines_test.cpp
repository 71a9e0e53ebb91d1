// The host's loop running the operator's lines through the console's
// commands, as the program's entry wires them: typing order, the echo and the
// replies, and a command's effect on the cars.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/connection.h"
#include "host/host_loop.h"
#include "support/console_host.h"

namespace {

using ::testing::ElementsAre;

TEST(HostLoopConsole, LinesRunInTypingOrderInTheNextPass) {
    ConsoleHostFixture f;
    f.host.commands->take_all();
    f.host.commands->push("");
    f.host.commands->push("   ");
    f.host.commands->push("nonsense");
    run_console_lines(f.host);
    EXPECT_EQ(f.log.lines, std::vector<std::string>{"unknown command (help)"});
    EXPECT_TRUE(f.host.commands->take_all().empty());
}

// A line from another caller (the web admin): logged with its caller, and
// the command's reply both goes to the log, as the console shows it, and
// comes back to the caller, a refusal as well as an answer.
TEST(HostLoopConsole, ALineWithAReplyGetsItsCommandsReply) {
    ConsoleHostFixture f;
    std::vector<CommandReply> replies;
    auto reply = [&](CommandReply r) { replies.push_back(std::move(r)); };
    f.host.commands->push(QueuedCommand{"nonsense\x1b", "admin from 127.0.0.1:5000", reply});
    f.host.commands->push("set laps 4");
    f.host.commands->push(QueuedCommand{"set laps 5", "admin from [::1]:6000", reply});
    f.host.commands->push(QueuedCommand{"verbose -1", "admin from [::1]:6000", reply});
    f.host.commands->push(QueuedCommand{"set laps x", "admin from [::1]:6000", reply});
    run_console_lines(f.host);
    EXPECT_EQ(f.log.lines,
              (std::vector<std::string>{"> nonsense\\x1b (admin from 127.0.0.1:5000)", "unknown command (help)",
                                        "laps = 4", "> set laps 5 (admin from [::1]:6000)", "laps = 5",
                                        "> verbose -1 (admin from [::1]:6000)"}));
    // Silenced on the console, the caller still gets every answer.
    EXPECT_EQ(replies, (std::vector<CommandReply>{{false, {}, "unknown command (help)"},
                                                  {true, {"laps = 5"}, ""},
                                                  {true, {"verbose = -1"}, ""},
                                                  {false, {}, "set laps: 'x' is not a whole number"}}));
    EXPECT_EQ(f.settings.laps, 5);
}

TEST(HostLoopConsole, TheOperatorsKickDropsTheCar) {
    ConsoleHostFixture f;
    add_car(f.host, 5);
    f.host.commands->push("kick 5");
    run_console_lines(f.host);
    sweep_dead_cars(f.host);
    EXPECT_THAT(f.log.lines,
                ElementsAre("car 5 kicked", "[car 5] dropped: kicked by the operator", "[car 5] disconnected"));
}

// The loop prints replies at level 0: below it the console shows nothing,
// refusals included, while the commands still act.
TEST(HostLoopConsole, NegativeVerbositySilencesConsoleOutput) {
    ConsoleHostFixture f;
    HostState& host = f.host;
    add_car(host, 2, TrackMenu).driver_name = "Ann";
    for (const char* line : {"verbose -1", "help", "list", "bogus", "set nothing", "autogreen off"})
        host.commands->push(line);
    run_console_lines(host);
    EXPECT_TRUE(f.log.lines.empty());
    EXPECT_FALSE(host.race.autogreen);
}

// quit asks the loop to stop (the program then ends with status 0, which the
// console's process test checks); it prints nothing and sends nothing, and
// the lines queued after it are not run.
TEST(HostLoopConsole, QuitStopsTheLoopAndNothingAfterItRuns) {
    for (const char* line : {"quit now", "  quit"}) {
        ConsoleHostFixture f;
        CarConnection& c = add_car(f.host, 2, InSession);
        f.host.commands->push(line);
        f.host.commands->push("autogreen off");
        run_console_lines(f.host);
        EXPECT_TRUE(f.host.race.stop_requested) << line;
        EXPECT_TRUE(f.host.race.autogreen) << line;
        EXPECT_TRUE(f.log.lines.empty()) << line;
        EXPECT_TRUE(take_messages(c).empty()) << line;
    }
}

// A program's lines (the meeting program's) take the operator's path: logged
// with the program as their caller, run by the interpreter, each reply handed
// back; the operator's own lines are shown to it.
TEST(HostLoopProgram, ItsLinesRunAsTheOperatorsWithItsName) {
    ConsoleHostFixture f;
    std::vector<std::string> due = {"set laps 7", "set laps x", "go"};
    std::vector<std::pair<std::string, CommandReply>> answered, operators;
    f.host.program.caller = "meeting";
    f.host.program.next_line = [&]() -> std::optional<std::string> {
        if (due.empty()) return std::nullopt;
        std::string line = due.front();
        due.erase(due.begin());
        return line;
    };
    f.host.program.answered = [&](const std::string& line, const CommandReply& r) { answered.emplace_back(line, r); };
    f.host.program.operator_ran = [&](const std::string& line, const CommandReply& r) {
        operators.emplace_back(line, r);
    };
    f.host.commands->push("set laps 3");
    run_console_lines(f.host);
    run_program_lines(f.host);
    EXPECT_EQ(f.log.lines, (std::vector<std::string>{"laps = 3", "> set laps 7 (meeting)", "laps = 7",
                                                     "> set laps x (meeting)", "set laps: 'x' is not a whole number",
                                                     "> go (meeting)", "go: no session initialised"}));
    EXPECT_EQ(f.host.race.settings.laps, 7);
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered[1].second, (CommandReply{false, {}, "set laps: 'x' is not a whole number"}));
    ASSERT_EQ(operators.size(), 1u);
    EXPECT_EQ(operators[0].first, "set laps 3");

    // A program that keeps giving lines gets a bounded share of the pass.
    int given = 0;
    f.host.program.next_line = [&]() -> std::optional<std::string> { return ++given, std::string("show"); };
    run_program_lines(f.host);
    EXPECT_EQ(given, max_program_lines_per_pass);
}


}  // namespace
