// Hexadecimal, phase-resolution and system error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "quem/errors.h"
#include "quem/sysutil.h"
#include "support/capture.h"

namespace {

TEST(HexText, BytesStepsAndTheLimit) {
  const unsigned char bytes[] = {0x01, 0xAB, 0xFF, 0x00};
  EXPECT_STREQ(u_hex_text(bytes, 4, 1), "0x01ABFF00");
  // A step of -1 walks backwards from the last byte, so the bytes come out reversed.
  EXPECT_STREQ(u_hex_text(bytes + 3, 4, -1), "0x00FFAB01");
  EXPECT_STREQ(u_hex_text(bytes, 0, 1), "0x");
  unsigned char many[49];
  for (int i = 0; i < 49; ++i) many[i] = static_cast<unsigned char>(i);
  // More than 48 bytes are not written out; the text is just "0x*".
  EXPECT_STREQ(u_hex_text(many, 49, 1), "0x*");
  std::string text = u_hex_text(many, 48, 1);
  EXPECT_EQ(text.size(), 2u + 96u);
  EXPECT_EQ(text.substr(0, 8), "0x000102");
  // 48 bytes give "0x" plus 96 digits, and the last two bytes, 46 and 47, end it as "2E2F".
  EXPECT_EQ(text.substr(94), "2E2F");
}

TEST(HexText, FloatAndDoubleMostSignificantFirst) {
  // The float's bit pattern is printed as one number, most significant digit first, not byte by
  // byte.
  EXPECT_STREQ(u_hex_float(1.0f), "0x3F800000");
  EXPECT_STREQ(u_hex_double(-2.0), "0xC000000000000000");
  // Every digit of the width is written, leading zeros included.
  EXPECT_STREQ(u_hex_float(0.0f), "0x00000000");
  EXPECT_STREQ(u_hex_float(std::numeric_limits<float>::denorm_min()), "0x00000001");
  EXPECT_STREQ(u_hex_double(std::numeric_limits<double>::denorm_min()), "0x0000000000000001");
}

TEST(PhaseRes, Names) {
  struct Case { int code; const char *text; } cases[] = {
      {0, "LO (0)"}, {1, "HI (1)"}, {2, "SUPER (2)"}, {3, "UNKNOWN (3)"}, {-1, "UNKNOWN (-1)"}};
  for (const auto &c : cases) EXPECT_STREQ(u_phase_res_name(c.code), c.text);
}

TEST(SystemError, TextsAndUnknownCodes) {
  char buffer[U_SYSTEM_ERROR_TEXT_SIZE];
  EXPECT_STREQ(u_system_error_text(ENOENT, buffer), "No such file or directory");
  // 123456 is 0x1E240, padded to eight digits; -1 prints as its 32-bit pattern FFFFFFFF.
  EXPECT_STREQ(u_system_error_text(123456, buffer), "System error code 0x0001E240");
  EXPECT_STREQ(u_system_error_text(-1, buffer), "System error code 0xFFFFFFFF");
  quem::test::CapturePrint capture;
  u_report_system_error(EACCES);
  EXPECT_EQ(capture.text(), "Permission denied\n");
}

}  // namespace
