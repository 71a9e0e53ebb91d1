// The join kit: what players are told to set and dial, for each telnet mode,
// and the READMEs holding the same text.
#include "web/join_kit.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

TEST(JoinKit, DialStringsAndSerialLinesFollowTheAddressAndMode) {
    struct Case {
        JoinKitInput input;
        const char* dial;
        const char* digits;
        const char* serial;
        bool modem_command;
        bool warning;
    };
    const Case cases[] = {
        {{"192.168.0.7", 2323, JoinLinkMode::Plain},
         "ATDT 192.168.0.7:2323",
         "ATDT1921680000072323",
         "serial1=modem listenport:0",
         false,
         false},
        {{"10.1.20.255", 65535, JoinLinkMode::DosboxTelnet},
         "ATDT 10.1.20.255:65535",
         "ATDT01000102025565535",
         "serial1=modem listenport:0 telnet:1",
         true,
         false},
        {{"race.example.net", 2323, JoinLinkMode::Telnet},
         "ATDT race.example.net:2323",
         "",
         "serial1=modem listenport:0",
         false,
         true},
        // Not IPv4, though it looks close: no digits-only form.
        {{"1.2.3", 23, JoinLinkMode::Plain}, "ATDT 1.2.3:23", "", "serial1=modem listenport:0", false, false},
        {{"1.2.3.256", 23, JoinLinkMode::Plain}, "ATDT 1.2.3.256:23", "", "serial1=modem listenport:0", false, false},
        {{"1.2.3.4.5", 23, JoinLinkMode::Plain}, "ATDT 1.2.3.4.5:23", "", "serial1=modem listenport:0", false, false},
    };
    for (const Case& c : cases) {
        const JoinKit kit = make_join_kit(c.input);
        SCOPED_TRACE(c.input.address);
        EXPECT_EQ(kit.dial, c.dial);
        EXPECT_EQ(kit.digits, c.digits);
        ASSERT_EQ(kit.serial_lines.size(), 2u);
        EXPECT_EQ(kit.serial_lines[0], "[serial]");
        EXPECT_EQ(kit.serial_lines[1], c.serial);
        EXPECT_EQ(!kit.modem_command.empty(), c.modem_command);
        EXPECT_EQ(!kit.warning.empty(), c.warning);
        // The phone book maps a short number to the same address and port.
        EXPECT_EQ(kit.phonebook_line, kit.phonebook_number + " " + std::string(c.dial).substr(5));
        // The downloadable fragment holds the serial lines as lines of their own.
        EXPECT_NE(kit.conf.find("\n[serial]\n" + kit.serial_lines[1] + "\n"), std::string::npos) << kit.conf;
    }
}

TEST(JoinKit, OnlyDialableAddressesComeFromAHostHeader) {
    EXPECT_EQ(address_from_host_header("race.example.net:8080"), "race.example.net");
    EXPECT_EQ(address_from_host_header("192.168.0.7"), "192.168.0.7");
    EXPECT_EQ(address_from_host_header("[::1]:8080"), std::nullopt);
    EXPECT_EQ(address_from_host_header("evil\"><script>:80"), std::nullopt);
    EXPECT_EQ(address_from_host_header(""), std::nullopt);
    EXPECT_EQ(address_from_host_header(std::string(300, 'a')), std::nullopt);
    EXPECT_TRUE(dialable_address("a-b.example"));
    EXPECT_FALSE(dialable_address("a b"));
}

// The players' part of both READMEs is the kit's own text for the default
// port, so that what the page and `--join-kit` say never drifts from them.
TEST(JoinKit, TheReadmesHoldTheKitsText) {
    const std::string text = join_kit_text({"<your address>", 2323, JoinLinkMode::Plain});
    for (const char* file : {"/packaging/linux/README", "/packaging/windows/README.txt"}) {
        std::ifstream in(std::string(OVALHUB_SOURCE_DIR) + file);
        ASSERT_TRUE(in) << file;
        std::stringstream readme;
        readme << in.rdbuf();
        EXPECT_NE(readme.str().find(text), std::string::npos)
            << file << " should hold, as `ovalhub --join-kit` prints it:\n"
            << text;
    }
}

}  // namespace
