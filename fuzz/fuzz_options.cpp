// The command-line parser with arbitrary arguments (the input split at NUL
// bytes). A file named after --log is replaced by /dev/null so the fuzzer
// leaves no files behind; the usage text goes to /dev/null too.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        std::fflush(stdout);
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::reset_for_input(fuzz::every_line);
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) args.push_back(current);
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--log") args[i + 1] = "/dev/null";

    const CommandLine result = parse_command_line(args);
    if (!result.exit_now) {
        FUZZ_CHECK(options().first_car >= 1 && options().first_car <= 39);
        FUZZ_CHECK(result.status == 0);
    } else {
        FUZZ_CHECK(result.status == 0 || result.status == 1);
    }
    fuzz_logger().print(0, "%d %s %s %s %d", options().port, options().host_name.c_str(), options().host_nick.c_str(),
                        options().proxy_host.c_str(), options().proxy_port);
    reset_settings();  // closes a log file
    return 0;
}
