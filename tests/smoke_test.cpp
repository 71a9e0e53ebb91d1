/*
 * Pins crc16 to 0x4B37, the well-known CRC-16/MODBUS check value for "123456789".
 */
#include <gtest/gtest.h>
#include "link/frame.h"
TEST(Smoke, Crc) { EXPECT_EQ(crc16(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0x4B37); }
